#include "names.hpp"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#elif __has_include(<iconv.h>)
#include <iconv.h>
#define PSIDMV_HAVE_ICONV 1
#endif

using namespace std::string_literals;

namespace {

struct name_case {
  std::string name;
  bool posix_entry;   ///< names only an entry of the current directory on POSIX
  bool windows_entry; ///< the same on Windows
};

// Every rule for both platforms, whichever this host is.
const name_case NAMES[] = {
    {"Moonrise.dat", true, true},
    {".dat", true, true},
    {" Moon  rise .dat", true, true},
    {"AC/DC.dat", false, false},
    {"/.dat", false, false},
    {"AC\\DC.dat", true, false},
    {"a:b.dat", true, false},
    {"Line\n.dat", true, true}, // Windows refuses it when renaming, not as a rule of names
    {"CON.dat", true, false},
    {"con.dat", true, false},
    {"aux.dat", true, false},
    {"prn.dat", true, false},
    {"nUl.dat", true, false},
    {"lpt3.dat", true, false},
    {"nul.txt.dat", true, false},
    {"AUX .dat", true, false},
    {"PRN", true, false},
    {"COM1.dat", true, false},
    {"Com1.dat", true, false},
    {"com9.dat", true, false},
    {"LPT1.dat", true, false},
    {"lpt9 .dat", true, false},
    {"LPT5.mid.dat", true, false},
    {"COM0.dat", true, false},
    {"lpt0.dat", true, false},
    {"CONIN$.dat", true, false},
    {"conout$.dat", true, false},
    {"Conin$ .txt.dat", true, false},
    {"CONOUT$", true, false},
    // The superscripts one, two and three, as title_text writes them.
    {"COM\xc2\xb9.dat", true, false},
    {"com\xc2\xb2.dat", true, false},
    {"COM\xc2\xb3 .dat", true, false},
    {"LPT\xc2\xb9.dat", true, false},
    {"Lpt\xc2\xb2.x.dat", true, false},
    {"lpt\xc2\xb3.dat", true, false},
    {"COM10.dat", true, true},
    {"LPT10.dat", true, true},
    {"COMA.dat", true, true},
    {"COM.dat", true, true},
    {"LPT .dat", true, true},
    {"COM\xc2\xb9\x30.dat", true, true}, // a superscript one, then a 0
    {"COM\xc2\xb4.dat", true, true},     // an acute accent, not a superscript
    {"COM\xe2\x81\xb4.dat", true, true}, // a superscript four, which names no device
    {"COM\xb9.dat", true, true},         // the byte itself, which title_text never leaves so
    {"CONSOLE.dat", true, true},
    {"CONIN.dat", true, true},
    {"CONOUT$X.dat", true, true},
    {"$CONIN.dat", true, true},
    {"XCON.dat", true, true},
    {" CON.dat", true, true},
    {"\x80\xff caf\xc3\xa9.dat", true, true},
};

TEST(names, entry_names_of_each_style) {
  for (const name_case &c : NAMES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_entry_name(c.name.data(), c.name.size(), path_style::posix), c.posix_entry);
    EXPECT_EQ(is_entry_name(c.name.data(), c.name.size(), path_style::windows), c.windows_entry);
  }
}

std::string text_of(const std::string &title, path_style style) {
  std::string out(title.size() * TITLE_TEXT_GROWTH, '\0');
  out.resize(title_text(title.data(), title.size(), style, out.data()));
  return out;
}

TEST(names, posix_titles_are_their_bytes) {
  for (int b = 1; b < 256; ++b) {
    const std::string title = {'a', static_cast<char>(b), 'z'};
    EXPECT_EQ(text_of(title, path_style::posix), title);
  }
}

