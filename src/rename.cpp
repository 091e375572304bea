#include "rename.hpp"

#include "names.hpp"
#include "platform.hpp"
#include "reserve.hpp"

#include <errno.h>

namespace {

/// @returns true if `a` and `b` are two names of one entry.
bool same_entry(const char *a, const char *b) noexcept {
  file_id ia{};
  file_id ib{};
  return sys.identify_pair(a, b, &ia, &ib) == 0 && same_id(ia, ib);
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// @returns true if `a` and `b` are the same bytes but for the case of ASCII letters.
bool equal_but_for_case(const char *a, const char *b) {
  for (; *a != '\0' && lower(*a) == lower(*b); ++a, ++b) {
  }
  return *a == '\0' && *b == '\0';
}

/// @returns true if `a` and `b` are the same bytes. (Not strcmp: each function that the tool
/// takes from the C library costs every run a lookup at start-up.)
bool equal(const char *a, const char *b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

/// @returns what follows the last separator of `path`: the name of its entry.
const char *entry_name(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (is_separator(*p, HOST_STYLE)) {
      name = p + 1;
    }
  }
  return name;
}

/// @returns true if the entry `path` lies in the current directory, whichever way `path` gets
/// there: the name that ends it names the same entry here.
bool in_current_directory(const char *path) noexcept {
  const char *name = entry_name(path);
  return name == path || same_entry(path, name);
}

/// What a directory's listing says of the spellings of one name.
struct spellings {
  const char *own;   ///< the spelling to look for
  const char *other; ///< a spelling that differs from it only in case, or null
  bool own_seen;     ///< `own`, byte for byte, is listed
  bool other_seen;   ///< `other`, byte for byte, is listed
  int alike;         ///< names listed that equal `own` but for case, `own` included
};

void tally(const char *name, void *context) {
  auto &s = *static_cast<spellings *>(context);
  if (!equal_but_for_case(name, s.own)) {
    return;
  }
  ++s.alike;
  if (equal(name, s.own)) {
    s.own_seen = true;
  } else if (s.other != nullptr && equal(name, s.other)) {
    s.other_seen = true;
  }
}

/// @returns true if the current directory is listed to hold `own` and no other spelling of it
/// but for case, `other` included. False also where the directory cannot be read.
bool listed_alone(const char *own, const char *other) noexcept {
  spellings s{own, other, false, false, 0};
  return sys.list_names(".", tally, &s) == 0 && s.own_seen && !s.other_seen && s.alike == 1;
}

/// @returns true if the tune `from` already has the name `to`, spelt in another case, on a file
/// system that folds case: the names differ only in the case of ASCII letters and are in the
/// same directory, and that directory holds the tune's spelling and no other, so the entry that
/// took `to` is the tune. Such file systems may give each spelling of one file its own identity,
/// so that same_entry cannot see it. Where case is kept, both spellings are listed: two files.
bool named_but_for_case(const char *from, const char *to) noexcept {
  const char *own = entry_name(from);
  return !equal(own, to) && equal_but_for_case(own, to) && in_current_directory(from) &&
         listed_alone(own, to);
}

/// The end of a rename that the file system refused with `error`.
rename_result refusal(const char *from, const char *to, int error) noexcept {
  // An existing target that is the source itself (the same name, another spelling of it, or a hard
  // link) means the file already has the name it should have. The file is left as it is: a rename
  // to mend the case could replace a file where the file system does not fold case after all.
  if (error == EEXIST && (same_entry(from, to) || named_but_for_case(from, to))) {
    return {RENAME_SAME_FILE, 0};
  }
  return {RENAME_REFUSED, error};
}

/// @returns true if the no-replace rename failed for want of support, not for the names' sake.
/// Darwin's renamex_np says ENOTSUP where a volume lacks it, which Darwin tells from EOPNOTSUPP
/// (45 and 102); on Linux the two are one value.
bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

/// @returns true if a link that failed with `error` rules the rename out on any way: the name is
/// taken or cannot be made, or the volume is read-only or full. Any other failure says what this
/// file system can do about links (EPERM, EOPNOTSUPP; EIO from some FUSE servers, ENOENT from
/// others although the tune exists; EACCES from sshfs where the remote has no hard links), and
/// the third way may still rename: where the folder forbids it, making the reservation fails
/// with EACCES too.
bool final_link_error(int error) {
  switch (error) {
  case EEXIST:
  case ENAMETOOLONG:
  case ENOTDIR:
  case ELOOP:
  case EILSEQ:
  case EXDEV:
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
  // A file system that takes names as characters may do a rename to a name that is no plain text
  // and keep another name, or one that it can no longer open: the kernel's UDF writes "?" for
  // each byte that is no UTF-8 and drops the controls, and then finds no entry by the name asked
  // for; the kernel's cifs client sends ksmbd such a "?", which ksmbd keeps and then finds no
  // entry by at all, so that the tune could not even be renamed back. So such a name, and only
  // such a name, as this reads the whole directory, is tried as a file of its own first (see
  // try_name), and taken only if that is listed as asked.
  if (!plain_text(to) && try_name(to) != 0) {
    return refusal(from, to, errno);
  }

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

  // 3. Reserve the name, then rename over the reservation (see reserve.hpp). A server that
  // answers a link of a tune that exists with ENOENT is archivemount, which, asked to rename over
  // a file that is not open, keeps that file's empty content under the name and drops the
  // tune's bytes: there the reservation is kept open, so that the FUSE library hides it first
  // and the tune is renamed onto a free name. A name found taken may be the tune's own.
  const rename_result r = rename_over_reservation(from, to, link_error == ENOENT);
  return r.outcome == RENAME_REFUSED && r.error == EEXIST ? refusal(from, to, EEXIST) : r;
}
