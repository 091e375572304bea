#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

/// @returns true if `a` and `b` are two names of one entry.
bool same_entry(const char *a, const char *b) noexcept {
  file_id ia{};
  file_id ib{};
  return sys.identify(a, &ia) == 0 && sys.identify(b, &ib) == 0 && ia.device == ib.device &&
         ia.inode == ib.inode;
}

} // namespace

// All that differs between the platforms is here. Each block defines the system calls of `sys`,
// has_dir_separator and write_error; what follows them is common to both.
#ifdef _WIN32

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

/// The errno value for a Windows error code. None of them is EINVAL, ENOSYS or EOPNOTSUPP, which
/// would send a refused move to the link fallback: MoveFileEx never replaces in the first place.
int errno_from(DWORD error) {
  switch (error) {
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_NOT_SAME_DEVICE:
    return EXDEV;
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EACCES;
  case ERROR_WRITE_PROTECT:
    return EROFS;
  case ERROR_TOO_MANY_LINKS:
    return EMLINK;
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_DIRECTORY:
  case ERROR_FILENAME_EXCED_RANGE:
    return EILSEQ;
  default:
    return EIO;
  }
}

int last_error() {
  errno = errno_from(GetLastError());
  return -1;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

/// Only disk files are read: a console, a pipe or a device could block, as a terminal or a FIFO
/// could on POSIX systems, so it reads as one that has no data ready.
bool readable(int fd) {
  if (GetFileType(handle_of(fd)) == FILE_TYPE_DISK) {
    return true;
  }
  errno = EAGAIN;
  return false;
}

DWORD clamp(std::size_t n) {
  return static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30U));
}

int windows_open_read(const char *path) {
  return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long windows_read(int fd, void *buf, std::size_t n) {
  return readable(fd) ? _read(fd, buf, clamp(n)) : -1;
}

long windows_read_at(int fd, void *buf, std::size_t n, long long offset) {
  if (!readable(fd)) {
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xffffffffU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32U);
  DWORD got = 0;
  if (ReadFile(handle_of(fd), buf, clamp(n), &got, &at) == 0) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : last_error();
  }
  return static_cast<long>(got);
}

int windows_close(int fd) {
  return _close(fd);
}

/// A device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9) names the device whatever
/// extension follows and whatever blanks end it, in any directory.
bool is_device_name(const char *name) {
  std::size_t stem = 0;
  while (name[stem] != '\0' && name[stem] != '.') {
    ++stem;
  }
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  auto is = [&](const char *device, std::size_t size) {
    if (stem != size) {
      return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (upper(name[i]) != device[i]) {
        return false;
      }
    }
    return true;
  };
  if (is("CON", 3) || is("PRN", 3) || is("AUX", 3) || is("NUL", 3)) {
    return true;
  }
  return stem == 4 && (is("COM", 3) || is("LPT", 3)) && name[3] >= '1' && name[3] <= '9';
}

int windows_rename_noreplace(const char *from, const char *to) {
  if (is_device_name(to)) {
    errno = EILSEQ;
    return -1;
  }
  // Moving a file onto another of its own names succeeds here and changes nothing; say that the
  // name is taken, as POSIX's no-replace rename does, so that the caller sees the same file.
  if (same_entry(from, to)) {
    errno = EEXIST;
    return -1;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails atomically if `to` exists, and without
  // MOVEFILE_COPY_ALLOWED it never copies to another volume.
  return MoveFileExA(from, to, 0) != 0 ? 0 : last_error();
}

int windows_link(const char *from, const char *to) {
  return CreateHardLinkA(to, from, nullptr) != 0 ? 0 : last_error();
}

int windows_unlink(const char *path) {
  return _unlink(path);
}

int windows_identify(const char *path, file_id *id) {
  // The entry itself: a reparse point (a symbolic link) is not followed.
  const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) {
    return last_error();
  }
  *id = file_id{info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow};
  return 0;
}

} // namespace

sys_calls sys = {
    windows_open_read,        windows_read, windows_read_at, windows_close,
    windows_rename_noreplace, windows_link, windows_unlink,  windows_identify,
};

