#ifndef PSIDMV_RENAME_HPP
#define PSIDMV_RENAME_HPP

#include "rename_result.hpp"

/// Renames the entry `from` to `to`, an entry name of the current directory, never replacing an
/// existing entry of any kind and never copying across volumes. It takes the first of these ways
/// that the platform and the file system offer:
///  1. the atomic no-replace rename;
///  2. a hard link `to`, then the removal of `from`; if that removal fails, `to` is removed again
///     and the rename is refused;
///  3. where the file system can do neither: `to` reserved as a new empty file, then `from`
///     renamed over that reservation, which replaces only the file just made. The reservation is
///     never open while it is renamed over or removed: it is made without an open (mknod) and
///     held without one (O_PATH) where the system can, else made by an open and closed at once.
///     A rename or removal that finds it busy (EBUSY: a share that has not yet learnt that it is
///     closed) is made again a moment later while it is still the empty file made. A reservation
///     whose name a file system may change (see name_may_change) and that the directory does not
///     list by the name asked for (the file system made another name of it) is refused with
///     EILSEQ. Before the rename over it, the tune is read to its end through a descriptor open
///     for reading and writing that never writes (a write cache, rclone's, takes it in there,
///     and would else upload the empty reservation over it), but for a volume that no write
///     cache stands in front of (one kept on a block device, smbnetfs, fusefat). The rename is
///     refused, with the error, where that open fails for any reason but the user's permission
///     (EACCES, EPERM) or the volume's want of such opens (EOPNOTSUPP); where it fails for the
///     permission and the user may not write the reservation either (a write cache shows every
///     file with one owner and mode); and where a read fails (but EPERM or EACCES at the first,
///     which caches nothing). Where that open fails for the permission alone, or for the want of
///     such opens, nothing caches the tune, and it is not read. A symbolic link (ELOOP) is renamed
///     itself, with nothing read. If the rename fails, the reservation is removed again. A
///     reservation whose identity cannot be taken is not renamed over: it is removed again at once,
///     and the rename refused with the error of the identify. Another process that removes the
///     reservation and puts its own file there in the instant between the two steps would see it
///     replaced.
/// Before any of these, a name that is no plain text (no valid UTF-8, or a control in it; see
/// plain_text) is tried as a file of its own (see try_name): where it cannot be made, or is not
/// found and listed by the name asked for (a file system that takes names as characters stores
/// another), the rename is refused with that error or EILSEQ before any way renames, so that no
/// way gives such a name and nothing is renamed back. A name tried that is found taken may be
/// the tune's own (see RENAME_SAME_FILE below).
/// A later way is taken only when the one before said that the platform or the file system
/// cannot do it: the no-replace rename with EINVAL, ENOSYS or EOPNOTSUPP; the link with any error
/// but those that rule the rename out (the name is taken, too long or not valid, another volume,
/// a read-only or full file system), while `from` still exists. An undo removes
/// `to` only while it is still what this call made, and a reservation only while it is empty
/// (one whose identity could not be taken, by its emptiness alone: an empty file loses nothing).
/// No file is lost: afterwards `from` or `to` names it. An undo that fails itself leaves what it
/// could not remove, and the rename is still refused: both names of the one file (the second
/// way), or the empty reservation beside the tune (the third), as nothing is removed that cannot
/// be shown to be still this call's own. ENOTSUP counts as EOPNOTSUPP where the two differ
/// (Darwin).
///
/// `to` counts as already given (RENAME_SAME_FILE) when it names `from` itself, and also when
/// it is taken, differs from `from`'s entry name only in the case of ASCII letters, `from` is in
/// the current directory and that directory lists `from`'s spelling and no other: on a file
/// system that folds case, the tune already has its name. The name is then left as it is.
rename_result rename_no_replace(const char *from, const char *to) noexcept;

#endif
