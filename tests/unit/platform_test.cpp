#include "platform.hpp"

#include "rename.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <cstring>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h> // posix_openpt
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr bool ON_WINDOWS = true; // where a name is characters, not bytes
#else
constexpr bool ON_WINDOWS = false;
#endif

// A Linux build that takes Linux's own calls holds a file by O_PATH; other builds have no hold.
#if defined(__linux__) && PSIDMV_GETDENTS
constexpr bool HOLDS = true;
#else
constexpr bool HOLDS = false;
#endif

namespace fs = std::filesystem;

/// @returns true if only the owner of `path` may read and write it, and none may execute it.
bool owners_alone(const char *path) {
  return fs::status(path).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
}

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
  EXPECT_TRUE(ON_WINDOWS || owners_alone("Moonrise.dat")); // Windows: the directory's permissions
  EXPECT_EQ(sys.create_new("Moonrise.dat"), -1);
  EXPECT_EQ(errno, EEXIST);
}

// The third way's reservation where the system can: a new empty file that only its owner may read
// and write, made without an open, and held without one, by a descriptor that gives its identity
// (on Linux, where the build takes Linux's own calls).
TEST(sys, make_new_makes_an_empty_file_that_hold_identifies) {
  scoped_temp_dir dir;
  if (ON_WINDOWS) {
    EXPECT_EQ(sys.make_new("Moonrise.dat"), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(sys.hold("."), -1);
    EXPECT_EQ(errno, ENOSYS);
    return;
  }
  ASSERT_EQ(sys.make_new("Moonrise.dat"), 0);
  EXPECT_EQ(read_file("Moonrise.dat"), "");
  EXPECT_TRUE(owners_alone("Moonrise.dat"));
  EXPECT_EQ(sys.make_new("Moonrise.dat"), -1);
  EXPECT_EQ(errno, EEXIST);
  fs::create_symlink("nowhere", "dangling");
  EXPECT_EQ(sys.make_new("dangling"), -1);
  EXPECT_EQ(errno, EEXIST);
  const int fd = sys.hold("Moonrise.dat");
  if (!HOLDS) {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENOSYS); // no such descriptor here
    return;
  }
  ASSERT_GE(fd, 0) << errno;
  file_id held{};
  file_id named{};
  EXPECT_EQ(sys.identify_open(fd, &held), 0);
  EXPECT_EQ(sys.identify("Moonrise.dat", &named), 0);
  EXPECT_TRUE(same_id(held, named));
  char byte = 0;
  EXPECT_EQ(sys.read(fd, &byte, 1), -1); // it holds the entry, and opens nothing to read
  EXPECT_EQ(sys.close(fd), 0);
  const int link = sys.hold("dangling"); // the link itself, not followed
  EXPECT_GE(link, 0);
  sys.close(link);
}

