#ifndef PSIDMV_PLATFORM_HPP
#define PSIDMV_PLATFORM_HPP

#include <stddef.h>

/// What tells two directory entries apart: equal for two names of one file. Windows' file ids
/// take 128 bits, of which `inode` holds the low 64; POSIX inodes leave `inode_high` 0.
struct file_id {
  unsigned long long device;
  unsigned long long inode;
  unsigned long long inode_high;
};

/// @returns true if `a` and `b` identify one entry.
inline bool same_id(const file_id &a, const file_id &b) {
  return a.device == b.device && a.inode == b.inode && a.inode_high == b.inode_high;
}

/// A run of bytes to write.
struct byte_span {
  const char *data;
  size_t size;
};

/// The operating-system calls that the rest of psidmv makes, one entry each, and nothing else:
/// every rule about names, fallbacks and messages lives above this table. Each platform's file
/// defines `sys` with its real calls. Every call returns -1 and sets errno on failure, as POSIX
/// calls do. Tests replace entries to make faults that no real file system makes on demand.
///
/// A path is a zero-ended byte string, as the arguments give it: on POSIX the name's own bytes;
/// on Windows, whose names are UTF-16, WTF-8 (see wtf8.hpp), which carries every name there is
/// and which the Windows file alone turns back into UTF-16, never through a code page.
struct sys_calls {
  /// True where rename_noreplace never fails for want of support, so that its every failure is
  /// the file system's final answer (Windows' move never replaces, on any file system). False
  /// where a kernel, a file system or the C library may lack it.
  bool noreplace_everywhere;

  /// The command's arguments, the command's name first, as paths of this table take them: on
  /// POSIX `argv` itself; on Windows the command line as the C run-time splits it for a wide
  /// main, in WTF-8. Sets `*argc` to their count, or to 0 if they cannot be had (no memory).
  char **(*arguments)(int *argc, char **argv);

  /// Opens an existing file for reading only: never creates it, never blocks, never makes it the
  /// controlling terminal, and does not leak it into other programs. @returns a descriptor.
  int (*open_read)(const char *path);
  /// Opens an existing file for reading and writing, as open_read does for reading: never creates
  /// or truncates it, never follows a symbolic link (fails with ELOOP), never blocks, never makes
  /// it the controlling terminal, and does not leak it. @returns a descriptor.
  int (*open_read_write)(const char *path);
  /// @returns 0 if the caller may write the entry `path` (a symbolic link is followed), as
  /// access(2) with W_OK answers: where a volume checks permissions itself, by asking it, which
  /// opens nothing.
  int (*may_write)(const char *path);
  /// Reads at the current position. @returns the count read, 0 at the end of the file.
  long (*read)(int fd, void *buf, size_t n);
  /// Reads from an absolute offset; fails on a file that cannot be positioned.
  long (*read_at)(int fd, void *buf, size_t n, long long offset);
  int (*close)(int fd);

  /// Renames atomically and never replaces: fails with EEXIST if `to` names any entry; with
  /// EINVAL, ENOSYS, ENOTSUP or EOPNOTSUPP where the kernel, file system or C library cannot do
  /// it.
  int (*rename_noreplace)(const char *from, const char *to);
  /// Makes `to` a further name of the entry `from` (a symbolic link is not followed); fails with
  /// EEXIST if `to` names any entry.
  int (*link)(const char *from, const char *to);
  int (*unlink)(const char *path);
  /// Creates `path` as a new empty file that only its owner may read and write (on Windows, with
  /// the permissions that its directory passes on); fails with EEXIST if any entry has that name,
  /// a dangling symbolic link included. @returns a descriptor.
  int (*create_new)(const char *path);
  /// Creates `path` as a new empty file that only its owner may read and write, as create_new
  /// does, but without opening it (a regular file made by mknod), so that no file server sees it
  /// opened or closed. Fails with EEXIST if any entry has that name; with EPERM, EINVAL,
  /// EOPNOTSUPP or ENOSYS where the system or the file system makes a file only by opening it.
  int (*make_new)(const char *path);
  /// Holds the entry `path` (a symbolic link is not followed) without opening the file, as
  /// Linux's O_PATH does: no file server sees it, and while it is held its identity
  /// (identify_open) cannot pass to another file. Fails with ENOSYS where there is no such
  /// descriptor. @returns a descriptor, for identify_open and close only.
  int (*hold)(const char *path);
  /// Renames, replacing the file that `to` names, if any.
  int (*rename)(const char *from, const char *to);
  /// Identifies the entry itself; a symbolic link is not followed.
  int (*identify)(const char *path, file_id *id);
  /// Identifies the entries `a` and `b` as `identify` does, while both are held: neither identity
  /// can pass to another file in between (a Windows volume may give a file that was closed the
  /// id of another).
  int (*identify_pair)(const char *a, const char *b, file_id *ia, file_id *ib);
  /// Identifies the file open as `fd`.
  int (*identify_open)(int fd, file_id *id);
  /// Calls `each` once with every name that the directory `dir` holds, spelt as the file system
  /// keeps it, with `context`. @returns 0 once every name was given, -1 if the directory could
  /// not be read to its end.
  int (*list_names)(const char *dir, void (*each)(const char *name, void *context), void *context);
  /// Waits a moment (a hundredth of a second), for a file server to catch up.
  void (*pause)();
  /// @returns 1 if the file open as `fd` lies on a FUSE file system, whose server learns of a
  /// close only after close returns; 0 if not; -1 where that cannot be told.
  int (*on_fuse)(int fd);
  /// @returns 1 if the entry identified as `id` lies on a volume that is kept on a block device
  /// of this machine (the kernel's own file systems on disks, and FUSE servers of a device, as
  /// exfat-fuse and ntfs-3g are), so that no program keeps files of its own to upload later, as
  /// a network volume's write cache does; 0 if not, or where that cannot be told.
  int (*on_device)(const file_id *id);
  /// Writes the type of the volume that holds the entry identified as `id` into `type`, of
  /// `size` bytes, cut to fit and ended by a zero byte, as the system names it (on Linux as
  /// /proc/self/mountinfo does: "ext4", "fuseblk", "fuse.rclone"). @returns 0, or -1 where it
  /// cannot be told.
  int (*volume_type)(const file_id *id, char *type, size_t size);

  /// @returns 1 if `fd` is a terminal (on Windows a console, not any character device), 0 if not.
  int (*is_terminal)(int fd);
  /// Writes the `count` spans one after another, as far as the call gets in one go: the bytes as
  /// they are, but to a Windows console the text they spell in WTF-8, as UTF-16.
  /// @returns the count of bytes written, which may be fewer than all.
  long (*write_parts)(int fd, const byte_span *parts, int count);
};

extern sys_calls sys;

#endif
