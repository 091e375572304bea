#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

bool same_entry(const char *a, const char *b) noexcept {
  file_id ia{};
  file_id ib{};
  return sys.identify(a, &ia) == 0 && sys.identify(b, &ib) == 0 && ia.device == ib.device &&
         ia.inode == ib.inode;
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

sys_calls sys = {
    posix_open_read,        posix_read, posix_read_at, posix_close,
    posix_rename_noreplace, posix_link, posix_unlink,  posix_identify,
};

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
