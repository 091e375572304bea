#include "wtf8.hpp"

#include <stdint.h>
#include <string.h>

namespace {

constexpr char32_t HIGH_FIRST = 0xd800;
constexpr char32_t LOW_FIRST = 0xdc00;
constexpr char32_t LOW_LAST = 0xdfff;
constexpr char32_t PLANE_1 = 0x10000;

bool is_high(char32_t c) {
  return c >= HIGH_FIRST && c < LOW_FIRST;
}

bool is_low(char32_t c) {
  return c >= LOW_FIRST && c <= LOW_LAST;
}

char byte(char32_t bits) {
  return static_cast<char>(static_cast<unsigned char>(bits));
}

} // namespace

size_t wtf8_encode(char32_t code, char *out) noexcept {
  if (code < 0x80) {
    out[0] = byte(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = byte(0xc0U | (code >> 6U));
    out[1] = byte(0x80U | (code & 0x3fU));
    return 2;
  }
  if (code < PLANE_1) {
    out[0] = byte(0xe0U | (code >> 12U));
    out[1] = byte(0x80U | ((code >> 6U) & 0x3fU));
    out[2] = byte(0x80U | (code & 0x3fU));
    return 3;
  }
  out[0] = byte(0xf0U | (code >> 18U));
  out[1] = byte(0x80U | ((code >> 12U) & 0x3fU));
  out[2] = byte(0x80U | ((code >> 6U) & 0x3fU));
  out[3] = byte(0x80U | (code & 0x3fU));
  return 4;
}

size_t wtf8_decode(const char *s, size_t n, char32_t *code) noexcept {
  const auto *bytes = reinterpret_cast<const unsigned char *>(s);
  if (n == 0) {
    return 0;
  }
  const unsigned lead = bytes[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  // The range of the second byte rules out the overlong forms and what lies above U+10FFFF;
  // unlike UTF-8, ED A0 to ED BF (the surrogates) are let through.
  size_t size = 0;
  char32_t value = 0;
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2;
    value = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3;
    value = lead & 0x0fU;
    low = lead == 0xe0 ? 0xa0 : low;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4;
    value = lead & 0x07U;
    low = lead == 0xf0 ? 0x90 : low;
    high = lead == 0xf4 ? 0x8f : high;
  } else {
    return 0;
  }
  for (size_t i = 1; i < size; ++i) {
    if (i == n) {
      return 0;
    }
    const unsigned next = bytes[i];
    if (next < low || next > high) {
      return 0;
    }
    value = (value << 6U) | (next & 0x3fU);
    low = 0x80;
    high = 0xbf;
  }
  *code = value;
  return size;
}

size_t utf16_encode(char32_t code, utf16_unit *out) noexcept {
  if (code < PLANE_1) {
    out[0] = static_cast<utf16_unit>(code);
    return 1;
  }
  out[0] = static_cast<utf16_unit>(HIGH_FIRST + ((code - PLANE_1) >> 10U));
  out[1] = static_cast<utf16_unit>(LOW_FIRST + ((code - PLANE_1) & 0x3ffU));
  return 2;
}

size_t wtf8_from_utf16(const utf16_unit *units, size_t n, char *out) noexcept {
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    auto code = static_cast<char32_t>(units[i]);
    if (is_high(code) && i + 1 < n && is_low(static_cast<char32_t>(units[i + 1]))) {
      code = PLANE_1 + ((code - HIGH_FIRST) << 10U) +
             (static_cast<char32_t>(units[i + 1]) - LOW_FIRST);
      ++i;
    }
    size += wtf8_encode(code, out + size);
  }
  out[size] = '\0';
  return size;
}

size_t utf16_from_wtf8(const char *s, utf16_unit *out) noexcept {
  const size_t n = strlen(s);
  size_t count = 0;
  bool after_high = false;
  for (size_t i = 0; i < n;) {
    char32_t code = 0;
    const size_t size = wtf8_decode(s + i, n - i, &code);
    // A high surrogate spelt on its own and then a low one would give the units of a pair, which
    // has its own four-byte spelling: two byte strings would name one file.
    if (size == 0 || (after_high && is_low(code))) {
      return SIZE_MAX;
    }
    after_high = is_high(code);
    count += utf16_encode(code, out + count);
    i += size;
  }
  out[count] = 0;
  return count;
}
