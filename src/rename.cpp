#include "rename.hpp"

#include "platform.hpp"

#include <errno.h>

namespace {

/// @returns true if `path` still names the entry `id`.
bool still(const char *path, const file_id &id) noexcept {
  file_id now{};
  return sys.identify(path, &now) == 0 && now.device == id.device && now.inode == id.inode;
}

/// @returns true if `a` and `b` are two names of one entry.
bool same_entry(const char *a, const char *b) noexcept {
  file_id ia{};
  return sys.identify(a, &ia) == 0 && still(b, ia);
}

/// The end of a rename that the file system refused with `error`.
rename_result refusal(const char *from, const char *to, int error) noexcept {
  // An existing target that is the source itself (the same name, another spelling of it, or a hard
  // link) means the file already has the name it should have.
  if (error == EEXIST && same_entry(from, to)) {
    return {RENAME_SAME_FILE, 0};
  }
  return {RENAME_REFUSED, error};
}

/// @returns true if the no-replace rename failed for want of support, not for the names' sake.
bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

/// @returns true if a link that failed with `error` rules the rename out on any way: the name is
/// taken or cannot be made, or the place forbids it. Any other failure says what this file
/// system can do about links (EPERM, EOPNOTSUPP; EIO from some FUSE servers, ENOENT from others
/// although the tune exists), and the third way may still rename.
bool final_link_error(int error) {
  switch (error) {
  case EEXIST:
  case ENAMETOOLONG:
  case ENOTDIR:
  case ELOOP:
  case EILSEQ:
  case EXDEV:
  case EACCES:
  case EROFS:
  case ENOSPC:
#ifdef EDQUOT
  case EDQUOT:
#endif
  case EMLINK:
    return true;
  default:
    return false;
  }
}

/// The second way, once `to` is a hard link of `from`.
rename_result unlink_source(const char *from, const char *to) noexcept {
  if (sys.unlink(from) == 0) {
    return {RENAME_DONE, 0};
  }
  const int error = errno;
  // Take the new name back, but only while it is still the file just linked.
  if (same_entry(from, to)) {
    sys.unlink(to);
  }
  return {RENAME_REFUSED, error};
}

} // namespace

rename_result rename_no_replace(const char *from, const char *to) noexcept {
  // 1. The atomic no-replace rename.
  if (sys.rename_noreplace(from, to) == 0) {
    return {RENAME_DONE, 0};
  }
  const int error = errno;
  if (sys.noreplace_everywhere || !unsupported(error)) {
    return refusal(from, to, error);
  }

  // 2. A hard link, which fails atomically when `to` exists, so it keeps the promise too; then
  // the old name goes.
  if (sys.link(from, to) == 0) {
    return unlink_source(from, to);
  }
  const int link_error = errno;
  file_id tune{};
  if (final_link_error(link_error) || sys.identify(from, &tune) != 0) {
    return refusal(from, to, link_error);
  }

  // 3. Reserve the name, as creating a file fails atomically when `to` exists, then rename over
  // the reservation. Held open, the reservation keeps its identity: should another process remove
  // it, no file of its making can turn up with the same one before the undo looks. So the
  // identity is taken from the open descriptor, and only when an undo needs it: a failure to take
  // it can then leave no reservation behind where the rename worked.
  const int reservation = sys.create_new(to);
  if (reservation < 0) {
    return refusal(from, to, errno);
  }
  rename_result result{RENAME_DONE, 0};
  if (sys.rename(from, to) != 0) {
    result = {RENAME_REFUSED, errno};
    file_id made{};
    if (sys.identify_open(reservation, &made) == 0 && still(to, made)) {
      sys.unlink(to);
    }
  }
  sys.close(reservation);
  return result;
}