// The third way reads the tune through this before renaming it: a file that exists, whole, which
// it neither creates nor truncates, nor follows as a symbolic link; and asks whether the
// reservation may be written where the tune may not.
TEST(sys, open_read_write_opens_an_existing_file_as_it_is) {
  scoped_temp_dir dir;
  if (ON_WINDOWS) {
    EXPECT_EQ(sys.open_read_write("tune.sid"), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(sys.may_write("tune.sid"), -1);
    EXPECT_EQ(errno, ENOSYS);
    return;
  }
  EXPECT_EQ(sys.open_read_write("tune.sid"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists("tune.sid"));
  write_file("tune.sid", "tune");
  const int fd = sys.open_read_write("tune.sid");
  ASSERT_GE(fd, 0);
  char bytes[8] = {};
  EXPECT_EQ(sys.read(fd, bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes, 4), "tune");
  EXPECT_EQ(sys.close(fd), 0);
  EXPECT_EQ(read_file("tune.sid"), "tune");
  std::filesystem::create_symlink("tune.sid", "link.sid");
  EXPECT_EQ(sys.open_read_write("link.sid"), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(sys.may_write("tune.sid"), 0);
  EXPECT_EQ(sys.may_write("missing.sid"), -1);
  EXPECT_EQ(errno, ENOENT);
}

#ifndef _WIN32
/// The opens of an existing file, each as the table names it.
struct an_open {
  const char *what;
  int (*open)(const char *path);
};
const an_open OPENS[] = {
    {"open_read", [](const char *path) { return sys.open_read(path); }},
    {"open_read_write", [](const char *path) { return sys.open_read_write(path); }}};

/// @returns 1 if `open`, made of a terminal by a process that has none, made it the process's
/// controlling terminal, 0 if not, -1 if the process did not live to tell (qemu's emulation of
/// 32-bit ARM kills such a child with SIGSEGV). The process is a child of a session of its own.
int makes_the_controlling_terminal(int (*open)(const char *path)) {
  const pid_t child = fork();
  if (child == 0) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    const char *name =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    if (setsid() < 0 || name == nullptr || open(name) < 0) {
      _exit(2);
    }
    _exit(::open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0 ? 1 : 0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (!WIFEXITED(status)) {
    return -1;
  }
  EXPECT_NE(WEXITSTATUS(status), 2) << "no terminal to open";
  return WEXITSTATUS(status) == 1 ? 1 : 0;
}

// Both opens of the tune never block on a FIFO, a terminal or a device (O_NONBLOCK), never make
// a terminal the controlling one (O_NOCTTY), and do not leak into other programs (O_CLOEXEC).
TEST(sys, opens_neither_block_nor_take_a_terminal_nor_leak) {
  scoped_temp_dir dir;
  write_file("tune.sid", "tune");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal >= 0) {
    close(terminal);
  }
  bool told = terminal >= 0;
  for (const an_open &o : OPENS) {
    SCOPED_TRACE(o.what);
    const int fd = o.open("tune.sid");
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(sys.close(fd), 0);
    if (told) {
      const int made = makes_the_controlling_terminal(o.open);
      EXPECT_NE(made, 1);
      told = made == 0;
    }
  }
  if (!told) {
    GTEST_SKIP() << "no pseudo-terminal here, or no child that lives to open one (an emulator): "
                    "O_NOCTTY is checked on the native build";
  }
}
#endif

// A share is given a hundredth of a second to catch up.
// What a volume is, read off the kernel's own: /proc is "proc" (cut to the room given), kept on
// no device and served by no FUSE server; the volume of the tests' folder has a type too.
TEST(sys, volume_kind_of_the_kernels_own) {
#if !defined(__linux__) || PSIDMV_POSIX_ONLY
  GTEST_SKIP() << "the volume's kind is told on Linux alone, by calls of its own";
#else
  file_id proc{};
  ASSERT_EQ(sys.identify("/proc/self/stat", &proc), 0);
  char type[32] = "x";
  EXPECT_EQ(sys.volume_type(&proc, type, sizeof type), 0);
  EXPECT_STREQ(type, "proc");
  EXPECT_EQ(sys.volume_type(&proc, type, 3), 0);
  EXPECT_STREQ(type, "pr");
  EXPECT_EQ(sys.on_device(&proc), 0);
  const int fd = sys.open_read("/proc/self/stat");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sys.on_fuse(fd), 0);
  sys.close(fd);
  const scoped_temp_dir dir;
  file_id here{};
  ASSERT_EQ(sys.identify(".", &here), 0);
  EXPECT_EQ(sys.volume_type(&here, type, sizeof type), 0);
  EXPECT_NE(type[0], '\0');
  const file_id none{~0ull, 0, 0};
  EXPECT_EQ(sys.volume_type(&none, type, sizeof type), -1);
#endif
}

TEST(sys, pause_lasts_a_hundredth_of_a_second) {
  const auto start = std::chrono::steady_clock::now();
  sys.pause();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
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

#ifdef _WIN32
// A file's identity is FILE_ID_INFO's: the volume's 64-bit serial and the 128-bit id, which alone
// is unique on ReFS; only a volume that gives none falls back to the 32-bit serial and the
// 64-bit index. Wine gives the same for both (the index as the id's low half, the 32-bit serial),
// so under wine this shows only that the identity is FILE_ID_INFO's; a run on Windows, whose
// NTFS serial has 64 bits and whose ReFS ids 128, tells the two apart.
TEST(sys, windows_identity_is_file_id_info) {
  scoped_temp_dir dir;
  const int fd = sys.create_new("Moonrise.dat");
  ASSERT_GE(fd, 0);
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION index{};
  ASSERT_NE(GetFileInformationByHandle(h, &index), 0);
  const file_id fallback{
      index.dwVolumeSerialNumber,
      (static_cast<unsigned long long>(index.nFileIndexHigh) << 32U) | index.nFileIndexLow, 0};
  FILE_ID_INFO full{};
  file_id want = fallback;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full) != 0) {
    std::memcpy(&want.inode, full.FileId.Identifier, sizeof want.inode);
    std::memcpy(&want.inode_high, full.FileId.Identifier + sizeof want.inode,
                sizeof want.inode_high);
    want.device = full.VolumeSerialNumber;
  }
  file_id open{};
  file_id named{};
  file_id pair_a{};
  file_id pair_b{};
  EXPECT_EQ(sys.identify_open(fd, &open), 0);
  EXPECT_EQ(sys.close(fd), 0);
  EXPECT_EQ(sys.identify("Moonrise.dat", &named), 0);
  EXPECT_EQ(sys.identify_pair("Moonrise.dat", "Moonrise.dat", &pair_a, &pair_b), 0);
  for (const file_id &got : {open, named, pair_a, pair_b}) {
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.inode, want.inode);
    EXPECT_EQ(got.inode_high, want.inode_high);
  }
  // The index is the id's low half wherever the volume's ids fit in 64 bits (NTFS, wine).
  if (want.inode_high == 0) {
    EXPECT_EQ(want.inode, fallback.inode);
  }
}

