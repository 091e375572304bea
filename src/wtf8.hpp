#ifndef PSIDMV_WTF8_HPP
#define PSIDMV_WTF8_HPP

#include <stddef.h>

/// WTF-8: UTF-8 that also encodes a surrogate code point standing on its own, in the three bytes
/// UTF-8 would give it. Windows names are UTF-16 that need not be well formed, and WTF-8 carries
/// each of them as one byte string and back, unchanged, where UTF-8 would have to drop or replace
/// an unpaired surrogate. A surrogate pair is always written as its one code point in four bytes;
/// the two halves spelt one by one are not WTF-8, so that each name has exactly one spelling.
/// Compiled on every host, so that it is tested on every host; only Windows converts names.

/// A UTF-16 code unit: wchar_t is one on Windows, whose calls take it.
#ifdef _WIN32
using utf16_unit = wchar_t;
#else
using utf16_unit = char16_t;
#endif

/// The most bytes that one UTF-16 unit takes in WTF-8 (a surrogate pair: two units, four bytes).
constexpr size_t WTF8_MOST_PER_UNIT = 3;

/// Writes `code` (at most U+10FFFF, a surrogate included) at `out`. @returns the bytes written,
/// 1 to 4.
size_t wtf8_encode(char32_t code, char *out) noexcept;

/// Decodes the one sequence at the start of the `n` bytes at `s`, reading no byte past them and
/// none past the first that does not fit. Overlong forms and code points above U+10FFFF are not
/// WTF-8; a lone surrogate is. @returns its length, 1 to 4, with its code point in `*code`; 0 if
/// no sequence starts there or `n` cuts it short.
size_t wtf8_decode(const char *s, size_t n, char32_t *code) noexcept;

/// Writes `code` (at most U+10FFFF, a surrogate included) at `out` in UTF-16. @returns the units
/// written, 1 or 2.
size_t utf16_encode(char32_t code, utf16_unit *out) noexcept;

/// Converts the `n` UTF-16 units at `units` to WTF-8 at `out`, which has room for
/// WTF8_MOST_PER_UNIT bytes a unit, and ends it with a zero byte. Any units convert.
/// @returns the bytes written, not counting the zero.
size_t wtf8_from_utf16(const utf16_unit *units, size_t n, char *out) noexcept;

/// Converts the zero-ended WTF-8 `s` to UTF-16 at `out`, which has room for one unit a byte and
/// one more, and ends it with a zero unit. @returns the units written, not counting the zero, or
/// SIZE_MAX if `s` is not WTF-8 (a byte out of place, or a pair spelt as its two halves): nothing
/// is guessed, so no byte string turns into another's name.
size_t utf16_from_wtf8(const char *s, utf16_unit *out) noexcept;

#endif
