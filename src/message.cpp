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

/// @returns the length of the valid UTF-8 sequence of two to four bytes that starts at `s`, or 0
/// if none starts there. Overlong forms, surrogates and code points above U+10FFFF are not valid.
/// It reads no byte past the first that does not fit, so never past the end of a string.
size_t utf8_sequence(const unsigned char *s) {
  const unsigned lead = s[0];
  size_t size = 0;
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3;
    low = lead == 0xe0 ? 0xa0 : low;
    high = lead == 0xed ? 0x9f : high;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4;
    low = lead == 0xf0 ? 0x90 : low;
    high = lead == 0xf4 ? 0x8f : high;
  } else {
    return 0;
  }
  if (s[1] < low || s[1] > high) {
    return 0;
  }
  for (size_t i = 2; i < size; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) {
      return 0;
    }
  }
  return size;
}

/// How a terminal is to be shown the bytes at the start of `s`: `plain` bytes as they are, or,
/// if that is 0, `escaped` bytes one escape each.
struct shown {
  size_t plain;
  size_t escaped;
};

/// Text shows as it is. Escaped are: the C0 controls and DEL; the C1 controls, both as UTF-8
/// (U+0080 to U+009F) and as raw bytes, since an 8-bit terminal takes 0x9B for CSI; every other
/// byte that is no part of valid UTF-8, which a UTF-8 terminal would show as one and the same
/// replacement sign; and the backslash, so that an escape cannot be faked by the path itself.
/// So what the terminal shows maps back to one path.
shown show(const char *s) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(s);
  const unsigned lead = bytes[0];
  if (lead < 0x80) {
    const bool printable = lead >= 0x20 && lead != 0x7f && lead != '\\';
    return printable ? shown{1, 0} : shown{0, 1};
  }
  const size_t size = utf8_sequence(bytes);
  if (size == 0) {
    return {0, 1};
  }
  const bool c1 = lead == 0xc2 && bytes[1] < 0xa0;
  return c1 ? shown{0, size} : shown{size, 0};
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

  /// Adds `c` as a backslash and three octal digits, or a backslash as two backslashes.
  void add_escaped(char c) noexcept {
    room();
    const auto byte = static_cast<unsigned char>(c);
    char *escape = escapes_[count_];
    size_t size = 2;
    escape[0] = '\\';
    escape[1] = '\\';
    if (c != '\\') {
      escape[1] = static_cast<char>('0' + (byte >> 6U));
      escape[2] = static_cast<char>('0' + ((byte >> 3U) & 7U));
      escape[3] = static_cast<char>('0' + (byte & 7U));
      size = 4;
    }
    parts_[count_++] = {escape, size};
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
    const char *p = path;
    while (*p != '\0') {
      const shown next = show(p);
      if (next.plain > 0) {
        p += next.plain;
        continue;
      }
      out.add(plain, static_cast<size_t>(p - plain));
      for (size_t i = 0; i < next.escaped; ++i) {
        out.add_escaped(p[i]);
      }
      p += next.escaped;
      plain = p;
    }
    out.add(plain, strlen(plain));
  } else {
    out.add(path, strlen(path));
  }
  out.add(tail, strlen(tail));
  return out.finish();
}
