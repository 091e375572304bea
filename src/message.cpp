#include "message.hpp"

#include "platform.hpp"

#include <errno.h>
#include <string.h>

namespace {

constexpr int STDERR = 2;

/// Writes every byte of the `count` spans, resuming after short and interrupted writes.
bool write_all(byte_span *parts, int count) noexcept {
  while (count > 0) {
    const long n = sys.write_parts(STDERR, parts, count);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false; // an error, or no progress: give up rather than spin
    }
    auto done = static_cast<size_t>(n);
    while (count > 0 && done >= parts->size) {
      done -= parts->size;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->data += done;
      parts->size -= done;
    }
  }
  return true;
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

/// Collects a message as spans, the escapes of control bytes among them, and writes them out
/// whenever the spans run out.
class message {
public:
  void add(const char *data, size_t size) noexcept {
    if (size > 0) {
      room();
      parts_[count_++] = {data, size};
    }
  }

  void add_escaped(char c) noexcept {
    room();
    const auto byte = static_cast<unsigned char>(c);
    char *escape = escapes_[count_];
    escape[0] = '\\';
    escape[1] = static_cast<char>('0' + (byte >> 6U));
    escape[2] = static_cast<char>('0' + ((byte >> 3U) & 7U));
    escape[3] = static_cast<char>('0' + (byte & 7U));
    parts_[count_++] = {escape, sizeof escapes_[0]};
  }

  bool finish() noexcept { return flush() && ok_; }

private:
  static constexpr int MOST = 16;

  void room() noexcept {
    if (count_ == MOST) {
      flush();
    }
  }

  bool flush() noexcept {
    ok_ = ok_ && write_all(parts_, count_);
    count_ = 0;
    return ok_;
  }

  byte_span parts_[MOST]{};
  char escapes_[MOST][4]{};
  int count_ = 0;
  bool ok_ = true;
};

} // namespace

bool write_error(const char *head, const char *path, const char *tail) noexcept {
  message out;
  out.add(head, strlen(head));
  if (sys.is_terminal(STDERR) == 1) {
    const char *plain = path;
    for (const char *p = path; *p != '\0'; ++p) {
      if (is_control(*p)) {
        out.add(plain, static_cast<size_t>(p - plain));
        out.add_escaped(*p);
        plain = p + 1;
      }
    }
    out.add(plain, strlen(plain));
  } else {
    out.add(path, strlen(path));
  }
  out.add(tail, strlen(tail));
  return out.finish();
}
