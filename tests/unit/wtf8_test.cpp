#include "wtf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using units = std::vector<utf16_unit>;

/// Names as Windows may hold them, and their one spelling in WTF-8.
struct spelling {
  const char *what;
  units wide;
  std::string bytes;
};

const spelling SPELLINGS[] = {
    {"empty", {}, ""},
    {"ASCII", {'t', 'u', 'n', 'e'}, "tune"},
    {"Latin-1 and Greek", {0xe9, 0x3a9}, "\xc3\xa9\xce\xa9"},
    {"fullwidth slash", {'x', 0xff0f, 'y'}, "x\xef\xbc\x8fy"},
    {"kanji", {0x66f2}, "\xe6\x9b\xb2"},
    {"a pair, one code point", {0xd83c, 0xdfb5}, "\xf0\x9f\x8e\xb5"},
    {"lone high surrogate",
     {'a', 0xd800, 'b'},
     "a\xed\xa0\x80"
     "b"},
    {"lone low surrogate", {0xdfff}, "\xed\xbf\xbf"},
    {"low before high: two lone ones", {0xdc00, 0xd800}, "\xed\xb0\x80\xed\xa0\x80"},
    {"high at the end", {0xd83c, 0xdfb5, 0xdbff}, "\xf0\x9f\x8e\xb5\xed\xaf\xbf"},
    {"the last code point", {0xdbff, 0xdfff}, "\xf4\x8f\xbf\xbf"},
    {"U+FFFF", {0xffff}, "\xef\xbf\xbf"},
    // The first and last code point of each length, and the edges of the surrogates.
    {"U+007F", {0x7f}, "\x7f"},
    {"U+0080", {0x80}, "\xc2\x80"},
    {"U+07FF", {0x7ff}, "\xdf\xbf"},
    {"U+0800", {0x800}, "\xe0\xa0\x80"},
    {"U+D7FF", {0xd7ff}, "\xed\x9f\xbf"},
    {"U+D800 alone", {0xd800}, "\xed\xa0\x80"},
    {"U+DBFF alone", {0xdbff}, "\xed\xaf\xbf"},
    {"U+DC00 alone", {0xdc00}, "\xed\xb0\x80"},
    {"U+DFFF alone", {0xdfff}, "\xed\xbf\xbf"},
    {"U+E000", {0xe000}, "\xee\x80\x80"},
    {"U+10000", {0xd800, 0xdc00}, "\xf0\x90\x80\x80"},
    {"two low surrogates: no pair", {0xdc00, 0xdc00}, "\xed\xb0\x80\xed\xb0\x80"},
    {"U+DBFF then U+DC00: a pair", {0xdbff, 0xdc00}, "\xf4\x8f\xb0\x80"},
};

std::string to_wtf8(const units &wide) {
  std::string out(wide.size() * WTF8_MOST_PER_UNIT + 1, '\xaa');
  out.resize(wtf8_from_utf16(wide.data(), wide.size(), out.data()));
  return out;
}

/// @returns the units, or {0xffff, 0xffff} if `bytes` are not WTF-8.
units to_utf16(const std::string &bytes) {
  units out(bytes.size() + 1, 0xaaaa);
  const std::size_t n = utf16_from_wtf8(bytes.c_str(), out.data());
  if (n == SIZE_MAX) {
    return {0xffff, 0xffff};
  }
  EXPECT_EQ(out[n], 0);
  out.resize(n);
  return out;
}

// Every name has one spelling, and it comes back as the same units: no name turns into another.
TEST(wtf8, each_name_has_one_spelling_that_comes_back_unchanged) {
  for (const spelling &s : SPELLINGS) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(to_wtf8(s.wide), s.bytes);
    EXPECT_EQ(to_utf16(s.bytes), s.wide);
  }
}

TEST(wtf8, what_is_not_wtf8_is_refused_not_guessed) {
  const units refused = {0xffff, 0xffff};
  for (const std::string bytes : {
           "caf\xe9",                  // Latin-1
           "\x80",                     // a continuation byte alone
           "\xc3",                     // cut short
           "\xe6\x9b",                 // cut short
           "\xc0\xaf",                 // an overlong "/"
           "\xe0\x80\xaf",             // an overlong "/"
           "\xf0\x80\x80\xaf",         // an overlong "/"
           "\xf4\x90\x80\x80",         // beyond U+10FFFF
           "\xc1\xbf",                 // an overlong U+007F
           "\xe0\x9f\xbf",             // an overlong U+07FF
           "\xf0\x8f\xbf\xbf",         // an overlong U+FFFF
           "\xf5\x80\x80\x80",         // a lead byte beyond U+10FFFF
           "\xff",                     // never in UTF-8
           "\xed\xa0\xbc\xed\xbe\xb5", // a pair spelt as its halves
           "a\xed\xaf\xbf\xed\xbf\xbf"
           "b", // the same for the last code point
       }) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(to_utf16(bytes), refused);
  }
}

TEST(wtf8, decode_reads_no_byte_past_its_bounds) {
  char32_t code = 0;
  EXPECT_EQ(wtf8_decode("\xe6\x9b\xb2", 3, &code), 3U);
  EXPECT_EQ(code, 0x66f2U);
  EXPECT_EQ(wtf8_decode("\xe6\x9b\xb2", 2, &code), 0U);
  EXPECT_EQ(wtf8_decode("\xe6\x9b\xb2", 0, &code), 0U);
  EXPECT_EQ(wtf8_decode("\xe6"
                        "a",
                        2, &code),
            0U);
  EXPECT_EQ(wtf8_decode("\xed\xa0\x80", 3, &code), 3U);
  EXPECT_EQ(code, 0xd800U);
}

} // namespace
