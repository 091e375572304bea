#ifndef PSIDMV_RESERVE_HPP
#define PSIDMV_RESERVE_HPP

#include "rename_result.hpp"

/// The third way of rename_no_replace, for a file system that can neither rename without
/// replacing nor link: `to`, an entry name of the current directory, reserved as a new empty
/// file, then `from` renamed over that reservation, which replaces only the file just made.
///
/// The reservation is not open while it is renamed over or removed again: it is made without an
/// open (mknod) and held without one (O_PATH) where the system can, else made by an open and
/// closed at once, on a FUSE file system a moment given for its server to learn of the close
/// (the kernel's own file systems know of it once close returns). The FUSE library first
/// hides a file that is open, or that a threaded server still counts open after its close, under
/// another name; on a full FAT volume that takes the last free entry, and fusefat then drops the
/// tune's entry and finds no room for its new one. Only where `keep_open` asks is the reservation
/// made by an open and kept open for the rename (where renaming over a file that is not open
/// loses the tune), and closed if the rename finds it busy.
///
/// A rename or removal that finds the reservation busy (EBUSY: a share that has not yet learnt
/// that it is closed) is made again a moment later, while it is still the empty file made. A
/// name that a file system may change (see name_may_change) and that the directory does not list
/// as asked (the file system made another name of it) is refused with EILSEQ. Before the rename
/// the tune is read to its end through a descriptor open for reading and writing, but where only
/// the user's permission forbids that and the user may write the reservation, or where the volume
/// opens no file so; where it cannot be read whole so, the rename is refused with the error (see
/// rename_no_replace), and a symbolic link is renamed itself, with nothing read. If the rename
/// fails, the reservation is removed again, but only while it is still the empty file made. A
/// reservation whose identity cannot be taken, so that such an undo could not tell it from
/// another file, is not renamed over: it is removed again at once, while it is empty, and the
/// rename refused with the error of the identify. Before the rename the tune is read whole
/// through a descriptor that a write cache takes in (see read_whole in reserve.cpp), but where no
/// write cache can hold the reservation: on a volume kept on a device of this machine, and on
/// smbnetfs and fusefat, which write each file through at once.
/// @returns RENAME_DONE, or RENAME_REFUSED with the error: EEXIST where `to` names an entry.
rename_result rename_over_reservation(const char *from, const char *to, bool keep_open) noexcept;

/// @returns true if the current directory lists the entry name `name` byte for byte, or cannot
/// be read to its end (then nothing is known against it). Reads the whole directory.
bool listed_unless_unreadable(const char *name) noexcept;

/// Tries `to`, an entry name of the current directory, as a file of its own before a tune takes
/// it: makes it by an open, as the reservation can be made (on a FUSE file system a moment given
/// after the close), looks it up by that name and in the
/// directory's listing (as listed_unless_unreadable does), and removes it again while it is
/// still the empty file made. For a name that a file system may refuse to make, or store as
/// another name, where a rename to it would be done all the same and could not be undone. Where
/// the listing holds it by another name only, it is removed by the name asked for, where that
/// finds it, and else, or should that remove nothing, by the name that the listing gives the
/// file's identity.
/// @returns 0 if `to` was made, found by its name and listed as asked; else -1 and errno: EILSEQ
/// where it was not, or the error of making it (EEXIST where `to` names an entry). A run stopped
/// before the removal leaves the empty file, as it leaves a reservation, and so does a
/// directory that cannot be read where the file is not found by the name asked for.
int try_name(const char *to) noexcept;

#endif
