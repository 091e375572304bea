// The system calls of a POSIX system. The atomic no-replace rename is Linux's renameat2: through
// syscall(2) where Linux's own calls are taken, else the C library's wrapper; on macOS it is
// renamex_np with RENAME_EXCL (macOS 10.12 and later); elsewhere there is none and the rename
// starts at the next way. The build decides which for Linux (PSIDMV_RENAMEAT2). A directory
// is read with Linux's getdents64 where there is one (PSIDMV_GETDENTS), else with readdir.
//
// Where the build takes Linux's own calls (PSIDMV_GETDENTS), the calls that only the later ways
// of renaming and their undo make go through syscall(2) too: the dynamic linker binds each
// function that the tool imports at every start, before main, whether it is called or not. So do
// the writing of a message, and, on the 64-bit Linux of x86-64 and ARM, whose C library's struct
// stat and struct statfs are the kernel's own (PSIDMV_KERNEL_STAT), the identifies and the look
// at a volume's kind.

#include "platform.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h> // renameat2, renamex_np, rename
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h> // nanosleep
#include <unistd.h>

#define PSIDMV_RENAMEAT2_WRAPPER 1
#define PSIDMV_RENAMEAT2_SYSCALL 2

#if PSIDMV_RENAMEAT2 == PSIDMV_RENAMEAT2_SYSCALL || PSIDMV_GETDENTS
#include <sys/syscall.h>
#endif
#if PSIDMV_GETDENTS && defined(__LP64__) && (defined(__x86_64__) || defined(__aarch64__))
#define PSIDMV_KERNEL_STAT 1
#endif
// Linux tells a volume's kind (FUSE, a block device, the type of its mount) by calls of its own;
// a build of POSIX calls alone cannot tell it, and says so.
#if defined(__linux__) && !PSIDMV_POSIX_ONLY
#define PSIDMV_VOLUME_KIND 1
#endif
#if PSIDMV_VOLUME_KIND
#include <sys/statfs.h>
#include <sys/sysmacros.h> // major
#endif
#if !PSIDMV_GETDENTS
#include <dirent.h>
#endif

#if PSIDMV_RENAMEAT2 == PSIDMV_RENAMEAT2_SYSCALL
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1 // the kernel's value, where the C library does not name it
#endif
#endif

