#include "psid_probe.hpp"

#include "platform.hpp"

#include <errno.h>
#include <string.h>

namespace {

/// @returns the first `c` in [first, last), or last.
char *find(char *first, const char *last, char c) noexcept {
  while (first != last && *first != c) {
    ++first;
  }
  return first;
}

constexpr char SIGNATURE[] = {'P', 'S', 'I', 'D'};
constexpr long long TITLE_OFFSET = 22;
constexpr char PLACEHOLDER[] = "???";

probe_result only(probe_outcome outcome) noexcept {
  probe_result result{};
  result.outcome = outcome;
  return result;
}

/// @returns true if a read failed only because nothing is ready yet (a FIFO, a terminal or a
/// device opened without blocking): that is where its bytes end, not a fault of the medium.
bool nothing_ready(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

/// Reads into `buf` until `n` bytes are in, the file ends, a read fails or, if `stop` is not 0,
/// the bytes read hold `stop`. It reads at the current position when `offset` is negative and
/// from that absolute offset otherwise. Short reads and interrupted calls are retried.
/// @returns the count read; `*error` is the errno of a failed read, else 0.
size_t read_fully(int fd, char *buf, size_t n, long long offset, char stop, int *error) noexcept {
  size_t got = 0;
  *error = 0;
  while (got < n) {
    const long r = offset < 0
                       ? sys.read(fd, buf + got, n - got)
                       : sys.read_at(fd, buf + got, n - got, offset + static_cast<long long>(got));
    if (r > 0) {
      const size_t was = got;
      got += static_cast<size_t>(r);
      if (stop != '\0' && find(buf + was, buf + got, stop) != buf + got) {
        break;
      }
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      *error = errno;
      break;
    }
  }
  return got;
}

probe_result probe_fd(int fd) noexcept {
  probe_result result{};
  char signature[sizeof SIGNATURE];
  int error = 0;
  const size_t got = read_fully(fd, signature, sizeof signature, -1, '\0', &error);
  // A read error is no end of the file: the signature or title it cut would be a wrong answer
  // given as a right one, so a file whose header cannot be read is a file that cannot be read.
  // Linux opens a directory for reading, and only the first read fails (EISDIR).
  if (error != 0 && !nothing_ready(error)) {
    return only(PROBE_OPEN_FAILED);
  }
  if (got < sizeof signature || memcmp(signature, SIGNATURE, sizeof signature) != 0) {
    return only(PROBE_NOT_PSID);
  }

  // The title ends after its first newline, so the reads stop once one is in: a fault beyond it
  // is never met. The positioned read fails with ESPIPE on a file that cannot be positioned (a
  // pipe): the title is then empty.
  char *const title = result.title;
  const size_t got_title = read_fully(fd, title, PROBE_TITLE_MAX, TITLE_OFFSET, '\n', &error);
  if (error != 0 && error != ESPIPE && !nothing_ready(error)) {
    return only(PROBE_OPEN_FAILED);
  }
  char *end = find(title, title + got_title, '\n');
  if (end != title + got_title) {
    ++end;
  }
  end = find(title, end, '\0');
  *end = '\0';
  const auto size = static_cast<size_t>(end - title);
  result.title_size = size;

  const bool placeholder = size == sizeof PLACEHOLDER - 1 && memcmp(title, PLACEHOLDER, size) == 0;
  result.outcome = placeholder ? PROBE_TITLE_PLACEHOLDER : PROBE_TITLE_FOUND;
  return result;
}

} // namespace

probe_result probe_psid_title(const char *path) noexcept {
  const int fd = sys.open_read(path);
  if (fd < 0) {
    return only(PROBE_OPEN_FAILED);
  }
  const probe_result result = probe_fd(fd);
  sys.close(fd);
  return result;
}
