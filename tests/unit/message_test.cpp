#include "message.hpp"

#include "platform.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

/// Standard error as the fake write sees it.
struct fake_stderr {
  bool terminal = false;
  std::size_t most = SIZE_MAX; ///< the most bytes one write takes
  int interrupts = 0;          ///< writes that fail with EINTR before any other
  int fail_after = -1;         ///< writes that succeed before the rest fail with EIO
  bool stuck = false;          ///< every write takes no byte
  std::string written;
  int writes = 0;
};

fake_stderr *err = nullptr;

/// Runs write_error against `fake` through the seam.
bool write_to(fake_stderr &fake, const char *head, const std::string &path, const char *tail) {
  sys_restorer restore;
  err = &fake;
  sys.is_terminal = [](int fd) { return fd == 2 && err->terminal ? 1 : 0; };
  sys.write_parts = [](int fd, const byte_span *parts, int count) -> long {
    EXPECT_EQ(fd, 2);
    ++err->writes;
    if (err->interrupts > 0) {
      --err->interrupts;
      errno = EINTR;
      return -1;
    }
    if (err->fail_after == 0) {
      errno = EIO;
      return -1;
    }
    --err->fail_after;
    if (err->stuck) {
      return 0;
    }
    std::size_t taken = 0;
    for (int i = 0; i < count && taken < err->most; ++i) {
      const std::size_t n = std::min(parts[i].size, err->most - taken);
      err->written.append(parts[i].data, n);
      taken += n;
    }
    return static_cast<long>(taken);
  };
  return write_error(head, path.c_str(), tail);
}

const std::string NASTY = "a\x1b]0;owned\x07\t\n\x7f\x80\xff%s.sid";

TEST(write_error, into_a_file_or_pipe_every_byte_goes_as_it_is) {
  fake_stderr fake;
  EXPECT_TRUE(write_to(fake, "Unable to open file: ", NASTY, "\n"));
  EXPECT_EQ(fake.written, "Unable to open file: " + NASTY + "\n");
  EXPECT_EQ(fake.writes, 1);
}

TEST(write_error, on_a_terminal_control_bytes_of_the_path_are_escaped) {
  fake_stderr fake;
  fake.terminal = true;
  EXPECT_TRUE(write_to(fake, "Not a real playsid file: ", NASTY, " \n"));
  EXPECT_EQ(fake.written,
            "Not a real playsid file: a\\033]0;owned\\007\\011\\012\\177\\200\\377%s.sid \n");
  EXPECT_EQ(fake.writes, 1);
}

// What a terminal shows of a path, byte by byte: text as it is, every control, every byte that is
// no part of valid UTF-8 and the backslash escaped, so that what shows maps back to one path.
TEST(write_error, on_a_terminal_each_kind_of_byte_is_shown_so) {
  struct shown_case {
    std::string path;
    std::string shown;
  };
  const shown_case cases[] = {
      {" ", " "},
      {"~", "~"},
      {"\x1f", "\\037"},
      {"\x7f", "\\177"},
      {"\\033", "\\\\033"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\xa0", "\xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\xa0"},
      {"\xc2\x9b", "\\302\\233"},
      {"\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
      {"\x9b", "\\233"},
      {"caf\xe9", "caf\\351"},
      {"\xc3", "\\303"},
      {"\xe2\x82", "\\342\\202"},
      {"\xc0\xaf", "\\300\\257"},                   // an overlong "/"
      {"\xed\xa0\x80", "\\355\\240\\200"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"}, // beyond U+10FFFF
      // The edges of each length: the first and last text, and the overlong forms just below.
      {"\xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
       "\xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
      {"\xc1\xbf", "\\301\\277"},
      {"\xe0\x80\x80", "\\340\\200\\200"},
      {"\xe0\x9f\xbf", "\\340\\237\\277"},
      {"\xf0\x8f\xbf\xbf", "\\360\\217\\277\\277"},
      // A byte of 0xC0 or above begins a sequence or is none: never one's continuation.
      {"\xe2\xc0\x80", "\\342\\300\\200"},
      {"\xe2\x82\xc0", "\\342\\202\\300"},
      {"\xf0\x9f\x8e\xff", "\\360\\237\\216\\377"},
  };
  for (const shown_case &c : cases) {
    SCOPED_TRACE(c.path);
    fake_stderr fake;
    fake.terminal = true;
    EXPECT_TRUE(write_to(fake, "Unable to open file: ", c.path, "\n"));
    EXPECT_EQ(fake.written, "Unable to open file: " + c.shown + "\n");
  }
}

TEST(write_error, on_a_terminal_a_path_of_many_control_bytes_is_escaped_whole) {
  fake_stderr fake;
  fake.terminal = true;
  std::string path;
  std::string shown;
  for (int i = 0; i < 100; ++i) {
    path += "x\x1b";
    shown += "x\\033";
  }
  EXPECT_TRUE(write_to(fake, "Unable to rename file: ", path, "\n"));
  EXPECT_EQ(fake.written, "Unable to rename file: " + shown + "\n");
}

TEST(write_error, short_and_interrupted_writes_are_resumed) {
  for (const bool terminal : {false, true}) {
    for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{22}}) {
      SCOPED_TRACE((terminal ? "terminal, " : "pipe, ") + std::to_string(most));
      fake_stderr fake;
      fake.terminal = terminal;
      fake.most = most;
      fake.interrupts = 2;
      EXPECT_TRUE(write_to(fake, "Unable to open file: ", "tune\x01.sid", "\n"));
      EXPECT_EQ(fake.written, terminal ? "Unable to open file: tune\\001.sid\n"
                                       : "Unable to open file: tune\x01.sid\n");
    }
  }
}

TEST(write_error, gives_up_on_an_error_or_no_progress) {
  fake_stderr failing;
  failing.most = 5;
  failing.fail_after = 2;
  EXPECT_FALSE(write_to(failing, "Unable to open file: ", "tune.sid", "\n"));
  EXPECT_EQ(failing.written, "Unable to ");
  EXPECT_EQ(failing.writes, 3);

  fake_stderr stuck;
  stuck.stuck = true;
  EXPECT_FALSE(write_to(stuck, "Unable to open file: ", "tune.sid", "\n"));
  EXPECT_EQ(stuck.writes, 1);

  // A message of many escapes goes out in several writes: once one fails, no later part follows.
  fake_stderr broken;
  broken.terminal = true;
  broken.fail_after = 0;
  EXPECT_FALSE(write_to(broken, "Unable to open file: ", std::string(100, '\x1b'), "\n"));
  EXPECT_EQ(broken.writes, 1);
  EXPECT_EQ(broken.written, "");
}

} // namespace