namespace {

char **posix_arguments(int * /*argc*/, char **argv) {
  return argv; // a POSIX name is bytes, and so is an argument
}

int posix_open_read(const char *path) {
  // O_NONBLOCK keeps a FIFO without a writer, a terminal or a device from hanging the open and the
  // reads; on a regular file it changes nothing.
  return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int posix_open_read_write(const char *path) {
  return ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int posix_may_write(const char *path) {
#if PSIDMV_GETDENTS
  return static_cast<int>(::syscall(SYS_faccessat, AT_FDCWD, path, W_OK));
#else
  return ::access(path, W_OK);
#endif
}

// Not inlined into a caller whose buffer's size the compiler knows, which would import the
// C library's checked read, bound at every start, for the one call that needs it.
[[gnu::noinline]] long posix_read(int fd, void *buf, size_t n) {
  return ::read(fd, buf, n);
}

long posix_read_at(int fd, void *buf, size_t n, long long offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

int posix_close(int fd) {
  return ::close(fd);
}

int posix_rename_noreplace(const char *from, const char *to) {
#if defined(__APPLE__)
  // Where a volume cannot (FAT, exFAT, an SMB share), this fails with ENOTSUP, which on Darwin is
  // not EOPNOTSUPP: rename.cpp takes both.
  return ::renamex_np(from, to, RENAME_EXCL);
#elif PSIDMV_RENAMEAT2 == PSIDMV_RENAMEAT2_WRAPPER
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif PSIDMV_RENAMEAT2 == PSIDMV_RENAMEAT2_SYSCALL
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

int posix_link(const char *from, const char *to) {
  // Without AT_SYMLINK_FOLLOW a symbolic link given as the tune is linked itself, as the other
  // ways rename it itself; link(2) may follow it on some systems.
#if PSIDMV_GETDENTS
  return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
#else
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
#endif
}

int posix_unlink(const char *path) {
#if PSIDMV_GETDENTS
  return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
#else
  return ::unlink(path);
#endif
}

int posix_create_new(const char *path) {
  // O_EXCL fails on any entry of the name, a symbolic link included, and never follows one.
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int posix_make_new(const char *path) {
  // mknod, like O_EXCL, fails on any entry of the name and never follows a symbolic link. Linux
  // makes the file as an open with O_CREAT would, without the open: a FUSE server is asked to make
  // it and answers once it has done so, and a share closes what it opened to make it before that.
#if PSIDMV_GETDENTS
  return static_cast<int>(::syscall(SYS_mknodat, AT_FDCWD, path, S_IFREG | S_IRUSR | S_IWUSR, 0));
#else
  return ::mknod(path, S_IFREG | S_IRUSR | S_IWUSR, 0);
#endif
}

int posix_hold(const char *path) {
#if PSIDMV_GETDENTS && defined(O_PATH)
  return ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

int posix_rename(const char *from, const char *to) {
#if PSIDMV_GETDENTS && defined(SYS_renameat)
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
#elif PSIDMV_GETDENTS
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
#else
  return ::rename(from, to);
#endif
}

file_id id_of(const struct stat &st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          0};
}

int posix_identify(const char *path, file_id *id) {
  struct stat st {};
#if PSIDMV_KERNEL_STAT
  if (::syscall(SYS_newfstatat, AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
#else
  if (::lstat(path, &st) != 0) {
#endif
    return -1;
  }
  *id = id_of(st);
  return 0;
}

int posix_identify_pair(const char *a, const char *b, file_id *ia, file_id *ib) {
  // An inode number passes to another file only once the file is gone, which lstat does not hold.
  return posix_identify(a, ia) == 0 && posix_identify(b, ib) == 0 ? 0 : -1;
}

int posix_identify_open(int fd, file_id *id) {
  struct stat st {};
#if PSIDMV_KERNEL_STAT
  if (::syscall(SYS_fstat, fd, &st) != 0) {
#else
  if (::fstat(fd, &st) != 0) {
#endif
    return -1;
  }
  *id = id_of(st);
  return 0;
}

#if PSIDMV_GETDENTS
// A record that getdents64(2) writes (struct linux_dirent64, which no C library header declares
// alike everywhere): an 8-byte inode number, an 8-byte offset, the 2-byte size of the record, a
// type byte, then the zero-ended name and padding to 8 bytes.
constexpr size_t DIRENT_SIZE_AT = 16;
constexpr size_t DIRENT_NAME_AT = 19;

int posix_list_names(const char *dir, void (*each)(const char *name, void *context),
                     void *context) {
  // Linux reads a directory into a buffer of the caller's. opendir(3) would bring malloc into the
  // static binary (12 KB, a third of it) and three more functions for the dynamic linker to bind
  // at every start, for the one way of renaming that lists a directory.
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  alignas(8) char buffer[4096];
  int result = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      result = -1;
      break;
    }
    for (long at = 0; at < got;) {
      unsigned short size = 0;
      // The builtin, which the compiler makes two moves of: memcpy, checked, would be imported.
      __builtin_memcpy(&size, buffer + at + DIRENT_SIZE_AT, sizeof size);
      each(buffer + at + DIRENT_NAME_AT, context);
      at += size;
    }
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}
#else
int posix_list_names(const char *dir, void (*each)(const char *name, void *context),
                     void *context) {
  DIR *d = ::opendir(dir);
  if (d == nullptr) {
    return -1;
  }
  // readdir answers the end and an error alike, with a null pointer: only errno tells them apart.
  // An interrupted read of the directory is made again, as the next call goes on from where the
  // last one stopped.
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent *entry = ::readdir(d);
    if (entry != nullptr) {
      each(entry->d_name, context);
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::closedir(d);
  errno = error;
  return error == 0 ? 0 : -1;
}
#endif

void posix_pause() {
#if PSIDMV_GETDENTS && defined(SYS_nanosleep) && defined(__LP64__)
  // The kernel's own struct of this call, on a 64-bit Linux: two longs.
  struct {
    long seconds;
    long nanoseconds;
  } moment{0, 10'000'000};
  while (::syscall(SYS_nanosleep, &moment, &moment) != 0 && errno == EINTR) {
  }
#else
  timespec moment{0, 10'000'000};
  while (::nanosleep(&moment, &moment) != 0 && errno == EINTR) {
  }
#endif
}

int posix_on_fuse(int fd) {
#if PSIDMV_VOLUME_KIND
  constexpr long FUSE_SUPER_MAGIC = 0x65735546; // linux/magic.h; fuseblk's volumes have it too
  struct statfs st {};
#if PSIDMV_KERNEL_STAT
  if (::syscall(SYS_fstatfs, fd, &st) != 0) {
#else
  if (::fstatfs(fd, &st) != 0) {
#endif
    return -1;
  }
  return st.f_type == FUSE_SUPER_MAGIC ? 1 : 0;
#else
  (void)fd;
  return -1;
#endif
}

int posix_on_device(const file_id *id) {
#if PSIDMV_VOLUME_KIND
  // Linux numbers every volume that is kept on no block device (tmpfs, btrfs, overlay, a network
  // volume, a FUSE server that takes no device) with the major number 0.
  return major(static_cast<dev_t>(id->device)) != 0 ? 1 : 0;
#else
  (void)id;
  return 0;
#endif
}

#if PSIDMV_VOLUME_KIND
/// @returns the field after the `skip`-th blank of `line` (0: the first), or null.
const char *field(const char *line, int skip) {
  for (; skip > 0 && *line != '\0'; ++line) {
    skip -= *line == ' ' ? 1 : 0;
  }
  return skip == 0 ? line : nullptr;
}

/// @returns true if the field `f` is the decimal `n`, followed by `end`.
bool is_number(const char *&f, unsigned long long n, char end) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0) {
    if (*f++ != digits[--k]) {
      return false;
    }
  }
  return *f++ == end;
}

/// Copies the type of the mount that the line `line` of /proc/self/mountinfo gives (the field
/// after " - ") into `type` of `size` bytes if its device is `major`:`minor`. @returns true then.
bool mount_type(const char *line, unsigned long long major_number, unsigned long long minor_number,
                char *type, size_t size) {
  const char *f = field(line, 2);
  if (f == nullptr || !is_number(f, major_number, ':') || !is_number(f, minor_number, ' ')) {
    return false;
  }
  for (; *f != '\0' && !(f[0] == '-' && f[-1] == ' ' && f[1] == ' '); ++f) {
  }
  if (*f == '\0') {
    return false;
  }
  f += 2;
  size_t k = 0;
  for (; f[k] != ' ' && f[k] != '\0' && k + 1 < size; ++k) {
    type[k] = f[k];
  }
  type[k] = '\0';
  return true;
}
#endif

int posix_volume_type(const file_id *id, char *type, size_t size) {
#if PSIDMV_VOLUME_KIND
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  const auto device = static_cast<dev_t>(id->device);
  // Line by line; a line longer than the buffer (a mount point of thousands of bytes) is passed
  // over, as no volume of ours is found by it.
  static char text[8192];
  size_t held = 0;
  bool found = false;
  bool overlong = false;
  while (!found) {
    const long got = posix_read(fd, text + held, sizeof text - 1 - held);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    held += static_cast<size_t>(got);
    char *line = text;
    for (char *end = line; end < text + held && !found; ++end) {
      if (*end == '\n') {
        *end = '\0';
        found = !overlong && mount_type(line, major(device), minor(device), type, size);
        overlong = false;
        line = end + 1;
      }
    }
    held -= static_cast<size_t>(line - text);
    if (held == sizeof text - 1) {
      held = 0;
      overlong = true;
    }
    for (size_t k = 0; k < held; ++k) {
      text[k] = line[k];
    }
  }
  ::close(fd);
  if (!found) {
    errno = ENOENT;
    return -1;
  }
  return 0;
#else
  (void)id;
  (void)type;
  (void)size;
  errno = ENOSYS;
  return -1;
#endif
}

int posix_is_terminal(int fd) {
  return ::isatty(fd);
}

long posix_write_parts(int fd, const byte_span *parts, int count) {
  constexpr int MOST = 16; // far below IOV_MAX, which POSIX sets at 16 or more
  iovec vec[MOST];
  count = count < MOST ? count : MOST;
  for (int i = 0; i < count; ++i) {
    vec[i] = {const_cast<char *>(parts[i].data), parts[i].size};
  }
#if PSIDMV_GETDENTS
  return ::syscall(SYS_writev, fd, vec, count);
#else
  return ::writev(fd, vec, count);
#endif
}

} // namespace

sys_calls sys = {
    .noreplace_everywhere = false,
    .arguments = posix_arguments,
    .open_read = posix_open_read,
    .open_read_write = posix_open_read_write,
    .may_write = posix_may_write,
    .read = posix_read,
    .read_at = posix_read_at,
    .close = posix_close,
    .rename_noreplace = posix_rename_noreplace,
    .link = posix_link,
    .unlink = posix_unlink,
    .create_new = posix_create_new,
    .make_new = posix_make_new,
    .hold = posix_hold,
    .rename = posix_rename,
    .identify = posix_identify,
    .identify_pair = posix_identify_pair,
    .identify_open = posix_identify_open,
    .list_names = posix_list_names,
    .pause = posix_pause,
    .on_fuse = posix_on_fuse,
    .on_device = posix_on_device,
    .volume_type = posix_volume_type,
    .is_terminal = posix_is_terminal,
    .write_parts = posix_write_parts,
};
