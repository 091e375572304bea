#include "verbatim.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct path_case {
  std::string path;
  std::string current;
  std::string full;
};

/// @returns a directory of `units` units under "Z:\" (ASCII, so units and bytes agree), in
/// components of ten.
std::string dir(std::size_t units) {
  std::string path = "Z:";
  while (path.size() < units) {
    path.push_back(path.size() % 11 == 2 ? '\\' : 'd');
  }
  if (path.back() == '\\') {
    path.back() = 'd';
  }
  return path;
}

/// @returns a path of `units` units under "Z:\", which ends in "\tune.sid".
std::string deep(std::size_t units) {
  return dir(units - std::strlen("\\tune.sid")) + "\\tune.sid";
}

const std::string HERE = "Z:\\tunes";

std::vector<path_case> cases() {
  std::vector<path_case> c = {
      {"tune.sid", HERE, R"(\\?\Z:\tunes\tune.sid)"},
      {"tune.sid.", HERE, R"(\\?\Z:\tunes\tune.sid.)"},
      {"tune.sid. . ", HERE, R"(\\?\Z:\tunes\tune.sid. . )"},
      {"COM1", HERE, R"(\\?\Z:\tunes\COM1)"},
      {"sub/../tune.sid", HERE, R"(\\?\Z:\tunes\tune.sid)"},
      {".\\sub//\\tune.sid", HERE, R"(\\?\Z:\tunes\sub\tune.sid)"},
      {"sub.\\sub..\\sub \\x", HERE, R"(\\?\Z:\tunes\sub\sub..\sub \x)"},
      {"..\\..\\..\\tune.sid", HERE, R"(\\?\Z:\tune.sid)"},
      {"sub\\..", HERE, R"(\\?\Z:\tunes)"},
      {"..", "Z:\\", R"(\\?\Z:\)"},
      {"\\tune.sid", HERE, R"(\\?\Z:\tune.sid)"},
      {"Z:tune.sid", HERE, R"(\\?\Z:\tunes\tune.sid)"},
      {"y:..\\tune.sid", "Y:\\a\\b", R"(\\?\Y:\a\tune.sid)"},
      {"Z:", HERE, R"(\\?\Z:\tunes)"},
      {"Z:\\", HERE, R"(\\?\Z:\)"},
      {"Z:/", HERE, R"(\\?\Z:\)"},
      {"Z:\\tunes\\", HERE, R"(\\?\Z:\tunes\)"},
      {"C:/a/./b/../tune.sid ", HERE, R"(\\?\C:\a\tune.sid )"},
      {R"(\\server\share\tunes\tune.sid.)", HERE, R"(\\?\UNC\server\share\tunes\tune.sid.)"},
      {"//server/share/../../tune.sid", HERE, R"(\\?\UNC\server\share\tune.sid)"},
      {"tune.sid", R"(\\server\share\d)", R"(\\?\UNC\server\share\d\tune.sid)"},
      {"\\tune.sid", R"(\\server\share\d)", R"(\\?\UNC\server\share\tune.sid)"},
      {"tune.sid", R"(\\?\Z:\d)", R"(\\?\Z:\d\tune.sid)"},
      {"..\\..\\tune.sid", R"(\\?\UNC\server\share\d)", R"(\\?\UNC\server\share\tune.sid)"},
      // The current directory is used as it is, in either form; only the user's own path loses
      // the lone dot that ends a directory's component.
      {"tune.sid", R"(\\?\Z:\tunes\Jr.)", R"(\\?\Z:\tunes\Jr.\tune.sid)"},
      {"tune.sid", R"(\??\Z:\tunes\Jr.)", R"(\\?\Z:\tunes\Jr.\tune.sid)"},
      {"sub.\\tune.sid", R"(\\?\Z:\a. .\Jr.\)", R"(\\?\Z:\a. .\Jr.\sub\tune.sid)"},
      {"..\\tune.sid", R"(\\?\Z:\tunes\Jr.)", R"(\\?\Z:\tunes\tune.sid)"},
      {"\\tune.sid", R"(\\?\Z:\tunes\Jr.)", R"(\\?\Z:\tune.sid)"},
      {"tune.sid", R"(\\?\UNC\server\share\Jr.)", R"(\\?\UNC\server\share\Jr.\tune.sid)"},
      {"tune.sid", R"(\??\UNC\server\share\Jr.)", R"(\\?\UNC\server\share\Jr.\tune.sid)"},
      {"tune.sid", "Z:\\tunes\\Jr.", R"(\\?\Z:\tunes\Jr.\tune.sid)"},
      {"Y:tune.sid", "Y:\\a.\\b. ", R"(\\?\Y:\a.\b. \tune.sid)"},
      {R"(\\?\Z:\a\..\tune.sid.)", HERE, R"(\\?\Z:\a\..\tune.sid.)"},
      {R"(\??\Z:\a\..\tune.sid.)", HERE, R"(\??\Z:\a\..\tune.sid.)"},
      {R"(\??\UNC\server\share\tune.sid)", HERE, R"(\??\UNC\server\share\tune.sid)"},
      {"/?\?/Z:/tune.sid", HERE, R"(\\?\Z:\??\Z:\tune.sid)"}, // the NT prefix is "\" alone
      {R"(\\.\COM1)", HERE, R"(\\.\COM1)"},
      {"//?/Z:/tune.sid", HERE, "//?/Z:/tune.sid"},
      {"", HERE, ""},
  };
  // Beyond MAX_PATH (260 units, the zero included) Windows' own reading refuses a path, and the
  // extended form has no such limit: neither the path's length matters nor the directory's.
  for (const std::size_t units : {259U, 260U, 400U}) {
    c.push_back({deep(units), HERE, "\\\\?\\" + deep(units)});
    c.push_back({"tune.sid", dir(units), "\\\\?\\" + dir(units) + "\\tune.sid"});
    const std::string name = std::string(units - 4, 'n') + ".dat";
    c.push_back({name, "Z:\\", "\\\\?\\Z:\\" + name});
  }
  return c;
}