// A title's bytes are Windows-1252, whatever the code page of the machine: the
// bytes that Windows code pages take as lead bytes (0x81 0x40 is a wide blank
// in code page 932) are characters of their own.
TEST(names, windows_titles_are_windows_1252_text) {
  struct title_case {
    std::string title;
    std::string text;
  };
  const title_case cases[] = {
      {"Moonrise", "Moonrise"},
      {"caf\xe9", "caf\xc3\xa9"},
      {"caf\xe9s", "caf\xc3\xa9s"},
      {"\x80", "\xe2\x82\xac"},
      {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
      {"\x81\x40", "\xc2\x81@"},
      {"\x95\\", "\xe2\x80\xa2\\"},
      {"\x99\x9f\xa0\xff", "\xe2\x84\xa2\xc5\xb8\xc2\xa0\xc3\xbf"},
      {"COM\xb9", "COM\xc2\xb9"},
      {std::string(24, '\x80'),
       [] {
         std::string euros;
         for (int i = 0; i < 24; ++i) {
           euros += "\xe2\x82\xac";
         }
         return euros;
       }()},
  };
  for (const title_case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.title));
    EXPECT_EQ(text_of(c.title, path_style::windows), c.text);
  }
}

/// Windows-1252 as this host's own converter has it, in UTF-8, with the five
/// bytes it leaves undefined as the C1 controls of their value; "" where the
/// host has no converter.
std::string windows_1252_by_the_host(unsigned char b) {
  if (b == 0x81 || b == 0x8d || b == 0x8f || b == 0x90 || b == 0x9d) {
    return {'\xc2', static_cast<char>(b)};
  }
#ifdef _WIN32
  char out[8] = {};
  wchar_t wide[2] = {};
  const char in = static_cast<char>(b);
  const int n = MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &in, 1, wide, 2);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, n, out, sizeof out, nullptr, nullptr);
  return n > 0 && size > 0 ? std::string(out, static_cast<std::size_t>(size)) : "";
#elif defined PSIDMV_HAVE_ICONV
  char out[8] = {};
  const iconv_t cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return "";
  }
  char in = static_cast<char>(b);
  char *from = &in;
  char *to = out;
  std::size_t left = 1;
  std::size_t room = sizeof out;
  const std::size_t done = iconv(cd, &from, &left, &to, &room);
  iconv_close(cd);
  return done == 0 ? std::string(out, static_cast<std::size_t>(to - out)) : "";
#else
  return "";
#endif
}

// Each byte against the host's own table, so that a wrong entry in ours shows.
TEST(names, windows_1252_as_the_host_has_it) {
  if (windows_1252_by_the_host('A').empty()) {
    GTEST_SKIP() << "this host has no Windows-1252 converter";
  }
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(text_of(std::string(1, static_cast<char>(byte)), path_style::windows),
              windows_1252_by_the_host(byte));
  }
}

TEST(names, only_the_given_bytes_count) {
  // A separator or a device name beyond `size` plays no part.
  EXPECT_TRUE(is_entry_name("ab/", 2, path_style::posix));
  EXPECT_FALSE(is_entry_name("ab/", 3, path_style::posix));
  EXPECT_FALSE(is_entry_name("ab\\", 3, path_style::windows));
  EXPECT_TRUE(is_entry_name("COM12", 5, path_style::windows));
  EXPECT_FALSE(is_entry_name("COM12", 4, path_style::windows));
  EXPECT_TRUE(is_entry_name("", 0, path_style::windows));
}

TEST(names, separators) {
  for (const char c : "/\\:a. "s) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(is_separator(c, path_style::posix), c == '/');
    EXPECT_EQ(is_separator(c, path_style::windows), c == '/' || c == '\\' || c == ':');
  }
}