// A current directory set in the extended form is the directory named, whose name may end in a
// dot: "tune.sid" there is the file in "Jr.", not the one in its sibling "Jr". (Wine reports such
// a directory without the prefix, "...\Jr.", and its own reading of "tune.sid" drops the dot.)
TEST(sys, windows_current_directory_is_used_as_it_is) {
  scoped_temp_dir dir;
  const std::string here = "\\\\?\\" + dir.path().string();
  const std::wstring dotted = L"\\\\?\\" + dir.path().wstring() + L"\\Jr.";
  ASSERT_NE(CreateDirectoryW(dotted.c_str(), nullptr), 0);
  ASSERT_NE(CreateDirectoryW(L"Jr", nullptr), 0);
  const int own = sys.create_new((here + "\\Jr.\\tune.sid").c_str());
  const int sibling = sys.create_new("Jr\\tune.sid");
  ASSERT_GE(own, 0);
  ASSERT_GE(sibling, 0);
  file_id want{};
  EXPECT_EQ(sys.identify_open(own, &want), 0);
  sys.close(own);
  sys.close(sibling);
  ASSERT_NE(SetCurrentDirectoryW(dotted.c_str()), 0);
  file_id got{};
  EXPECT_EQ(sys.identify("tune.sid", &got), 0);
  EXPECT_TRUE(same_id(got, want));
  EXPECT_EQ(rename_no_replace("tune.sid", "Moonrise.dat").outcome, RENAME_DONE);
  EXPECT_EQ(sys.identify((here + "\\Jr.\\Moonrise.dat").c_str(), &got), 0);
  EXPECT_TRUE(same_id(got, want));
  EXPECT_TRUE(exists(dir.path().string() + "\\Jr\\tune.sid"));
  SetCurrentDirectoryW(dir.path().wstring().c_str());
  DeleteFileW((dotted + L"\\Moonrise.dat").c_str());
  DeleteFileW((dotted + L"\\tune.sid").c_str());
  RemoveDirectoryW(dotted.c_str());
}
#endif

} // namespace
