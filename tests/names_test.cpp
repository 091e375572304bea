#include "names.hpp"

#include <gtest/gtest.h>

#include <string>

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
    // The superscripts one, two and three, in UTF-8.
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
    {"COM\xb9.dat", true, true},         // the byte itself, not the character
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

} // namespace
