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
///     EILSEQ. If the rename fails, the reservation is removed again. A reservation whose
///     identity cannot be taken is not renamed over: it is removed again at once, and the rename
///     refused. Another process that removes the reservation and puts its own file there in the
///     instant between the two steps would see it replaced.
/// A name that is no plain text (no valid UTF-8, or a control in it) that the first or second way
/// gave, and that the directory does not list by the name asked for (a file system that takes
/// names as characters stored another), is taken back: the tune is renamed to `from` again,
/// never replacing a file, and the rename refused with EILSEQ.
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
