// The system calls of Windows, through the ANSI file API: a path's bytes are handed over
// unchanged and name the file in the ANSI code page.

#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

/// The errno value for a Windows error code.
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

constexpr std::size_t MOST_AT_ONCE = 1U << 30U;

DWORD clamp(std::size_t n) {
  return static_cast<DWORD>(std::min(n, MOST_AT_ONCE));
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

int windows_rename_noreplace(const char *from, const char *to) {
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

int windows_create_new(const char *path) {
  const HANDLE h =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  return CloseHandle(h) != 0 ? 0 : last_error();
}

int windows_rename(const char *from, const char *to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : last_error();
}

int identify_handle(HANDLE h, file_id *id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) {
    return last_error();
  }
  *id = file_id{info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow};
  return 0;
}

int windows_identify(const char *path, file_id *id) {
  // The entry itself: a reparse point (a symbolic link) is not followed.
  const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  const int result = identify_handle(h, id);
  CloseHandle(h);
  return result;
}

int windows_identify_open(int fd, file_id *id) {
  return identify_handle(handle_of(fd), id);
}

int windows_list_names(const char *dir, void (*each)(const char *name, void *context),
                       void *context) {
  char pattern[MAX_PATH];
  const std::size_t size = std::strlen(dir);
  if (size + 3 > sizeof pattern) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(pattern, dir, size);
  std::memcpy(pattern + size, "\\*", 3);
  WIN32_FIND_DATAA found{};
  const HANDLE h = FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  do {
    each(found.cFileName, context);
  } while (FindNextFileA(h, &found) != 0);
  const DWORD error = GetLastError();
  FindClose(h);
  if (error != ERROR_NO_MORE_FILES) {
    errno = errno_from(error);
    return -1;
  }
  return 0;
}

int windows_is_terminal(int fd) {
  return _isatty(fd) != 0 ? 1 : 0;
}

long windows_write_parts(int fd, const byte_span *parts, int count) {
  // There is no gathering write for a descriptor: gather into one buffer, so that a message still
  // goes out in one call, and leave what does not fit for the next call.
  char buffer[4096];
  std::size_t used = 0;
  for (int i = 0; i < count && used < sizeof buffer; ++i) {
    const std::size_t n = std::min(parts[i].size, sizeof buffer - used);
    std::memcpy(buffer + used, parts[i].data, n);
    used += n;
  }
  // Binary mode keeps the newline the single byte 0x0A.
  _setmode(fd, _O_BINARY);
  return _write(fd, buffer, static_cast<unsigned>(used));
}

} // namespace

sys_calls sys = {
    .noreplace_everywhere = true,
    .open_read = windows_open_read,
    .read = windows_read,
    .read_at = windows_read_at,
    .close = windows_close,
    .rename_noreplace = windows_rename_noreplace,
    .link = windows_link,
    .unlink = windows_unlink,
    .create_new = windows_create_new,
    .rename = windows_rename,
    .identify = windows_identify,
    .identify_open = windows_identify_open,
    .list_names = windows_list_names,
    .is_terminal = windows_is_terminal,
    .write_parts = windows_write_parts,
};
