#include "psid_probe.hpp"

#include "fake_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::string_literals;

namespace {

/// The bytes of a PSID file whose 32-byte title field holds `field`, padded with zero bytes, and
/// then more header bytes that are never zero, so that reading past the field shows.
std::string psid(const std::string &field) {
  std::string bytes = "PSID"s + std::string(18, '\x01') + field;
  bytes.resize(std::max<std::size_t>(bytes.size(), 54), '\0');
  return bytes + std::string(70, 'x');
}

std::string title_of(const probe_result &r) {
  return {r.title, r.title_size};
}

struct probe_case {
  const char *what;
  std::string bytes;
  probe_outcome outcome;
  std::string title;
};

const probe_case CASES[] = {
    {"empty file", "", PROBE_NOT_PSID, ""},
    {"three bytes of the signature", "PSI", PROBE_NOT_PSID, ""},
    {"RSID signature", "RSID"s + psid("Moonrise").substr(4), PROBE_NOT_PSID, ""},
    {"lower-case signature", "psid"s + psid("Moonrise").substr(4), PROBE_NOT_PSID, ""},
    {"fourth byte of the signature wrong", "PSId"s + psid("Moonrise").substr(4), PROBE_NOT_PSID,
     ""},
    {"signature only", "PSID", PROBE_TITLE_FOUND, ""},
    {"22 bytes", "PSID"s + std::string(18, '\x01'), PROBE_TITLE_FOUND, ""},
    {"file ends inside the title", "PSID"s + std::string(18, '\x01') + "Moon", PROBE_TITLE_FOUND,
     "Moon"},
    {"plain title", psid("Moonrise"), PROBE_TITLE_FOUND, "Moonrise"},
    {"blanks kept", psid(" Moon rise "), PROBE_TITLE_FOUND, " Moon rise "},
    {"placeholder", psid("???"), PROBE_TITLE_PLACEHOLDER, "???"},
    {"placeholder at the end of the file", "PSID"s + std::string(18, '\x01') + "???",
     PROBE_TITLE_PLACEHOLDER, "???"},
    {"placeholder and a blank", psid("??? "), PROBE_TITLE_FOUND, "??? "},
    {"placeholder and a letter", psid("???a"), PROBE_TITLE_FOUND, "???a"},
    {"placeholder and a newline", psid("???\n"), PROBE_TITLE_FOUND, "???\n"},
    {"32 letters", psid(std::string(32, 'M')), PROBE_TITLE_FOUND, std::string(24, 'M')},
    {"24 letters then the end", "PSID"s + std::string(18, '\x01') + std::string(24, 'M'),
     PROBE_TITLE_FOUND, std::string(24, 'M')},
    {"newline ends the title", psid("ab\ncdef"), PROBE_TITLE_FOUND, "ab\n"},
    {"newline as the 24th byte", psid(std::string(23, 'a') + "\nbc"), PROBE_TITLE_FOUND,
     std::string(23, 'a') + "\n"},
    {"zero byte before a newline", psid("ab\0\ncd"s), PROBE_TITLE_FOUND, "ab"},
    {"zero byte first", psid("\0abc"s), PROBE_TITLE_FOUND, ""},
    {"high bytes unchanged", psid("\x80\xff\xc3\xa9"), PROBE_TITLE_FOUND, "\x80\xff\xc3\xa9"},
    {"separator left to the caller", psid("AC/DC"), PROBE_TITLE_FOUND, "AC/DC"},
};

// Every case must give the same answer however the file hands out its bytes.
TEST(probe, header_cases_for_every_read_size) {
  for (const probe_case &c : CASES) {
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                    std::size_t{5}, std::size_t{23}}) {
      fake_file file{c.bytes};
      if (chunk != SIZE_MAX) {
        file.chunks = {chunk};
      }
      const probe_result r = probe_fake(file);
      SCOPED_TRACE(std::string(c.what) + ", reads of at most " + std::to_string(chunk));
      EXPECT_EQ(r.outcome, c.outcome);
      if (c.outcome != PROBE_NOT_PSID) {
        EXPECT_EQ(title_of(r), c.title);
        EXPECT_EQ(r.title[r.title_size], '\0');
      }
      EXPECT_EQ(file.opens, 1);
      EXPECT_EQ(file.closes, 1);
    }
  }
}

