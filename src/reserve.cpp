// The third way of renaming: the new name reserved as an empty file, then the tune renamed over
// it (see reserve.hpp).

#include "reserve.hpp"

#include "names.hpp"
#include "platform.hpp"

#include <errno.h>

namespace {

/// @returns true if `path` still names the entry `id`.
bool still(const char *path, const file_id &id) noexcept {
  file_id now{};
  return sys.identify(path, &now) == 0 && same_id(now, id);
}

/// @returns true if `path` names a file that holds no byte. A file that cannot be read is not
/// known to be empty.
bool empty(const char *path) noexcept {
  const int fd = sys.open_read(path);
  if (fd < 0) {
    return false;
  }
  char byte = 0;
  long got = 0;
  do {
    got = sys.read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  sys.close(fd);
  return got == 0;
}

/// @returns true if `to` is still the reservation: the empty file `made`, or where its identity
/// could not be taken (`made` is null), an empty file.
bool reserved(const char *to, const file_id *made) noexcept {
  return (made == nullptr || still(to, *made)) && empty(to);
}

/// How often a call that found the reservation busy is made again.
constexpr int BUSY_TRIES = 50;

/// Makes `call` (a system call of the seam on the reservation `to`: 0, or -1 and errno), which
/// has just failed with EBUSY, again while it does, BUSY_TRIES times at the most, each time a
/// moment later and only while `to` is still the reservation `made` (see reserved). @returns
/// its last result. A share may count the file open for a moment after the call that opened it
/// has returned (the kernel tells a FUSE server of a close only after close returns), and then
/// refuses to rename over it or to remove it; the check that it is empty opens it too, so the
/// moment comes after the check. Should another process hold it open, to write, the check sees
/// what it wrote.
template <typename F> int again_unless_busy(const char *to, const file_id *made, F call) noexcept {
  int result = -1;
  errno = EBUSY;
  for (int tries = 0; result != 0 && errno == EBUSY && tries < BUSY_TRIES; ++tries) {
    if (!reserved(to, made)) {
      errno = EBUSY;
      return -1;
    }
    sys.pause();
    result = call();
  }
  return result;
}

/// Removes the reservation `to` if it is still the empty file `made` (see reserved).
///
/// Once no longer held, the reservation can only be judged by name: its identity, taken while it
/// was held (when no other file could have it), must still be the name's, and the file must
/// still be empty. That is sound enough: to be removed in its place, another file would have to
/// be put at the name in the instant of these few calls, given the same identity, and be empty,
/// so that nothing it holds is lost. Some FUSE servers do derive the identity from the name
/// alone, which is why emptiness is asked too. And a file system that refuses to remove a file
/// that another process holds open (EBUSY) spares one still being written. A reservation whose
/// identity could not be taken is judged by its emptiness alone: an empty file that another
/// process put at the name in the instant since it was made loses nothing.
void remove_unheld(const char *to, const file_id *made) noexcept {
  if (reserved(to, made) && sys.unlink(to) != 0 && errno == EBUSY) {
    again_unless_busy(to, made, [to] { return sys.unlink(to); });
  }
}

/// @returns true if mknod failed for want of support (the system or the file system makes a file
/// only by opening it), not for the name's sake.
bool make_unsupported(int error) {
  return error == EPERM || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

/// The reservation of the third way: a new empty file at the new name. It is never open while
/// the tune is renamed over it or it is removed again, but where `open` is set. While `fd` is not
/// -1 it is held (by a descriptor that does not open it, or open), and its identity `made`
/// cannot pass to another file.
struct reservation {
  int fd = -1;
  bool open = false;
  file_id made{};
  bool known = false; ///< `made` was taken

  /// Makes the reservation `to`: without an open where the file system can and `by_open` does
  /// not ask for one, else by an open, closed at once and, on a FUSE file system (or where that
  /// cannot be told), a moment given for its server to learn of the close, unless `keep_open`
  /// asks to keep it open. The kernel's own file systems know of a close once it returns. Its
  /// identity is taken through the hold or the open, where no other file can have it, else by name
  /// at once. Without its identity a failed rename could not be undone, so a reservation whose
  /// identity cannot be taken is not renamed over: it is removed again at once, while it is empty
  /// (see undo).
  /// @returns 0, or -1 and errno where `to` cannot be made or its identity cannot be taken.
  int make(const char *to, bool keep_open, bool by_open = false) noexcept {
    if (!keep_open && !by_open) {
      if (sys.make_new(to) == 0) {
        fd = sys.hold(to);
        known = fd >= 0 ? sys.identify_open(fd, &made) == 0 : sys.identify(to, &made) == 0;
        return known ? 0 : given_up(to, errno);
      }
      if (!make_unsupported(errno)) {
        return -1;
      }
    }
    const int opened = sys.create_new(to);
    if (opened < 0) {
      return -1;
    }
    known = sys.identify_open(opened, &made) == 0;
    const int error = errno;
    if (keep_open) {
      fd = opened;
      open = true;
    } else {
      const bool served = sys.on_fuse(opened) != 0;
      sys.close(opened);
      if (served) {
        sys.pause();
      }
    }
    return known ? 0 : given_up(to, error);
  }

  /// Takes back the reservation `to`, whose identity could not be taken (`error`). @returns -1
  /// and `error`.
  int given_up(const char *to, int error) noexcept {
    undo(to);
    errno = error;
    return -1;
  }

  void let_go() noexcept {
    if (fd >= 0) {
      sys.close(fd);
      fd = -1;
      open = false;
    }
  }

  /// Takes the reservation `to` back while it is still the empty file made, or, where its
  /// identity could not be taken, while it is empty (see remove_unheld). A removal that fails
  /// while it is held, for whatever reason, is tried once more after it is let go (exFAT, full,
  /// refuses to remove an open file with ENOSPC; a share, with EBUSY).
  void undo(const char *to) noexcept {
    const file_id *id = known ? &made : nullptr;
    if (fd < 0) {
      remove_unheld(to, id);
      return;
    }
    const bool ours = reserved(to, id);
    const bool removed = ours && sys.unlink(to) == 0;
    let_go();
    if (ours && !removed) {
      remove_unheld(to, id);
    }
  }
};

/// What a directory's listing says of one name.
struct listing {
  const char *name;
  bool seen; ///< `name`, byte for byte, is listed
};

/// @returns true if `a` and `b` are the same bytes. (Not strcmp: each function that the tool
/// takes from the C library costs every run a lookup at start-up.)
bool equal(const char *a, const char *b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

void note(const char *name, void *context) {
  auto &l = *static_cast<listing *>(context);
  l.seen = l.seen || equal(name, l.name);
}

} // namespace

bool listed_unless_unreadable(const char *name) noexcept {
  listing l{name, false};
  return sys.list_names(".", note, &l) != 0 || l.seen;
}

namespace {

/// What a directory's listing says of a file: the first name listed of it.
struct named {
  file_id id;
  char name[256]; ///< the name, once found
  bool found;
};

void find_named(const char *name, void *context) {
  auto &n = *static_cast<named *>(context);
  file_id id{};
  size_t size = 0;
  while (name[size] != '\0') {
    ++size;
  }
  if (n.found || size >= sizeof n.name || sys.identify(name, &id) != 0 || !same_id(id, n.id)) {
    return;
  }
  for (size_t k = 0; k <= size; ++k) {
    n.name[k] = name[k];
  }
  n.found = true;
}

} // namespace

int try_name(const char *to) noexcept {
  // Made by an open, so that its identity comes through the open: where the file system stores
  // the name otherwise, it may find no entry by the name asked for.
  reservation r;
  if (r.make(to, false, true) != 0) {
    return -1;
  }
  const bool found = still(to, r.made);
  if (found && listed_unless_unreadable(to)) {
    r.undo(to);
    return 0;
  }
  // The file system made another name of it. Where it still finds the file by the name asked for
  // (exfat-fuse lists "a" for "a\300\200b"), the file is removed by that name: a FUSE file
  // system may give each name of a file its own identity. Where that finds nothing to remove, or
  // removes nothing (the kernel's UDF finds the name in the cache of names, but not on the
  // volume), the name it made is found in the listing by the file's identity, and the file
  // removed by that; where the directory cannot be read, the file stays. Either way, only while
  // it is the empty file made.
  if (found) {
    r.undo(to);
  }
  named n{r.made, {}, false};
  sys.list_names(".", find_named, &n);
  if (n.found) {
    r.undo(n.name);
  }
  errno = EILSEQ;
  return -1;
}

namespace {

/// Reads the tune `from` to its end before the rename over the reservation `to`, through a
/// descriptor open for reading and writing that never writes. rclone's write cache uploads a file
/// made through the mount (the reservation) a moment later from its cached copy, even once another
/// file was renamed over it; only where that file is in the cache too does the rename move its
/// copy over the reservation's. An open for writing, or in rclone's full mode any open, puts the
/// tune there, and as much of it as was read: a tune read in part would be uploaded with zeros for
/// the rest. So the rename goes on only where the tune was read so, or where no write cache can
/// hold the reservation, and then nothing more is read (a read through a descriptor for reading
/// would put nothing into such a cache, and costs a FUSE server's answers):
/// - a tune that its user may not open for writing (EACCES, EPERM) where the user may write the
///   reservation just made: the volume keeps each file's own permissions (rclone shows every file
///   with one owner and mode);
/// - a volume that cannot open a file for reading and writing at all (EOPNOTSUPP, as gvfs's FUSE
///   bridge answers): no cache stands in front of it that such an open would fill, nor one that
///   uploads the reservation later from it (rclone's answers no open so);
/// - a symbolic link (ELOOP), which is renamed itself;
/// - a volume that no write cache stands in front of (see written_through), where it is not
///   called at all.
/// Any other failure of that open (EIO where rclone fetches the tune from a remote that fails,
/// ENOSPC where its cache is full) may leave the tune out of the cache, and refuses.
/// @returns 0, or the error of the open or of a read that failed, but for EPERM or EACCES at the
/// first read (rclone reads nothing through a descriptor open for writing without its cache, and
/// caches nothing then).
int read_whole(const char *from, const char *to) noexcept {
  const int fd = sys.open_read_write(from);
  if (fd < 0) {
    const int error = errno;
    const bool unsupported = error == EOPNOTSUPP || error == ENOTSUP;
    const bool denied = error == EACCES || error == EPERM;
    return error == ELOOP || unsupported || (denied && sys.may_write(to) == 0) ? 0 : error;
  }
  // In large pieces, so that a large file costs few calls (a FUSE server answers each); a tune
  // takes one and the read of its end. Static, not on the stack, which the build probes page by
  // page for so large an array at every call (stack clash protection); one run reads one file.
  static char piece[64 * 1024];
  bool none_read = true;
  int error = 0;
  for (long got = 0; (got = sys.read(fd, piece, sizeof piece)) != 0;) {
    if (got > 0) {
      none_read = false;
    } else if (errno != EINTR) {
      error = none_read && (errno == EPERM || errno == EACCES) ? 0 : errno;
      break;
    }
  }
  sys.close(fd);
  return error;
}

/// @returns true where no write cache can hold the reservation `made`: on a volume kept on a
/// device of this machine, or served by a FUSE server known to write each file through to where
/// it keeps it at once (smbnetfs to its share, fusefat into its image). Anywhere else, a write
/// cache may upload the reservation later (see read_whole).
bool written_through(const file_id &made) noexcept {
  if (sys.on_device(&made) == 1) {
    return true;
  }
  char type[32];
  return sys.volume_type(&made, type, sizeof type) == 0 &&
         (equal(type, "fuse.smbnetfs") || equal(type, "fuse.fusefat"));
}

/// The third way, once `to` is the reservation `r`.
rename_result rename_over(const char *from, const char *to, reservation &r) noexcept {
  // Some file systems keep another name than the one asked for (smbnetfs makes "x" of "x?y.dat"):
  // the tune would get a name that is not its title. Only a name that may come out otherwise is
  // looked for, as the listing reads the whole directory (see name_may_change). Where the
  // directory cannot be read, the rename goes on, as what it renames over is still only the
  // reservation.
  if (name_may_change(to) && !listed_unless_unreadable(to)) {
    r.undo(to);
    return {RENAME_REFUSED, EILSEQ};
  }
  // Where no write cache can hold the reservation, the tune is not read.
  const int unread = written_through(r.made) ? 0 : read_whole(from, to);
  if (unread != 0) {
    r.undo(to);
    return {RENAME_REFUSED, unread};
  }
  int result = sys.rename(from, to);
  if (result != 0 && errno == EBUSY) {
    // A share cannot rename over a file that is open, nor one it still counts open: an open
    // reservation is closed, and the rename made again a moment later.
    if (r.open) {
      r.let_go();
    }
    result = again_unless_busy(to, &r.made, [from, to] { return sys.rename(from, to); });
  }
  if (result == 0) {
    r.let_go();
    return {RENAME_DONE, 0};
  }
  const int error = errno;
  r.undo(to);
  return {RENAME_REFUSED, error};
}

} // namespace

rename_result rename_over_reservation(const char *from, const char *to, bool keep_open) noexcept {
  // Making a file fails atomically when `to` exists, so the reservation keeps the promise.
  reservation r;
  if (r.make(to, keep_open) != 0) {
    return {RENAME_REFUSED, errno};
  }
  return rename_over(from, to, r);
}