// Only a name that some file system of the third way keeps otherwise, or whose blanks and dots a
// server may drop, is looked for in the directory's listing.
TEST(name_may_change, holds_for_what_some_file_system_changes) {
  struct change_case {
    const char *name;
    bool may_change;
  };
  const change_case cases[] = {
      {"Moonrise.dat", false},
      {"az AZ 09.dat", false}, // each range's edges
      {"Commando (Loader) 2.dat", false},
      {"Rob Hubbard's - Monty.dat", false},
      {"a!#$&'()+,-;=[]^_`{}~b.dat", false},
      {"a.b.dat", false},
      {"ABC.DAT", false},
      {"x?y.dat", true},  // smbnetfs cuts at "?"
      {"50%.dat", true},  // smbnetfs makes "%25" of "%"
      {"a@b.dat", true},  // and "%40" of "@"
      {"a\\b.dat", true}, // Windows refuses these six and "?"
      {"a*b.dat", true},
      {"a:b.dat", true},
      {"a\"b.dat", true},
      {"a<b>.dat", true},
      {"a|b.dat", true},
      {"a\x01b.dat", true}, // rclone makes symbols of the controls
      {"a\tb.dat", true},
      {"a\x7f"
       "b.dat",
       true},
      {"caf\xc3\xa9.dat", true}, // UTF-8
      {"caf\xe9.dat", true},     // no UTF-8
      {"a\xc0\x80"
       "b.dat",
       true}, // exfat-fuse cuts at an overlong zero
      {" lead.dat", true},
      {".hidden.dat", true},
      {".dat", true},
      {"trail .dat", true},
      {"trail..dat", true},
      {"trail.", true},
      {"trail ", true},
      {"", true},
  };
  for (const change_case &c : cases) {
    EXPECT_EQ(name_may_change(c.name), c.may_change) << c.name;
  }
}

// Plain text is valid UTF-8 without a C0 control or DEL: each edge of the lead bytes, of the
// second byte's range that the lead byte sets, and of every continuation byte, at each place in
// a sequence. A name that is no plain text is tried as a file of its own before any rename.
TEST(plain_text, holds_for_valid_utf8_without_controls) {
  struct text_case {
    std::string name;
    bool plain;
  };
  const text_case cases[] = {
      {"", true},
      {"Moonrise.dat", true},
      {" !~.dat", true},    // the edges of printable ASCII
      {"a\x1f.dat", false}, // the last control
      {"a\x01.dat", false},
      {"a\x7f.dat", false}, // DEL
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5.dat", true},
      {"\xc3\xa9\x01", false}, // a control after a sequence
      {"\x80", false},         // a continuation byte as a lead
      {"\xc0\x80", false},     // the overlong two-byte forms
      {"\xc1\xbf", false},
      {"\xc2\x80", true}, // the two-byte leads' edges
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},  // the three-byte leads' edges
      {"\xe0\x9f\xbf", false}, // overlong
      {"\xe1\x80\x80", true},
      {"\xef\xbf\xbf", true},
      {"\xed\x9f\xbf", true},
      {"\xed\xa0\x80", false}, // a surrogate
      {"\xf0\x90\x80\x80", true},
      {"\xf0\x8f\xbf\xbf", false}, // overlong
      {"\xf1\x80\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xf4\x90\x80\x80", false}, // beyond it
      {"\xf5\x80\x80\x80", false}, // leads of nothing
      {"\xf6\x80\x80\x80", false},
      {"\xf7\x80\x80\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
      {"\xff", false},
      // A byte that is no continuation, at each place: below 0x80 (0x40 to 0x7F too), above 0xBF
      // (a lead, 0xC0), or the end of the name.
      {"\xc2\x40", false},
      {"\xc2\x7f", false},
      {"\xc2\xc0", false},
      {"\xc2", false},
      {"\xe1\x40\x80", false},
      {"\xe1\x80\x40", false},
      {"\xe1\x80\x7f", false},
      {"\xe1\x80\xc0", false},
      {"\xe1\x80", false},
      {"\xf1\x7f\x80\x80", false},
      {"\xf1\x80\x7f\x80", false},
      {"\xf1\x80\x80\x7f", false},
      {"\xf1\x80\x80\x40", false},
      {"\xf1\x80\xc0\x80", false},
      {"\xf1\x80\x80\xc0", false},
      {"\xf1\x80\x80", false},
  };
  for (const text_case &c : cases) {
    std::string shown;
    for (const char ch : c.name) {
      constexpr char HEX[] = "0123456789abcdef";
      const auto b = static_cast<unsigned char>(ch);
      shown += {HEX[b >> 4U], HEX[b & 15U], ' '};
    }
    EXPECT_EQ(plain_text(c.name.c_str()), c.plain) << shown;
  }
}

} // namespace
