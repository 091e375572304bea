#include "names.hpp"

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

/// Every device name, in upper case; the superscripts one, two and three in UTF-8.
const char *const DEVICES[] = {
    "CON",         "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$",
    "COM0",        "COM1",        "COM2",        "COM3",        "COM4",        "COM5",
    "COM6",        "COM7",        "COM8",        "COM9",        "LPT0",        "LPT1",
    "LPT2",        "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",
    "LPT8",        "LPT9",        "COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT\xc2\xb9",
    "LPT\xc2\xb2", "LPT\xc2\xb3",
};

/// @returns true if the `size` bytes at `stem` are one of the `count` `words`, in any case.
bool is_one_of(const char *stem, size_t size, const char *const *words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (is_word(stem, size, words[i])) {
      return true;
    }
  }
  return false;
}

} // namespace

bool is_separator(char c, path_style style) noexcept {
  // "a:b" names a stream of a, or a path relative to drive a.
  return c == '/' || (style == path_style::windows && (c == '\\' || c == ':'));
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
  return is_one_of(name, stem, DEVICES, sizeof DEVICES / sizeof DEVICES[0]);
}

bool is_entry_name(const char *name, size_t size, path_style style) noexcept {
  for (size_t i = 0; i < size; ++i) {
    if (is_separator(name[i], style)) {
      return false;
    }
  }
  return !is_device_name(name, size, style);
}
