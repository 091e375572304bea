#include "names.hpp"

#include <algorithm>
#include <iterator>

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// @returns true if the `size` bytes at `stem` are `word` (upper case), in any case.
bool is_word(const char *stem, std::size_t size, const char *word, std::size_t word_size) {
  if (size != word_size) {
    return false;
  }
  for (std::size_t i = 0; i < size; ++i) {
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

bool is_device_name(const char *name, std::size_t size, path_style style) noexcept {
  if (style != path_style::windows) {
    return false;
  }
  // Windows takes the part before the first dot, less the blanks that end it.
  std::size_t stem = static_cast<std::size_t>(std::find(name, name + size, '.') - name);
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  const char *const words[] = {"CON", "PRN", "AUX", "NUL"};
  if (std::any_of(std::begin(words), std::end(words),
                  [&](const char *word) { return is_word(name, stem, word, 3); })) {
    return true;
  }
  const bool numbered = stem == 4 && name[3] >= '1' && name[3] <= '9';
  return numbered && (is_word(name, 3, "COM", 3) || is_word(name, 3, "LPT", 3));
}

bool is_entry_name(const char *name, std::size_t size, path_style style) noexcept {
  const bool separated =
      std::any_of(name, name + size, [style](char c) { return is_separator(c, style); });
  return !separated && !is_device_name(name, size, style);
}
