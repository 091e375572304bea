#include "names.hpp"

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// @returns true if the `size` bytes at `stem` are `word` (upper case), in any case.
bool is_word(const char *stem, size_t size, const char *word, size_t word_size) {
  if (size != word_size) {
    return false;
  }
  for (size_t i = 0; i < size; ++i) {
    if (upper(stem[i]) != word[i]) {
      return false;
    }
  }
  return true;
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
  if (is_word(name, stem, "CON", 3) || is_word(name, stem, "PRN", 3) ||
      is_word(name, stem, "AUX", 3) || is_word(name, stem, "NUL", 3)) {
    return true;
  }
  const bool numbered = stem == 4 && name[3] >= '1' && name[3] <= '9';
  return numbered && (is_word(name, 3, "COM", 3) || is_word(name, 3, "LPT", 3));
}

bool is_entry_name(const char *name, size_t size, path_style style) noexcept {
  for (size_t i = 0; i < size; ++i) {
    if (is_separator(name[i], style)) {
      return false;
    }
  }
  return !is_device_name(name, size, style);
}
