// The system calls of a POSIX system. The atomic no-replace rename is Linux's renameat2: through
// the C library's wrapper where it declares one, else through syscall(2); on macOS it is
// renamex_np with RENAME_EXCL (macOS 10.12 and later); elsewhere there is none and the rename
// starts at the next way. The build decides which for Linux (PSIDMV_RENAMEAT2). A directory
// is read with Linux's getdents64 where there is one (PSIDMV_GETDENTS), else with readdir.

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
#if PSIDMV_GETDENTS
#include <string.h> // memcpy
#else
#include <dirent.h>
#endif
#ifdef __linux__
#include <sys/sysmacros.h> // major, minor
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

long posix_read(int fd, void *buf, size_t n) {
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
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int posix_unlink(const char *path) {
  return ::unlink(path);
}

int posix_create_new(const char *path) {
  // O_EXCL fails on any entry of the name, a symbolic link included, and never follows one.
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int posix_rename(const char *from, const char *to) {
  return ::rename(from, to);
}

file_id id_of(const struct stat &st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          0};
}

int posix_identify(const char *path, file_id *id) {
  struct stat st {};
  if (::lstat(path, &st) != 0) {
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
  if (::fstat(fd, &st) != 0) {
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
      memcpy(&size, buffer + at + DIRENT_SIZE_AT, sizeof size);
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

#ifdef __linux__
/// One field of a line, matched byte by byte against `want` as it is read.
struct field_match {
  const char *want;
  size_t at;
  bool ok;
  void add(char c) {
    ok = ok && want[at] == c;
    at += ok ? 1 : 0;
  }
  bool whole() const { return ok && want[at] == '\0'; }
};

/// @returns `value` in decimal, written at `out`, which has room for 11 bytes.
char *decimal(unsigned value, char *out) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) {
    *out++ = digits[--n];
  }
  return out;
}

/// Looks, a byte at a time, through the kernel's table of this process's mounts, a line a
/// mount: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS", for the
/// type of one device's mount.
struct mount_search {
  const char *device; ///< as the table spells it, MAJOR:MINOR
  field_match dev{device, 0, true};
  int field = 0;      ///< the field of the line being read, counted from 0
  int separator = -1; ///< the field "-", once read
  size_t size = 0;    ///< of the field being read
  char first = 0;     ///< its first byte
  bool dev_matches = false;
  char type[32] = {}; ///< the line's type, as far as it is read, cut to its first 31 bytes

  /// @returns true once the line of `device` has been read up to its type, in `type`.
  bool take(char c) {
    if (c != ' ' && c != '\n') {
      first = size == 0 ? c : first;
      if (field == 2) {
        dev.add(c);
      } else if (separator >= 0 && field == separator + 1 && size + 1 < sizeof type) {
        type[size] = c;
      }
      ++size;
      return false;
    }
    bool found = false;
    if (field == 2) {
      dev_matches = dev.whole();
    } else if (separator < 0 && field > 5 && size == 1 && first == '-') {
      separator = field;
    } else if (separator >= 0 && field == separator + 1) {
      found = dev_matches;
    }
    ++field;
    size = 0;
    if (c == '\n' && !found) {
      *this = mount_search{device};
    }
    return found;
  }
};

/// @returns true if `a` and `b` are the same bytes. (Not strcmp: each function that the tool
/// takes from the C library costs every run a lookup at start-up.)
bool same_text(const char *a, const char *b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

/// @returns true if the mount of the device `device` has one of the types `a` and `b`; false
/// also where the kernel's table of mounts cannot be read.
bool mount_type_is(dev_t device, const char *a, const char *b) {
  char wanted[24];
  char *end = decimal(major(device), wanted);
  *end++ = ':';
  *decimal(minor(device), end) = '\0';

  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  mount_search search{wanted};
  bool found = false;
  char buffer[4096];
  long got = 0;
  while (!found && ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))) {
    for (long i = 0; i < got && !found; ++i) {
      found = search.take(buffer[i]);
    }
  }
  ::close(fd);
  return found && (same_text(search.type, a) || same_text(search.type, b));
}
#endif

int posix_rename_over_closed_only(int fd) {
#ifdef __linux__
  // The FUSE library, asked to rename over a file that is open, first moves that file to a hidden
  // name and then renames onto the name made free. A file system of directory entries, full,
  // fails there half way: fusefat removes the entry of the file renamed and then cannot make the
  // new one, and the file is lost; exfat-fuse can then neither rename nor remove. These are
  // fusefat and the FUSE file systems of a block device (exfat-fuse, ntfs-3g).
  struct stat st {};
  return ::fstat(fd, &st) == 0 && mount_type_is(st.st_dev, "fuse.fusefat", "fuseblk") ? 1 : 0;
#else
  (void)fd;
  return 0;
#endif
}

void posix_pause() {
  timespec moment{0, 10'000'000};
  while (::nanosleep(&moment, &moment) != 0 && errno == EINTR) {
  }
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
  return ::writev(fd, vec, count);
}

} // namespace

sys_calls sys = {
    .noreplace_everywhere = false,
    .arguments = posix_arguments,
    .open_read = posix_open_read,
    .read = posix_read,
    .read_at = posix_read_at,
    .close = posix_close,
    .rename_noreplace = posix_rename_noreplace,
    .link = posix_link,
    .unlink = posix_unlink,
    .create_new = posix_create_new,
    .rename = posix_rename,
    .identify = posix_identify,
    .identify_pair = posix_identify_pair,
    .identify_open = posix_identify_open,
    .list_names = posix_list_names,
    .rename_over_closed_only = posix_rename_over_closed_only,
    .pause = posix_pause,
    .is_terminal = posix_is_terminal,
    .write_parts = posix_write_parts,
};
