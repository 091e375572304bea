// The system calls of Windows, through its UTF-16 ("wide") calls alone. The table's paths are
// WTF-8, and `wide` turns each into UTF-16 at the one point where it is handed to Windows,
// without a code page. No ANSI call is made: the ANSI calls turn what the code page cannot
// express into look-alikes ("best fit": Omega into O, a fullwidth slash into a slash), and so
// name another file than the one the user named. And each path goes to Windows full and in the
// extended form (verbatim.hpp): Windows' own reading of a path drops the dots and blanks that end
// it, so that "tune.sid." would open and rename "tune.sid", and refuses any of more than 260
// units.

#include "platform.hpp"
#include "verbatim.hpp"
#include "wtf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

/// The C run-time's own split of the UTF-16 command line, which it makes for a wide main
/// (mingw-w64's -municode start-up calls it so); msvcrt exports it, and mingw-w64's UCRT library
/// keeps it too. Its start-up information is a structure of one int, the new-handler mode of
/// malloc. @returns 0 on success.
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int expand_wildcards,
                              int *new_mode);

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

/// @returns the directory that `path` is relative to, in WTF-8, to be freed: the current
/// directory of the drive it names without its root ("Z:tune.sid"), else the process's.
/// nullptr (errno set) if it cannot be had.
char *base_directory(const char *path) {
  const char drive = drive_relative(path);
  const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  const auto get = [&](DWORD room, wchar_t *units) {
    return drive != '\0' ? GetFullPathNameW(root, room, units, nullptr)
                         : GetCurrentDirectoryW(room, units);
  };
  // The size asked for first may grow before the second call, if another thread changes it.
  for (DWORD room = get(0, nullptr); room != 0;) {
    auto *units = static_cast<wchar_t *>(std::malloc(room * sizeof(wchar_t)));
    if (units == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    const DWORD got = get(room, units);
    if (got != 0 && got < room) {
      char *text = static_cast<char *>(std::malloc(got * WTF8_MOST_PER_UNIT + 1));
      if (text == nullptr) {
        errno = ENOMEM;
      } else {
        wtf8_from_utf16(units, got, text);
      }
      std::free(units);
      return text;
    }
    std::free(units);
    room = got;
  }
  last_error();
  return nullptr;
}

/// A path widened to UTF-16 for the one call it is made for, full and in the extended form.
class wide {
public:
  /// Fails with errno EILSEQ where `path` is no WTF-8, since nothing is guessed; ENOENT where
  /// it names a stream of a file, not a file (see names_stream); ENOMEM where there is no memory.
  explicit wide(const char *path) noexcept : units_(nullptr) {
    if (names_stream(path)) {
      errno = ENOENT;
      return;
    }
    char *current = base_directory(path);
    if (current == nullptr) {
      return;
    }
    char *full = static_cast<char *>(
        std::malloc(std::strlen(path) + std::strlen(current) + VERBATIM_GROWTH));
    if (full != nullptr) {
      const std::size_t size = verbatim_path(path, current, full);
      units_ = static_cast<wchar_t *>(std::malloc((size + 1) * sizeof(wchar_t)));
    }
    std::free(current);
    if (units_ == nullptr) {
      errno = ENOMEM;
    } else if (utf16_from_wtf8(full, units_) == SIZE_MAX) {
      std::free(units_);
      units_ = nullptr;
      errno = EILSEQ;
    }
    std::free(full);
  }
  wide(const wide &) = delete;
  wide &operator=(const wide &) = delete;
  ~wide() { std::free(units_); }

  /// @returns the path, or nullptr (errno set) if it could not be widened.
  const wchar_t *get() const noexcept { return units_; }

private:
  wchar_t *units_;
};

char **windows_arguments(int *argc, char ** /*argv*/) {
  // The arguments that the start-up gave main went through the ANSI code page: split the wide
  // command line again, the same way, without expanding wildcards, as the narrow split did not.
  int count = 0;
  wchar_t **units = nullptr;
  wchar_t **environment = nullptr;
  int new_mode = 0;
  if (__wgetmainargs(&count, &units, &environment, 0, &new_mode) != 0 || count < 0) {
    *argc = 0;
    return nullptr;
  }
  // One block for the vector and the strings, which live as long as the process.
  const auto n = static_cast<std::size_t>(count);
  std::size_t bytes = (n + 1) * sizeof(char *);
  for (std::size_t i = 0; i < n; ++i) {
    bytes += std::wcslen(units[i]) * WTF8_MOST_PER_UNIT + 1;
  }
  auto **argv = static_cast<char **>(std::malloc(bytes));
  if (argv == nullptr) {
    *argc = 0;
    return nullptr;
  }
  char *next = reinterpret_cast<char *>(argv + n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    argv[i] = next;
    next += wtf8_from_utf16(units[i], std::wcslen(units[i]), next) + 1;
  }
  argv[n] = nullptr;
  *argc = count;
  return argv;
}

constexpr std::size_t MOST_AT_ONCE = 1U << 30U;

DWORD clamp(std::size_t n) {
  return static_cast<DWORD>(std::min(n, MOST_AT_ONCE));
}

int windows_open_read(const char *path) {
  const wide name(path);
  return name.get() == nullptr ? -1 : _wopen(name.get(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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
  const wide source(from);
  const wide target(to);
  if (source.get() == nullptr || target.get() == nullptr) {
    return -1;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails atomically if `to` exists, and without
  // MOVEFILE_COPY_ALLOWED it never copies to another volume.
  return MoveFileExW(source.get(), target.get(), 0) != 0 ? 0 : last_error();
}

int windows_link(const char *from, const char *to) {
  const wide source(from);
  const wide target(to);
  if (source.get() == nullptr || target.get() == nullptr) {
    return -1;
  }
  return CreateHardLinkW(target.get(), source.get(), nullptr) != 0 ? 0 : last_error();
}

int windows_unlink(const char *path) {
  const wide name(path);
  return name.get() == nullptr ? -1 : _wunlink(name.get());
}

int windows_create_new(const char *path) {
  const wide name(path);
  if (name.get() == nullptr) {
    return -1;
  }
  // Windows has no mode bits for the owner alone: the file takes what its directory passes on.
  const HANDLE h = CreateFileW(name.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int windows_rename(const char *from, const char *to) {
  const wide source(from);
  const wide target(to);
  if (source.get() == nullptr || target.get() == nullptr) {
    return -1;
  }
  return MoveFileExW(source.get(), target.get(), MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : last_error();
}

/// @returns true if `error` says that a volume cannot give FILE_ID_INFO.
bool no_file_id_info(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_LEVEL;
}

int identify_handle(HANDLE h, file_id *id) {
  // The 64-bit file index is not unique on ReFS: the 128-bit id is, where the volume gives it.
  FILE_ID_INFO full{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full) != 0) {
    unsigned long long low = 0;
    unsigned long long high = 0;
    std::memcpy(&low, full.FileId.Identifier, sizeof low);
    std::memcpy(&high, full.FileId.Identifier + sizeof low, sizeof high);
    *id = file_id{full.VolumeSerialNumber, low, high};
    return 0;
  }
  if (!no_file_id_info(GetLastError())) {
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) {
    return last_error();
  }
  *id = file_id{info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow,
                0};
  return 0;
}

/// Opens the entry `path` itself, a reparse point (a symbolic link) not followed, to ask about it
/// only. @returns its handle, or INVALID_HANDLE_VALUE (errno set).
HANDLE open_entry(const char *path) {
  const wide name(path);
  if (name.get() == nullptr) {
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = CreateFileW(
      name.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    last_error();
  }
  return h;
}

int windows_identify(const char *path, file_id *id) {
  const HANDLE h = open_entry(path);
  if (h == INVALID_HANDLE_VALUE) {
    return -1;
  }
  const int result = identify_handle(h, id);
  CloseHandle(h);
  return result;
}

int windows_identify_pair(const char *a, const char *b, file_id *ia, file_id *ib) {
  // While `a` is open its id is its own, whatever the volume: so `b` is asked while it is.
  const HANDLE ha = open_entry(a);
  if (ha == INVALID_HANDLE_VALUE) {
    return -1;
  }
  const HANDLE hb = open_entry(b);
  const int result =
      hb != INVALID_HANDLE_VALUE && identify_handle(ha, ia) == 0 && identify_handle(hb, ib) == 0
          ? 0
          : -1;
  if (hb != INVALID_HANDLE_VALUE) {
    CloseHandle(hb);
  }
  CloseHandle(ha);
  return result;
}

int windows_identify_open(int fd, file_id *id) {
  return identify_handle(handle_of(fd), id);
}

int windows_list_names(const char *dir, void (*each)(const char *name, void *context),
                       void *context) {
  const std::size_t size = std::strlen(dir);
  char *pattern = static_cast<char *>(std::malloc(size + 3));
  if (pattern == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(pattern, dir, size);
  std::memcpy(pattern + size, "\\*", 3);
  const wide units(pattern);
  std::free(pattern);
  if (units.get() == nullptr) {
    return -1;
  }
  WIN32_FIND_DATAW found{};
  const HANDLE h = FindFirstFileW(units.get(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  // A name is at most MAX_PATH units, each at most WTF8_MOST_PER_UNIT bytes.
  char name[MAX_PATH * WTF8_MOST_PER_UNIT + 1];
  do {
    wtf8_from_utf16(found.cFileName, std::wcslen(found.cFileName), name);
    each(name, context);
  } while (FindNextFileW(h, &found) != 0);
  const DWORD error = GetLastError();
  FindClose(h);
  if (error != ERROR_NO_MORE_FILES) {
    errno = errno_from(error);
    return -1;
  }
  return 0;
}

// The reservation's pause stays where it was taken on every volume, and the tune is read
// wherever the third way would read it (which Windows never comes to).
int windows_volume_unknown(int /*fd*/) {
  return -1;
}

int windows_device_unknown(const file_id * /*id*/) {
  return 0;
}

int windows_volume_type(const file_id * /*id*/, char * /*type*/, size_t /*size*/) {
  errno = ENOSYS;
  return -1;
}

void windows_pause() {
  Sleep(10);
}

// Windows never comes to the third way, as its move never replaces: it has none of that way's
// own calls (make_new, hold, open_read_write, may_write). A file is made only by opening it, and
// no descriptor holds an entry alone.
int windows_third_way_only(const char * /*path*/) {
  errno = ENOSYS;
  return -1;
}

/// @returns true if `h` is a console. _isatty says so of every character device, NUL included,
/// which takes no UTF-16 text.
bool is_console(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

int windows_is_terminal(int fd) {
  return is_console(handle_of(fd)) ? 1 : 0;
}

constexpr std::size_t GATHERED = 4096;

/// Converts the `n` bytes at `bytes` into at most `room` UTF-16 units at `units`, if not null:
/// WTF-8 into its units, and a byte that starts no sequence into U+FFFD. A sequence that the end
/// of the bytes cuts short waits for the next call, unless nothing comes before it.
/// @returns the count of bytes converted, and their units in `*count`.
std::size_t console_units(const char *bytes, std::size_t n, wchar_t *units, std::size_t room,
                          std::size_t *count) {
  constexpr char32_t REPLACEMENT = 0xfffd;
  std::size_t used = 0;
  std::size_t made = 0;
  while (used < n) {
    char32_t code = 0;
    std::size_t size = wtf8_decode(bytes + used, n - used, &code);
    if (size == 0) {
      if (used > 0 && n - used < 4) {
        break;
      }
      code = REPLACEMENT;
      size = 1;
    }
    wchar_t pair[2];
    const std::size_t needed = utf16_encode(code, pair);
    if (made + needed > room) {
      break;
    }
    if (units != nullptr) {
      std::copy(pair, pair + needed, units + made);
    }
    made += needed;
    used += size;
  }
  *count = made;
  return used;
}

long windows_write_parts(int fd, const byte_span *parts, int count) {
  // There is no gathering write for a descriptor: gather into one buffer, so that a message still
  // goes out in one call, and leave what does not fit for the next call.
  char buffer[GATHERED];
  std::size_t used = 0;
  for (int i = 0; i < count && used < sizeof buffer; ++i) {
    const std::size_t n = std::min(parts[i].size, sizeof buffer - used);
    std::memcpy(buffer + used, parts[i].data, n);
    used += n;
  }
  const HANDLE h = handle_of(fd);
  if (is_console(h)) {
    // A console takes characters, whatever its code page: the text as UTF-16. Of a write that
    // stops short, the bytes of the characters written count.
    wchar_t units[GATHERED];
    std::size_t made = 0;
    const std::size_t bytes = console_units(buffer, used, units, GATHERED, &made);
    DWORD written = 0;
    if (WriteConsoleW(h, units, static_cast<DWORD>(made), &written, nullptr) == 0) {
      return last_error();
    }
    return static_cast<long>(
        written == made ? bytes : console_units(buffer, used, nullptr, written, &made));
  }
  // Binary mode keeps the newline the single byte 0x0A.
  _setmode(fd, _O_BINARY);
  return _write(fd, buffer, static_cast<unsigned>(used));
}

} // namespace

sys_calls sys = {
    .noreplace_everywhere = true,
    .arguments = windows_arguments,
    .open_read = windows_open_read,
    .open_read_write = windows_third_way_only,
    .may_write = windows_third_way_only,
    .read = windows_read,
    .read_at = windows_read_at,
    .close = windows_close,
    .rename_noreplace = windows_rename_noreplace,
    .link = windows_link,
    .unlink = windows_unlink,
    .create_new = windows_create_new,
    .make_new = windows_third_way_only,
    .hold = windows_third_way_only,
    .rename = windows_rename,
    .identify = windows_identify,
    .identify_pair = windows_identify_pair,
    .identify_open = windows_identify_open,
    .list_names = windows_list_names,
    .pause = windows_pause,
    .on_fuse = windows_volume_unknown,
    .on_device = windows_device_unknown,
    .volume_type = windows_volume_type,
    .is_terminal = windows_is_terminal,
    .write_parts = windows_write_parts,
};