// A read that fails is a file that cannot be read, wherever it fails before the header is in;
// only the end of the file, a file that cannot be positioned and nothing ready end it early.
TEST(probe, read_faults) {
  struct fault_case {
    const char *what;
    std::string field; ///< the title field of the file
    long long fail_at;
    int fail_errno;
    probe_outcome outcome;
    std::string title;
  };
  const fault_case faults[] = {
      {"error at the first read", "Moonrise", 0, EIO, PROBE_OPEN_FAILED, ""},
      {"error inside the signature", "Moonrise", 2, EIO, PROBE_OPEN_FAILED, ""},
      {"a directory", "Moonrise", 0, EISDIR, PROBE_OPEN_FAILED, ""},
      {"error at the title", "Moonrise", 22, EIO, PROBE_OPEN_FAILED, ""},
      {"error inside the title", "Moonrise", 26, EIO, PROBE_OPEN_FAILED, ""},
      {"error at the title's 24th byte", std::string(32, 'M'), 45, EIO, PROBE_OPEN_FAILED, ""},
      {"error just past the title", std::string(32, 'M'), 46, EIO, PROBE_TITLE_FOUND,
       std::string(24, 'M')},
      {"error past a newline", "Moo\nrise", 26, EIO, PROBE_TITLE_FOUND, "Moo\n"},
      {"error past a newline inside one read", "Mo\nrise", 26, EIO, PROBE_TITLE_FOUND, "Mo\n"},
      {"error at a newline", "Moo\nrise", 25, EIO, PROBE_OPEN_FAILED, ""},
      {"nothing ready for the signature", "Moonrise", 0, EAGAIN, PROBE_NOT_PSID, ""},
      {"nothing ready for the title", "Moonrise", 26, EAGAIN, PROBE_TITLE_FOUND, "Moon"},
  };
  for (const fault_case &c : faults) {
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      fake_file file{psid(c.field)};
      if (chunk != SIZE_MAX) {
        file.chunks = {chunk};
      }
      file.fail_at = c.fail_at;
      file.fail_errno = c.fail_errno;
      const probe_result r = probe_fake(file);
      SCOPED_TRACE(std::string(c.what) + ", reads of at most " + std::to_string(chunk));
      EXPECT_EQ(r.outcome, c.outcome);
      EXPECT_EQ(title_of(r), c.title);
      EXPECT_EQ(file.closes, 1);
    }
  }
}

TEST(probe, interrupted_reads_are_retried) {
  fake_file file{psid("Moonrise")};
  file.interrupts = 3;
  file.chunks = {2};
  const probe_result r = probe_fake(file);
  EXPECT_EQ(r.outcome, PROBE_TITLE_FOUND);
  EXPECT_EQ(title_of(r), "Moonrise");
}

TEST(probe, file_that_cannot_be_positioned_has_the_empty_title) {
  fake_file file{psid("Moonrise")};
  file.seekable = false;
  const probe_result r = probe_fake(file);
  EXPECT_EQ(r.outcome, PROBE_TITLE_FOUND);
  EXPECT_EQ(title_of(r), "");
}

TEST(probe, open_failure_touches_nothing_else) {
  sys_restorer restore;
  sys.open_read = [](const char *) {
    errno = ENOENT;
    return -1;
  };
  static int closes = 0;
  sys.close = [](int) { return ++closes, 0; };
  EXPECT_EQ(probe_psid_title("missing.sid").outcome, PROBE_OPEN_FAILED);
  EXPECT_EQ(closes, 0);
}

// The real system calls, on real files.
TEST(probe, real_files) {
  scoped_temp_dir dir;
  write_file("tune.sid", psid("Moonrise"));
  std::filesystem::create_directory("folder");

  const probe_result tune = probe_psid_title("tune.sid");
  EXPECT_EQ(tune.outcome, PROBE_TITLE_FOUND);
  EXPECT_EQ(title_of(tune), "Moonrise");
  EXPECT_EQ(probe_psid_title("missing.sid").outcome, PROBE_OPEN_FAILED);
  EXPECT_EQ(probe_psid_title("").outcome, PROBE_OPEN_FAILED);
  EXPECT_EQ(probe_psid_title("folder").outcome, PROBE_OPEN_FAILED);
  EXPECT_EQ(read_file("tune.sid"), psid("Moonrise"));
}

#ifndef _WIN32
TEST(probe, fifo_without_a_writer_does_not_hang) {
  scoped_temp_dir dir;
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  EXPECT_EQ(probe_psid_title("fifo").outcome, PROBE_NOT_PSID);
}
#endif

} // namespace
