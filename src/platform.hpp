#ifndef PSIDMV_PLATFORM_HPP
#define PSIDMV_PLATFORM_HPP

#include <cstddef>

/// What tells two directory entries apart: equal for two names of one file.
struct file_id {
  unsigned long long device;
  unsigned long long inode;
};

/// The operating-system calls that the rest of psidmv makes, one entry each. Every entry returns
/// -1 and sets errno on failure, as POSIX calls do. `sys` holds the real calls; tests replace
/// entries to make faults that no real file system makes on demand.
struct sys_calls {
  /// Opens an existing file for reading only: never creates it, never blocks, never makes it the
  /// controlling terminal, and does not leak it into other programs. @returns a descriptor.
  int (*open_read)(const char *path);
  /// Reads at the current position. @returns the count read, 0 at the end of the file.
  long (*read)(int fd, void *buf, std::size_t n);
  /// Reads from an absolute offset; fails on a file that cannot be positioned.
  long (*read_at)(int fd, void *buf, std::size_t n, long long offset);
  int (*close)(int fd);
  /// Renames atomically and never replaces: fails with EEXIST if `to` names any entry; with
  /// EINVAL, ENOSYS or EOPNOTSUPP where the kernel or file system cannot do it.
  int (*rename_noreplace)(const char *from, const char *to);
  /// Makes `to` a further name of the entry `from` (a symbolic link is not followed); fails with
  /// EEXIST if `to` names any entry.
  int (*link)(const char *from, const char *to);
  int (*unlink)(const char *path);
  /// Identifies the entry itself; a symbolic link is not followed.
  int (*identify)(const char *path, file_id *id);
};

extern sys_calls sys;

enum rename_outcome {
  RENAME_DONE,      ///< `from` now has the name `to`
  RENAME_SAME_FILE, ///< `to` already named the same file as `from`; nothing was changed
  RENAME_REFUSED,   ///< nothing was renamed; `error` says why
};

struct rename_result {
  rename_outcome outcome;
  int error; ///< for RENAME_REFUSED, the errno value: EEXIST if `to` names another entry
};

/// Renames the entry `from` to `to`, never replacing an existing entry of any kind and never
/// copying across volumes. Where the kernel has no atomic no-replace rename, it links `to` and
/// then unlinks `from`; if that unlink fails, `to` is removed again and the rename is refused.
/// Either way no file is lost: afterwards `from` or `to` names it, or both for a refusal whose
/// undo failed too.
rename_result rename_no_replace(const char *from, const char *to) noexcept;

/// @returns true if the `size` bytes at `name` hold a directory separator of this platform, so
/// that they would not name an entry of the current directory.
bool has_dir_separator(const char *name, std::size_t size) noexcept;

/// Writes `head`, `path` and `tail` to standard error as one message, in one call where the
/// platform allows. @returns true if all of it was written.
bool write_error(const char *head, const char *path, const char *tail) noexcept;

#endif
