#include "names.hpp"

#include "wtf8.hpp"

#include <string.h>

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// @returns true if the `size` bytes at `stem` are `word` (upper case), in any case.
bool is_word(const char *stem, size_t size, const char *word) {
  if (size != strlen(word)) {
    return false;
  }
  for (size_t i = 0; i < size; ++i) {
    if (upper(stem[i]) != word[i]) {
      return false;
    }
  }
  return true;
}

/// The characters of the bytes 0x80 to 0x9F in Windows-1252; from 0xA0 on it is Latin-1.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

/// The longest device name, in bytes, and one for its zero.
constexpr size_t DEVICE_MAX = 8;

/// Every device name, in upper case; the superscripts one, two and three in UTF-8. Arrays, not
/// pointers, so that a position-independent binary has no address to relocate for them at start.
constexpr char DEVICES[][DEVICE_MAX] = {
    "CON",         "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$",
    "COM0",        "COM1",        "COM2",        "COM3",        "COM4",        "COM5",
    "COM6",        "COM7",        "COM8",        "COM9",        "LPT0",        "LPT1",
    "LPT2",        "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",
    "LPT8",        "LPT9",        "COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT\xc2\xb9",
    "LPT\xc2\xb2", "LPT\xc2\xb3",
};

/// @returns true if the `size` bytes at `stem` are one of the DEVICES, in any case.
bool is_device(const char *stem, size_t size) {
  for (size_t i = 0; i < sizeof DEVICES / sizeof DEVICES[0]; ++i) {
    if (is_word(stem, size, DEVICES[i])) {
      return true;
    }
  }
  return false;
}

/// The bytes that every volume of the third way keeps as they are, wherever they stand: the
/// ASCII letters and digits, the blank and this punctuation. An array, not a pointer, so that a
/// position-independent binary has no address to relocate for it at start.
constexpr char KEPT_PUNCTUATION[] = " !#$&'()+,-.;=[]^_`{}~";

bool kept_everywhere(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  size_t k = 0;
  while (KEPT_PUNCTUATION[k] != '\0' && KEPT_PUNCTUATION[k] != c) {
    ++k;
  }
  return KEPT_PUNCTUATION[k] != '\0';
}

bool blank_or_dot(char c) {
  return c == ' ' || c == '.';
}

/// @returns the length of the valid UTF-8 sequence of two to four bytes that starts at `s` (no
/// overlong form, no surrogate, nothing beyond U+10FFFF), or 0 if none starts there.
int utf8_sequence(const unsigned char *s) {
  const unsigned char c = s[0];
  const int length = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
  // The second byte's range rules out what the lead byte alone cannot.
  const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (length == 0 || s[1] < low || s[1] > high) {
    return 0;
  }
  for (int k = 2; k < length; ++k) {
    if (s[k] < 0x80 || s[k] > 0xBF) {
      return 0;
    }
  }
  return length;
}

} // namespace

bool is_separator(char c, path_style style) noexcept {
  // "a:b" names a stream of a, or a path relative to drive a.
  return c == '/' || (style == path_style::windows && (c == '\\' || c == ':'));
}

size_t title_text(const char *title, size_t size, path_style style, char *out) noexcept {
  size_t written = 0;
  for (size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(title[i]);
    if (style != path_style::windows || b < 0x80) {
      out[written++] = title[i]; // POSIX names are the bytes, and Windows-1252 begins as ASCII
    } else {
      const char32_t code = b < 0xa0 ? WINDOWS_1252_HIGH[b - 0x80] : b;
      written += wtf8_encode(code, out + written);
    }
  }
  return written;
}

bool is_device_name(const char *name, size_t size, path_style style) noexcept {
  if (style != path_style::windows) {
    return false;
  }
  // Windows takes the part before the first dot, less the blanks that end it.
  size_t stem = 0;
  while (stem < size && name[stem] != '.') {
    ++stem;
  }
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  return is_device(name, stem);
}

bool is_entry_name(const char *name, size_t size, path_style style) noexcept {
  for (size_t i = 0; i < size; ++i) {
    if (is_separator(name[i], style)) {
      return false;
    }
  }
  return !is_device_name(name, size, style);
}

// What the volumes of the third way make of a name (tests/volumes/fs_test.sh tries each kind):
// - smbnetfs cuts it at "?", writes "%" and "@" as "%25" and "%40" and drops a leading "\";
//   Samba refuses the other bytes that Windows refuses, and the controls;
// - rclone keeps the controls (0x01 to 0x1F, 0x7F) as the symbols U+2401 to U+2421;
// - exfat-fuse stores UTF-16: it cuts a name at an overlong zero (0xC0 0x80), makes another
//   character of a sequence beyond U+10FFFF, and refuses the other bytes that are no UTF-8;
// - fusefat refuses every byte above 0x7F, the controls and what Windows refuses;
// - fuse-zip and archivemount keep every byte.
// (A UTF-8 surrogate hangs exfat-fuse: no check of psidmv's can help there.) Every one of them
// keeps the case of the letters as asked; and as a name ends in ".dat", in small letters, no FAT
// driver keeps it as a short name of capitals alone, which some show in small letters. So a name
// that holds only the bytes of kept_everywhere is kept byte for byte or refused, and needs no
// listing. The rest is listed:
// every byte above 0x7F (valid UTF-8 is kept by all of these, but a server may store another
// form of a character, as macOS does), the controls, the bytes that Windows refuses, "%" and
// "@"; and so is a name that starts with a blank or a dot, or whose blank or dot ends it or its
// part before the extension, since Windows servers drop a blank or dot that ends a name.
bool name_may_change(const char *name) noexcept {
  if (name[0] == '\0' || blank_or_dot(name[0])) {
    return true;
  }
  const char *last_dot = nullptr;
  const char *p = name;
  for (; *p != '\0'; ++p) {
    if (!kept_everywhere(*p)) {
      return true;
    }
    if (*p == '.') {
      last_dot = p;
    }
  }
  return blank_or_dot(p[-1]) || (last_dot != nullptr && blank_or_dot(last_dot[-1]));
}

bool plain_text(const char *name) noexcept {
  const auto *s = reinterpret_cast<const unsigned char *>(name);
  for (;;) {
    // Printable ASCII, the bytes of nearly every title, first and at the least cost.
    while (*s >= 0x20 && *s < 0x7F) {
      ++s;
    }
    if (*s == 0) {
      return true;
    }
    const int length = utf8_sequence(s);
    if (length == 0) {
      return false;
    }
    s += length;
  }
}