bool has_dir_separator(const char *name, std::size_t size) noexcept {
  // "a:b" names a stream of a, or a path relative to drive a.
  return std::find_if(name, name + size,
                      [](char c) { return c == '/' || c == '\\' || c == ':'; }) != name + size;
}

namespace {

bool write_all(const char *bytes, std::size_t size) noexcept {
  while (size > 0) {
    const int n = _write(2, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30U)));
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

bool write_error(const char *head, const char *path, const char *tail) noexcept {
  // Binary mode keeps the newline the single byte 0x0A.
  _setmode(2, _O_BINARY);
  const std::size_t sizes[] = {std::strlen(head), std::strlen(path), std::strlen(tail)};
  const std::size_t total = sizes[0] + sizes[1] + sizes[2];
  auto *message = static_cast<char *>(std::malloc(total));
  if (message == nullptr) {
    return write_all(head, sizes[0]) && write_all(path, sizes[1]) && write_all(tail, sizes[2]);
  }
  std::memcpy(message, head, sizes[0]);
  std::memcpy(message + sizes[0], path, sizes[1]);
  std::memcpy(message + sizes[0] + sizes[1], tail, sizes[2]);
  const bool ok = write_all(message, total);
  std::free(message);
  return ok;
}

#else

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int posix_open_read(const char *path) {
  // O_NONBLOCK keeps a FIFO without a writer, a terminal or a device from hanging the open and the
  // reads; on a regular file it changes nothing.
  return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

long posix_read(int fd, void *buf, std::size_t n) {
  return ::read(fd, buf, n);
}

long posix_read_at(int fd, void *buf, std::size_t n, long long offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

int posix_close(int fd) {
  return ::close(fd);
}

int posix_rename_noreplace(const char *from, const char *to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int posix_link(const char *from, const char *to) {
  return ::link(from, to);
}

int posix_unlink(const char *path) {
  return ::unlink(path);
}

int posix_identify(const char *path, file_id *id) {
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    return -1;
  }
  *id = file_id{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino)};
  return 0;
}

} // namespace

sys_calls sys = {
    posix_open_read,        posix_read, posix_read_at, posix_close,
    posix_rename_noreplace, posix_link, posix_unlink,  posix_identify,
};

bool has_dir_separator(const char *name, std::size_t size) noexcept {
  return std::find(name, name + size, '/') != name + size;
}

bool write_error(const char *head, const char *path, const char *tail) noexcept {
  iovec parts[] = {
      {const_cast<char *>(head), std::strlen(head)},
      {const_cast<char *>(path), std::strlen(path)},
      {const_cast<char *>(tail), std::strlen(tail)},
  };
  iovec *next = parts;
  int left = 3;
  while (left > 0) {
    const ssize_t n = ::writev(STDERR_FILENO, next, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A short write leaves the rest for the next call.
    auto done = static_cast<std::size_t>(n);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0 && n == 0) {
      return false; // no progress: give up rather than spin
    }
    if (left > 0) {
      next->iov_base = static_cast<char *>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

#endif

namespace {

/// The end of a rename that the file system refused with `error`.
rename_result refusal(const char *from, const char *to, int error) noexcept {
  // An existing target that is the source itself (the same name, another spelling of it, or a hard
  // link) means the file already has the name it should have.
  if (error == EEXIST && same_entry(from, to)) {
    return {RENAME_SAME_FILE, 0};
  }
  return {RENAME_REFUSED, error};
}

rename_result link_then_unlink(const char *from, const char *to) noexcept {
  // link() fails atomically when `to` exists, so it keeps the no-replace promise; EPERM, EOPNOTSUPP
  // or EMLINK mean the file system cannot link either, and the rename is refused.
  if (sys.link(from, to) != 0) {
    return refusal(from, to, errno);
  }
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
  if (sys.rename_noreplace(from, to) == 0) {
    return {RENAME_DONE, 0};
  }
  const int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    return link_then_unlink(from, to);
  }
  return refusal(from, to, error);
}
