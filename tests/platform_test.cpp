#include "platform.hpp"

#include "rename.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

#ifdef _WIN32
constexpr bool ON_WINDOWS = true; // where a name is characters, not bytes
#else
constexpr bool ON_WINDOWS = false;
#endif

// The third way keeps the reservation open by this descriptor, and undoes it by the identity it
// gives.
TEST(sys, create_new_gives_a_descriptor_of_the_new_file) {
  scoped_temp_dir dir;
  const int fd = sys.create_new("Moonrise.dat");
  ASSERT_GE(fd, 0);
  file_id made{};
  file_id named{};
  EXPECT_EQ(sys.identify_open(fd, &made), 0);
  EXPECT_EQ(sys.identify("Moonrise.dat", &named), 0);
  EXPECT_TRUE(same_id(made, named));
  EXPECT_EQ(sys.close(fd), 0);
  EXPECT_EQ(sys.create_new("Moonrise.dat"), -1);
  EXPECT_EQ(errno, EEXIST);
}

// A path names exactly its own file, never a look-alike's: on Windows no code page comes between.
TEST(sys, a_name_of_any_characters_is_its_own_file) {
  struct name_case {
    std::string name;
    std::string look_alike;
  };
  const name_case cases[] = {
      {"\xce\xa9mega.sid", "Omega.sid"},            // Ωmega
      {"x\xef\xbc\x8fy.sid", "x/y.sid"},            // a fullwidth slash
      {"\xe6\x9b\xb2.sid", "?.sid"},                // a kanji
      {"\xf0\x9f\x8e\xb5.sid", "\xef\xbf\xbd.sid"}, // beyond the first plane
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name);
    scoped_temp_dir dir;
    const int fd = sys.create_new(c.name.c_str());
    ASSERT_GE(fd, 0);
    sys.close(fd);
    file_id id{};
    EXPECT_EQ(sys.identify(c.name.c_str(), &id), 0);
    EXPECT_EQ(sys.identify(c.look_alike.c_str(), &id), -1);
    EXPECT_EQ(rename_no_replace(c.name.c_str(), "Moonrise.dat").outcome, RENAME_DONE);
    EXPECT_EQ(sys.identify(c.name.c_str(), &id), -1);
    EXPECT_EQ(sys.identify("Moonrise.dat", &id), 0);
  }
}

// Bytes that are no WTF-8 name no Windows file: they are refused, not guessed at.
TEST(sys, bytes_that_name_no_file_are_refused) {
  scoped_temp_dir dir;
  const int fd = sys.create_new("caf\xe9.dat");
  if (ON_WINDOWS) {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EILSEQ);
  } else {
    EXPECT_GE(fd, 0);
    sys.close(fd);
  }
}

// The busy retry waits in pauses: each must last its hundredth of a second, or a share that learns
// of a close late is given too little time to catch up. Load only lengthens a pause, so only the
// least that ten last together is checked, as a Windows sleep follows the ticks of its clock.
TEST(sys, a_pause_lasts_a_hundredth_of_a_second) {
  using clock = std::chrono::steady_clock;
  const clock::time_point start = clock::now();
  for (int i = 0; i < 10; ++i) {
    sys.pause();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
  EXPECT_GE(ms.count(), 100);
}

} // namespace