TEST(verbatim_path, full_and_extended_with_the_last_component_as_given) {
  for (const path_case &c : cases()) {
    SCOPED_TRACE("path '" + c.path + "' in '" + c.current + "'");
    std::string out(c.path.size() + c.current.size() + VERBATIM_GROWTH, '#');
    const std::size_t n = verbatim_path(c.path.c_str(), c.current.c_str(), out.data());
    EXPECT_EQ(out.substr(0, n), c.full);
    ASSERT_LT(n, out.size());
    EXPECT_EQ(out[n], '\0');
  }
}

// Only a drive without its root names a drive's own current directory, which the caller gives.
TEST(verbatim_path, drive_relative) {
  EXPECT_EQ(drive_relative("Z:tune.sid"), 'Z');
  EXPECT_EQ(drive_relative("y:"), 'y');
  EXPECT_EQ(drive_relative("Z:\\tune.sid"), '\0');
  EXPECT_EQ(drive_relative("Z:/tune.sid"), '\0');
  EXPECT_EQ(drive_relative("tune.sid"), '\0');
  EXPECT_EQ(drive_relative("1:tune.sid"), '\0');
}

// A ":" in the last component names an NTFS stream ("tune.sid:s"), which is no file to rename,
// but for "::$DATA", the file's own stream; a drive's ":" names none.
TEST(verbatim_path, names_stream) {
  const char *const streams[] = {
      "tune.sid:s",
      "tune.sid:s:$DATA",
      "tune.sid:",
      "tune.sid::$DATAx",
      "tune.sid::$DATA:s",
      "tune.sid:$DATA",
      "1:tune.sid",
      "Z:tune.sid:s",
      "Z:/tunes/tune.sid:s",
      R"(\\server\share\tune.sid:s)",
      R"(\\?\Z:\tunes\tune.sid:s)",
      R"(\??\Z:\tune.sid:s)",
      R"(\\?\Z:\tune.sid:s/x)", // "/" separates nothing in the extended form
  };
  for (const char *path : streams) {
    EXPECT_TRUE(names_stream(path)) << path;
  }
  const char *const files[] = {
      "tune.sid",
      "tune.sid::$DATA",
      "tune.sid::$data",
      "Z:tune.sid",
      "Z:",
      "Z:\\",
      R"(\\?\Z:)",
      R"(\??\Z:\)",
      "a:b\\tune.sid",
      "d:x/tune.sid",
      "dir:x/tune.sid",
      R"(\\.\COM1)",
      "",
  };
  for (const char *path : files) {
    EXPECT_FALSE(names_stream(path)) << path;
  }
}

} // namespace
