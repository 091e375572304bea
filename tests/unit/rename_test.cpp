#include "rename.hpp"

#include "fake_platform.hpp"
#include "platform.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool ON_WINDOWS = true; // where symbolic links are not as POSIX has them
#else
constexpr bool ON_WINDOWS = false;
#endif

// A share as smbnetfs gives it, which learns of each close of the reservation late, only by the
// next pause: while a descriptor that opened it is open, and after its close until a pause, a
// rename over it or its removal fails with EBUSY (a hold, which opens nothing, does not count).
// `share_busy_renames` and `share_busy_removals` more calls find it busy besides, each calling
// `on_busy` if set. Once it knows it closed, a rename over it fails with `closed_rename_errno`
// (0 passes it on). Where `share_makes_by_opening`, mknod is refused with EPERM, as where a file
// is made only by an open. Where `share_loses`, it is fusefat on a full volume, run threaded: a
// rename over the reservation while it counts it open takes the tune's entry away and fails.
std::set<int> share_open_fds;
bool share_closed_late = false;
int share_busy_renames = 0;
int share_busy_removals = 0;
int closed_rename_errno = 0;
bool share_makes_by_opening = false;
bool share_loses = false;
int share_renames = 0; ///< renames over the reservation
int pauses = 0;
void (*on_busy)() = nullptr;

/// The name that the share's reservation gets.
const char *share_name = "Moonrise.dat";

bool is_share_name(const char *path) {
  return std::string(path) == share_name;
}

/// @returns true if the share counts the reservation open.
bool counted_open() {
  return !share_open_fds.empty() || share_closed_late;
}

/// @returns true, and sets errno, if a call on the reservation finds it busy.
bool busy(int &more) {
  if (!counted_open() && more <= 0) {
    return false;
  }
  more -= counted_open() ? 0 : 1;
  errno = EBUSY;
  if (on_busy != nullptr) {
    on_busy();
  }
  return true;
}

/// Leaves only the third way, on a share.
void like_a_share(int closed_error = 0, bool by_opening = false, bool loses = false) {
  without_noreplace(EINVAL, EPERM);
  share_open_fds.clear();
  share_closed_late = false;
  share_busy_renames = 0;
  share_busy_removals = 0;
  closed_rename_errno = closed_error;
  share_makes_by_opening = by_opening;
  share_loses = loses;
  share_renames = 0;
  pauses = 0;
  on_busy = nullptr;
  sys.make_new = [](const char *path) {
    if (share_makes_by_opening) {
      errno = EPERM;
      return -1;
    }
    const int made = REAL.make_new(path);
    reservations += made == 0 ? 1 : 0;
    return made;
  };
  sys.create_new = [](const char *path) {
    const int fd = REAL.create_new(path);
    if (fd >= 0) {
      ++reservations;
      share_open_fds.insert(fd);
    }
    return fd;
  };
  sys.open_read = [](const char *path) {
    const int fd = REAL.open_read(path);
    if (fd >= 0 && is_share_name(path)) {
      share_open_fds.insert(fd);
    }
    return fd;
  };
  sys.close = [](int fd) {
    if (share_open_fds.erase(fd) != 0) {
      share_closed_late = true;
    }
    return REAL.close(fd);
  };
  sys.pause = [] {
    ++pauses;
    share_closed_late = false;
  };
  sys.rename = [](const char *from, const char *to) {
    if (!is_share_name(to)) {
      return REAL.rename(from, to);
    }
    ++share_renames;
    if (share_loses && counted_open()) {
      fs::remove(from);
      errno = ENOENT;
      return -1;
    }
    if (busy(share_busy_renames)) {
      return -1;
    }
    if (closed_rename_errno != 0) {
      errno = closed_rename_errno;
      return -1;
    }
    return REAL.rename(from, to);
  };
  sys.unlink = [](const char *path) {
    if (is_share_name(path) && busy(share_busy_removals)) {
      return -1;
    }
    return REAL.unlink(path);
  };
}

/// The ways a test may leave the rename: all, from the second on, or only the third.
struct ways {
  const char *what;
  int rename_error;
  int link_error;
  bool share = false; ///< the third way on a share, as like_a_share makes it
};
const ways EVERY_WAY[] = {
    {"atomic rename", 0, 0},
    {"link, after EINVAL", EINVAL, 0},
    {"link, after ENOSYS", ENOSYS, 0},
    {"link, after EOPNOTSUPP", EOPNOTSUPP, 0},
    {"reservation, after EPERM", EINVAL, EPERM},
    {"reservation on a share", EINVAL, EPERM, true},
    {"reservation by an open", EINVAL, ENOENT}, // as archivemount answers the link
    {"reservation, after EIO", EINVAL, EIO},    // as rclone answers the link
};

/// @returns false for a way that this platform never takes: Windows' move never replaces, so
/// it never comes to the third way.
bool taken_here(const ways &w) {
  return !ON_WINDOWS || w.link_error == 0;
}

void leave(const ways &w) {
  if (w.share) {
    like_a_share();
  } else if (w.rename_error != 0) {
    without_noreplace(w.rename_error, w.link_error);
  }
}

TEST(rename_no_replace, renames_a_file) {
  scoped_temp_dir dir;
  const rename_result r = rename_a_tune();
  EXPECT_EQ(r.outcome, RENAME_DONE);
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(exists("tune.sid"));
  EXPECT_EQ(read_file("Moonrise.dat"), "tune");
}

TEST(rename_no_replace, moves_from_a_subdirectory_into_the_current_one) {
  scoped_temp_dir dir;
  fs::create_directory("sub");
  write_file("sub/tune.sid", "tune");
  EXPECT_EQ(rename_no_replace("sub/tune.sid", "Moonrise.dat").outcome, RENAME_DONE);
  EXPECT_FALSE(exists("sub/tune.sid"));
  EXPECT_EQ(read_file("Moonrise.dat"), "tune");
}

/// Makes an entry `Moonrise.dat` of the kind named.
void make_target(const std::string &kind) {
  if (kind == "file") {
    write_file("Moonrise.dat", "other");
  } else if (kind == "directory") {
    fs::create_directory("Moonrise.dat");
  } else if (kind == "symlink") {
    write_file("other", "other");
    fs::create_symlink("other", "Moonrise.dat");
  } else if (kind == "dangling symlink") {
    fs::create_symlink("nowhere", "Moonrise.dat");
  } else if (kind == "symlink to the source") {
    fs::create_symlink("tune.sid", "Moonrise.dat");
  }
}

// Whatever the existing entry is, it stays, and so does the source; with and without the
// kernel's atomic no-replace rename.
TEST(rename_no_replace, never_replaces_an_existing_entry) {
  for (const ways &w : EVERY_WAY) {
    for (const std::string kind :
         {"file", "directory", "symlink", "dangling symlink", "symlink to the source"}) {
      SCOPED_TRACE(kind + ", " + w.what);
      if (!taken_here(w) || (ON_WINDOWS && kind.find("symlink") != std::string::npos)) {
        continue;
      }
      const case_scope scope;
      leave(w);
      write_file("tune.sid", "tune");
      make_target(kind);
      const std::string before = describe("Moonrise.dat");

      const rename_result r = rename_no_replace("tune.sid", "Moonrise.dat");
      expect_refused(r, EEXIST);
      EXPECT_EQ(read_file("tune.sid"), "tune");
      EXPECT_EQ(describe("Moonrise.dat"), before);
    }
  }
}

/// Calls `check` once for each of EVERY_WAY that this platform takes, in a fresh directory (see
/// case_scope) where the rename is left that way.
void on_every_way(void (*check)(const ways &w)) {
  for (const ways &w : EVERY_WAY) {
    SCOPED_TRACE(w.what);
    if (!taken_here(w)) {
      continue;
    }
    const case_scope scope;
    leave(w);
    check(w);
  }
}

TEST(rename_no_replace, file_already_named_so_is_left_alone) {
  on_every_way([](const ways &w) {
    // POSIX says that the name is taken; Windows' move may succeed instead, changing nothing.
    const rename_outcome same = ON_WINDOWS && w.rename_error == 0 ? RENAME_DONE : RENAME_SAME_FILE;
    write_file("Moonrise.dat", "tune");
    EXPECT_EQ(rename_no_replace("Moonrise.dat", "Moonrise.dat").outcome, same);
    EXPECT_EQ(rename_no_replace("./Moonrise.dat", "Moonrise.dat").outcome, same);
    fs::create_hard_link("Moonrise.dat", "tune.sid");
    EXPECT_EQ(rename_no_replace("tune.sid", "Moonrise.dat").outcome, same);
    // Both names of the hard link stay.
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_EQ(read_file("Moonrise.dat"), "tune");
    if (!ON_WINDOWS) { // where a name is bytes
      // A title that is no plain text is tried as a file of its own first: its name found taken
      // by the tune itself is the tune's own.
      write_file("caf\xe9.dat", "tune");
      EXPECT_EQ(rename_no_replace("caf\xe9.dat", "caf\xe9.dat").outcome, RENAME_SAME_FILE);
      EXPECT_EQ(read_file("caf\xe9.dat"), "tune");
    }
  });
}

int link_opens = 0; ///< opens for reading of a tune that is a symbolic link

// A symbolic link given as the tune is what is renamed, on every way, and the file it points to
// stays where it is; the third way reads nothing through it (ELOOP), so that a link whose target
// is gone is renamed too.
TEST(rename_no_replace, renames_a_symbolic_link_itself) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "no POSIX symbolic links on Windows";
  }
  on_every_way([](const ways &) {
    link_opens = 0;
    sys.open_read = [](const char *path) {
      link_opens += std::string(path).find(".sid") != std::string::npos ? 1 : 0;
      return REAL.open_read(path);
    };
    write_file("real.sid", "tune");
    fs::create_symlink("real.sid", "link.sid");
    EXPECT_EQ(rename_no_replace("link.sid", "Moonrise.dat").outcome, RENAME_DONE);
    EXPECT_FALSE(exists("link.sid"));
    EXPECT_EQ(describe("Moonrise.dat"), "symlink to real.sid");
    EXPECT_EQ(describe("real.sid"), "file tune");
    fs::create_symlink("gone.sid", "dangling.sid");
    EXPECT_EQ(rename_no_replace("dangling.sid", "Gone.dat").outcome, RENAME_DONE);
    EXPECT_FALSE(exists("dangling.sid"));
    EXPECT_EQ(describe("Gone.dat"), "symlink to gone.sid");
    EXPECT_EQ(link_opens, 0);
  });
}

TEST(rename_no_replace, refuses_another_volume) {
  scoped_temp_dir dir;
  file_id here{};
  file_id shm{};
  ASSERT_EQ(sys.identify(".", &here), 0);
  if (sys.identify("/dev/shm", &shm) != 0 || shm.device == here.device) {
    GTEST_SKIP() << "/dev/shm is missing or on the same volume as " << dir.path();
  }
  const std::string source = "/dev/shm/" + dir.path().filename().string();
  write_file(source, "tune");
  const rename_result r = rename_no_replace(source.c_str(), "Moonrise.dat");
  expect_refused(r, EXDEV);
  EXPECT_EQ(read_file(source), "tune");
  EXPECT_FALSE(exists("Moonrise.dat"));
  fs::remove(source);
}

TEST(rename_no_replace, falls_back_to_link_where_the_kernel_lacks_the_flag) {
  for (const int missing : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(missing);
    const case_scope scope;
    without_noreplace(missing);
    expect_renamed(rename_a_tune());
    EXPECT_EQ(links, 1);
  }
}

/// A step of the later ways that fails with `error`, after which the rename either goes on to a
/// reservation (`goes_on`) or is refused.
struct step_error {
  int error;
  bool goes_on;
};

/// Renames the tune once for each of `cases`, in a fresh directory, after `fail_step` has set the
/// step up to fail with the case's error: done through one reservation where the case goes on,
/// else refused with that error, nothing reserved and nothing changed. Skips the test where the
/// platform never comes to the third way (a test's last call, so that nothing follows the skip).
void rename_after_each(std::initializer_list<step_error> cases, void (*fail_step)(int error)) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  for (const step_error c : cases) {
    SCOPED_TRACE(c.error);
    const case_scope scope;
    fail_step(c.error);
    const rename_result r = rename_a_tune();
    EXPECT_EQ(reservations, c.goes_on ? 1 : 0);
    if (c.goes_on) {
      expect_renamed(r);
    } else {
      expect_untouched(r, c.error);
    }
  }
}

// A link that fails for what the file system can do about links leads to the third way, while
// the tune is there; one that rules the rename out is final.
TEST(rename_no_replace, link_errors_decide_the_third_way) {
  // EIO as rclone's mount answers, ENOENT as archivemount does although the tune exists, EACCES
  // as sshfs does where the remote has no hard links.
  rename_after_each({{EPERM, true},
                     {EOPNOTSUPP, true},
                     {ENOSYS, true},
                     {EIO, true},
                     {ENOENT, true},
                     {EINVAL, true},
                     {EACCES, true},
                     {EEXIST, false},
                     {ENAMETOOLONG, false},
                     {EXDEV, false},
                     {EROFS, false},
                     {ENOSPC, false},
                     {EMLINK, false},
                     {EILSEQ, false}},
                    [](int error) { without_noreplace(EINVAL, error); });
}

// A link that says ENOENT because the tune is gone is the answer: nothing is reserved.
TEST(rename_no_replace, link_to_a_vanished_tune_is_final) {
  const case_scope scope;
  without_noreplace(EINVAL);
  sys.link = [](const char *from, const char *) {
    fs::remove(from);
    errno = ENOENT;
    return -1;
  };
  const rename_result r = rename_a_tune();
  expect_refused(r, ENOENT);
  EXPECT_EQ(reservations, 0);
  EXPECT_FALSE(exists("Moonrise.dat"));
}

std::set<int> held; ///< descriptors that hold the reservation

/// Closes `fd`, which then holds nothing.
int close_held(int fd) {
  held.erase(fd);
  return REAL.close(fd);
}

// Whichever step of the third way is refused, the directory is left as it was: the tune keeps
// its name and no reservation stays behind: also on a share, on a full fusefat volume whose
// server counts a file open a moment after its close, on a full exFAT volume that refuses to
// remove a file that is held (ENOSPC), and where the reservation cannot be held.
TEST(rename_no_replace, refused_third_way_leaves_all_as_it_was) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  enum refused {
    RESERVATION,
    RESERVATION_BY_AN_OPEN,
    RENAME,
    RENAME_UNHELD,
    ON_A_SHARE,
    ON_A_SHARE_BY_AN_OPEN,
    ON_A_FULL_FAT_VOLUME,
    ON_A_FULL_EXFAT_VOLUME,
  };
  for (const refused step : {RESERVATION, RESERVATION_BY_AN_OPEN, RENAME, RENAME_UNHELD, ON_A_SHARE,
                             ON_A_SHARE_BY_AN_OPEN, ON_A_FULL_FAT_VOLUME, ON_A_FULL_EXFAT_VOLUME}) {
    SCOPED_TRACE(step);
    const case_scope scope;
    without_noreplace(EINVAL, EPERM);
    switch (step) {
    case RESERVATION: // a folder that forbids it: mknod says so too
      sys.make_new = fail<EACCES>;
      break;
    case RESERVATION_BY_AN_OPEN:
      sys.make_new = fail<EPERM>;
      sys.create_new = fail<EACCES>;
      break;
    case RENAME_UNHELD:
      sys.hold = fail<ENOSYS>;
      [[fallthrough]];
    case RENAME:
      sys.rename = fail<EACCES>;
      break;
    case ON_A_SHARE:
      like_a_share(EACCES);
      break;
    case ON_A_SHARE_BY_AN_OPEN:
      like_a_share(EACCES, true);
      break;
    case ON_A_FULL_FAT_VOLUME:
      like_a_share(EACCES, false, true);
      break;
    case ON_A_FULL_EXFAT_VOLUME:
      held.clear();
      sys.hold = [](const char *path) {
        const int fd = REAL.hold(path);
        if (fd >= 0) {
          held.insert(fd);
        }
        return fd;
      };
      sys.close = close_held;
      sys.unlink = [](const char *path) {
        if (!held.empty()) {
          errno = ENOSPC;
          return -1;
        }
        return REAL.unlink(path);
      };
      sys.rename = fail<EACCES>;
      break;
    }
    expect_untouched(rename_a_tune(), EACCES);
  }
}

int make_errno = 0;

// The reservation is made without an open where the file system can, else by one, which is
// closed at once and a moment given to the server: where mknod is refused for want of support,
// not for the name's sake.
TEST(rename_no_replace, reservation_is_made_by_an_open_only_where_mknod_is_refused) {
  rename_after_each({{EPERM, true},
                     {EINVAL, true},
                     {EOPNOTSUPP, true},
                     {ENOSYS, true},
                     {EACCES, false},
                     {ENOSPC, false},
                     {EIO, false},
                     {EROFS, false}},
                    [](int error) {
                      without_noreplace(EINVAL, EPERM);
                      make_errno = error;
                      sys.make_new = [](const char *) {
                        errno = make_errno;
                        return -1;
                      };
                    });
}

// The reservation is never open when the tune is renamed over it: on fusefat, full and run
// threaded, that would lose the tune, also just after its close, which the server learns of
// late; so a reservation made by an open is renamed over only a moment after its close.
TEST(rename_no_replace, renames_over_a_reservation_that_is_not_open) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  for (const bool by_opening : {false, true}) {
    SCOPED_TRACE(by_opening ? "made by an open" : "made by mknod");
    const case_scope scope;
    like_a_share(0, by_opening, true);
    expect_renamed(rename_a_tune());
    EXPECT_EQ(reservations, 1);
    EXPECT_EQ(share_renames, 1);
  }
}

sys_calls share_calls{}; ///< the share's own calls, for a fake that passes a call on to them

// But archivemount, which answers a link of a tune that exists with ENOENT, keeps the empty
// content of a file that is not open when the tune is renamed over it: there the reservation stays
// open for the rename, which the FUSE library then makes onto a free name. Where the reservation
// is open, a share refuses the rename (EBUSY): it is closed, and the rename made again, also where
// that close fails (the rename is made after it all the same).
TEST(rename_no_replace, renames_over_an_open_reservation_where_the_link_says_enoent) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  struct open_case {
    bool share;
    bool close_fails;
  };
  for (const open_case c : {open_case{false, false}, open_case{true, false}, open_case{false, true},
                            open_case{true, true}}) {
    SCOPED_TRACE(std::string(c.share ? "on a share" : "on archivemount") +
                 (c.close_fails ? ", the close fails" : ""));
    const case_scope scope;
    like_a_share();
    link_errno = ENOENT;
    if (c.close_fails) {
      share_calls = sys;
      sys.close = [](int fd) {
        const bool reservation = share_open_fds.count(fd) != 0;
        const int closed = share_calls.close(fd);
        if (!reservation) {
          return closed;
        }
        errno = EIO;
        return -1;
      };
    }
    if (!c.share) {
      // archivemount: renaming over a file that is not open keeps that file's content.
      sys.rename = [](const char *from, const char *to) {
        if (is_share_name(to) && share_open_fds.empty()) {
          fs::remove(from);
          return 0;
        }
        return REAL.rename(from, to);
      };
    }
    expect_renamed(rename_a_tune());
    EXPECT_EQ(reservations, 1);
  }
}

enum intrusion { NONE, REPLACED, REPLACED_BY_AN_EMPTY_FILE, WRITTEN_INTO };
intrusion intruder = NONE;
file_id intruders_file{};

/// What another process does at the reservation's name, `intruder` says what: writes into it,
/// or puts its own file there whole, by a rename, so that it cannot have the reservation's
/// identity (only an empty one shows that the identity is checked).
void intrude() {
  if (intruder == WRITTEN_INTO) {
    std::ofstream("Moonrise.dat", std::ios::binary | std::ios::app) << "other";
  } else if (intruder != NONE) {
    write_file("theirs", intruder == REPLACED ? "other" : "");
    fs::rename("theirs", "Moonrise.dat");
  }
  if (intruder != NONE) {
    REAL.identify("Moonrise.dat", &intruders_file);
  }
  intruder = NONE;
}

// A share may count the reservation open for a moment after the call that opened it (the check
// that it is empty, or its making by an open) has returned: a rename over it, or its removal,
// that finds it busy is made again a moment after the check, 50 times at the most, and only
// while the name is still the empty file made; a final refusal is not made again.
TEST(rename_no_replace, waits_a_moment_for_a_share_to_learn_of_the_close) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  struct busy_case {
    const char *what;
    bool by_opening;
    int busy_renames;
    int busy_removals;
    int closed_rename_error;
    intrusion at_first_busy;
    rename_outcome outcome;
    int renames;      ///< over the reservation: at the most the first and 50 more
    const char *left; ///< what the new name holds, or null for nothing there
  };
  const busy_case cases[] = {
      {"renamed", false, 3, 0, 0, NONE, RENAME_DONE, 4, "tune"},
      {"renamed, made by an open", true, 3, 0, 0, NONE, RENAME_DONE, 4, "tune"},
      {"renamed at the last try", false, 50, 0, 0, NONE, RENAME_DONE, 51, "tune"},
      {"refused", false, 0, 0, EACCES, NONE, RENAME_REFUSED, 1, nullptr},
      {"refused once busy", false, 1, 0, EACCES, NONE, RENAME_REFUSED, 2, nullptr},
      {"busy, then taken back", false, 1000, 0, 0, NONE, RENAME_REFUSED, 51, nullptr},
      {"busy, made by an open, then taken back", true, 1000, 0, 0, NONE, RENAME_REFUSED, 51,
       nullptr},
      {"busy for good", false, 1000, 1000, 0, NONE, RENAME_REFUSED, 51, ""},
      {"written into", false, 3, 0, 0, WRITTEN_INTO, RENAME_REFUSED, 1, "other"},
      {"replaced by an empty file", false, 3, 0, 0, REPLACED_BY_AN_EMPTY_FILE, RENAME_REFUSED, 1,
       ""},
      {"refused, its removal busy, then replaced by an empty file", true, 0, 3, EACCES,
       REPLACED_BY_AN_EMPTY_FILE, RENAME_REFUSED, 1, ""},
  };
  for (const busy_case &c : cases) {
    SCOPED_TRACE(c.what);
    const case_scope scope;
    like_a_share(c.closed_rename_error, c.by_opening);
    share_busy_renames = c.busy_renames;
    share_busy_removals = c.busy_removals;
    intruder = c.at_first_busy;
    intruders_file = {};
    on_busy = intrude;
    const rename_result r = rename_a_tune();
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == RENAME_REFUSED) {
      EXPECT_EQ(r.error, c.closed_rename_error != 0 ? c.closed_rename_error : EBUSY);
      EXPECT_EQ(read_file("tune.sid"), "tune");
    } else {
      EXPECT_FALSE(exists("tune.sid"));
    }
    EXPECT_EQ(share_renames, c.renames);
    EXPECT_LE(pauses, 102); // bounded, whatever the share says
    if (c.left == nullptr) {
      EXPECT_FALSE(exists("Moonrise.dat"));
    } else {
      EXPECT_EQ(read_file("Moonrise.dat"), c.left);
    }
    if (c.at_first_busy != NONE) {
      file_id now{};
      EXPECT_EQ(REAL.identify("Moonrise.dat", &now), 0);
      EXPECT_TRUE(same_id(now, intruders_file));
    }
  }
}

/// How a test has the third way make its reservation: by mknod, held or (where the system has
/// no such hold) not; by an open, closed at once (where mknod is refused); or by an open kept
/// open (where the link says ENOENT, as on archivemount).
enum making { BY_MKNOD, BY_MKNOD_UNHELD, BY_AN_OPEN, KEPT_OPEN };
const making EVERY_MAKING[] = {BY_MKNOD, BY_MKNOD_UNHELD, BY_AN_OPEN, KEPT_OPEN};

/// Leaves only the third way, on a share (as like_a_share makes it) where `share`, its
/// reservation made as `how` says.
void reserve_by(making how, bool share = false) {
  if (share) {
    like_a_share(0, how == BY_AN_OPEN);
    link_errno = how == KEPT_OPEN ? ENOENT : EPERM;
  } else {
    without_noreplace(EINVAL, how == KEPT_OPEN ? ENOENT : EPERM);
    if (how == BY_AN_OPEN) {
      sys.make_new = fail<EPERM>;
    }
  }
  if (how == BY_MKNOD_UNHELD) {
    sys.hold = fail<ENOSYS>;
  }
}

// Without the reservation's identity a failed rename could not be undone: a reservation whose
// identity cannot be taken is not renamed over, but taken back at once while it is empty (on a
// share too, which counts it open a moment after the check), and the rename refused with the
// identify's own error, whatever the close after it left in errno. What another process wrote into
// it in the meantime is not removed.
TEST(rename_no_replace, reservation_that_cannot_be_identified_is_taken_back_at_once) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  for (const bool share : {false, true}) {
    for (const making how : EVERY_MAKING) {
      for (const intrusion at_identify : {NONE, WRITTEN_INTO}) {
        SCOPED_TRACE(std::string(share ? "on a share, " : "") + std::to_string(how) + ", " +
                     std::to_string(at_identify));
        const case_scope scope;
        reserve_by(how, share);
        intruder = at_identify;
        sys.identify_open = [](int, file_id *) {
          intrude();
          errno = EOVERFLOW;
          return -1;
        };
        sys.identify = [](const char *path, file_id *id) { // where it is not held
          if (!is_share_name(path)) {
            return REAL.identify(path, id);
          }
          intrude();
          errno = EOVERFLOW;
          return -1;
        };
        // A close that succeeds may change errno all the same.
        share_calls = sys;
        sys.close = [](int fd) {
          const int closed = share_calls.close(fd);
          errno = EBADF;
          return closed;
        };
        const rename_result r = rename_a_tune();
        expect_refused(r, EOVERFLOW);
        EXPECT_EQ(reservations, 1);
        EXPECT_EQ(read_file("tune.sid"), "tune");
        if (at_identify == NONE) {
          EXPECT_FALSE(exists("Moonrise.dat"));
        } else {
          EXPECT_EQ(read_file("Moonrise.dat"), "other");
        }
      }
    }
  }
}

// A file that another process put at the reserved name before the undo, or the reservation once
// another process wrote into it, is not ours to remove: the undo removes the reservation only
// while the name has the identity it had when it was made and it is still empty, whether it is
// held then or not. Only an empty file of the other process's shows the identity checked.
TEST(rename_no_replace, undo_spares_a_reservation_that_is_no_longer_the_empty_file_made) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  for (const making made : EVERY_MAKING) {
    for (const intrusion how : {REPLACED, REPLACED_BY_AN_EMPTY_FILE, WRITTEN_INTO}) {
      SCOPED_TRACE(std::to_string(made) + ", " + std::to_string(how));
      const case_scope scope;
      reserve_by(made);
      // The other process acts at the rename, which the undo follows.
      intruder = how;
      sys.rename = [](const char *, const char *) {
        intrude();
        errno = EACCES;
        return -1;
      };
      EXPECT_EQ(rename_a_tune().outcome, RENAME_REFUSED);
      EXPECT_EQ(read_file("tune.sid"), "tune");
      EXPECT_EQ(read_file("Moonrise.dat"), how == REPLACED_BY_AN_EMPTY_FILE ? "" : "other");
    }
  }
}

int reads = 0;
int read_errno = 0;
int open_errno = 0;
bool renamed_yet = false; ///< the rename was tried: reads from then on are the undo's

// The undo asks whether the reservation is still empty by opening and reading it: a read that
// is interrupted is made again, and an open or a read that fails leaves the reservation, which is
// not known to be empty.
TEST(rename_no_replace, undo_reads_through_an_interruption_and_keeps_what_it_cannot_read) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  struct read_case {
    int open_error;
    int read_error;
  };
  for (const read_case c : {read_case{0, EINTR}, read_case{0, EIO}, read_case{EACCES, 0}}) {
    SCOPED_TRACE(std::to_string(c.open_error) + ", " + std::to_string(c.read_error));
    const case_scope scope;
    without_noreplace(EINVAL, EPERM);
    sys.rename = [](const char *, const char *) {
      renamed_yet = true;
      errno = EACCES;
      return -1;
    };
    reads = 0;
    read_errno = c.read_error;
    renamed_yet = false;
    if (read_errno != 0) {
      sys.read = [](int fd, void *buf, size_t n) -> long {
        if (!renamed_yet) {
          return REAL.read(fd, buf, n);
        }
        if (++reads == 1 || read_errno != EINTR) {
          errno = read_errno;
          return -1;
        }
        return REAL.read(fd, buf, n);
      };
    }
    open_errno = c.open_error;
    sys.open_read = [](const char *path) {
      if (open_errno != 0 && is_share_name(path)) {
        errno = open_errno;
        return -1;
      }
      return REAL.open_read(path);
    };
    const rename_result r = rename_a_tune();
    expect_refused(r, EACCES);
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_EQ(exists("Moonrise.dat"), c.read_error != EINTR);
  }
}

/// @returns true if this system holds a reservation made by mknod (as Linux's O_PATH does).
bool holds_here() {
  const int fd = REAL.hold(".");
  if (fd < 0) {
    return false;
  }
  REAL.close(fd);
  return true;
}

int removals = 0;
int removal_errno = 0;

// A removal of the reservation that fails is made again only where it found the reservation busy
// (50 times at the most), and once more after the reservation is let go where it failed while
// held; what cannot be removed is left, and the rename still refused with its own error.
TEST(rename_no_replace, undo_leaves_a_reservation_that_it_cannot_remove) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  struct removal_case {
    int error;
    int when_held;   ///< removals where the reservation is held at the undo
    int when_unheld; ///< and where it is not
  };
  for (const removal_case c : {removal_case{EIO, 2, 1}, removal_case{EBUSY, 52, 51}}) {
    for (const making made : EVERY_MAKING) {
      SCOPED_TRACE(std::to_string(c.error) + ", " + std::to_string(made));
      const case_scope scope;
      reserve_by(made);
      sys.rename = fail<EACCES>;
      sys.pause = [] {};
      removals = 0;
      removal_errno = c.error;
      sys.unlink = [](const char *path) {
        if (!is_share_name(path)) {
          return REAL.unlink(path);
        }
        ++removals;
        errno = removal_errno;
        return -1;
      };
      const rename_result r = rename_a_tune();
      expect_refused(r, EACCES);
      const bool holds = made == KEPT_OPEN || (made == BY_MKNOD && holds_here());
      EXPECT_EQ(removals, holds ? c.when_held : c.when_unheld);
      EXPECT_EQ(read_file("tune.sid"), "tune");
      EXPECT_EQ(read_file("Moonrise.dat"), "");
    }
  }
}

// A removal of the reservation that fails while it is held (a full exFAT card refuses to remove
// a held file) is made again once it is let go, and only while the name still has the identity
// made: an empty file that another process put there meanwhile is not removed.
TEST(rename_no_replace, undo_after_letting_go_spares_an_empty_file_put_at_the_name) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  for (const making made : {BY_MKNOD, KEPT_OPEN}) {
    SCOPED_TRACE(made);
    const case_scope scope;
    reserve_by(made);
    sys.rename = fail<EACCES>;
    removals = 0;
    intruders_file = {};
    sys.unlink = [](const char *path) {
      if (!is_share_name(path) || ++removals > 1) {
        return REAL.unlink(path);
      }
      intruder = REPLACED_BY_AN_EMPTY_FILE;
      intrude();
      errno = ENOSPC;
      return -1;
    };
    expect_refused(rename_a_tune(), EACCES);
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_EQ(read_file("Moonrise.dat"), "");
    file_id now{};
    EXPECT_EQ(REAL.identify("Moonrise.dat", &now), 0);
    EXPECT_TRUE(same_id(now, intruders_file));
  }
}

bool held_at_rename = false;

// A reservation made by mknod is held while the tune is renamed over it, and known by the
// identity that its hold gives: a file that another process put at the name right after the
// hold is not taken for it, and the undo spares it. (Any descriptor of the file serves as the
// hold here, also where the system has no such descriptor.)
TEST(rename_no_replace, reservation_made_by_mknod_is_known_by_its_hold) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  const case_scope scope;
  without_noreplace(EINVAL, EPERM);
  held.clear();
  held_at_rename = false;
  intruder = REPLACED_BY_AN_EMPTY_FILE;
  intruders_file = {};
  sys.hold = [](const char *path) {
    const int fd = REAL.open_read(path);
    held.insert(fd);
    intrude();
    return fd;
  };
  sys.close = close_held;
  sys.rename = [](const char *, const char *) {
    held_at_rename = !held.empty();
    errno = EACCES;
    return -1;
  };
  const rename_result r = rename_a_tune();
  expect_refused(r, EACCES);
  EXPECT_TRUE(held_at_rename);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(read_file("tune.sid"), "tune");
  EXPECT_EQ(read_file("Moonrise.dat"), "");
  file_id now{};
  EXPECT_EQ(REAL.identify("Moonrise.dat", &now), 0);
  EXPECT_TRUE(same_id(now, intruders_file));
}

// The tune read whole before the third way renames it (a write cache, rclone's, may else upload
// the empty reservation over it): what was opened, and how far it was read by the rename.
int rw_opens = 0;
int ro_opens = 0;           ///< opens of the tune for reading
int rw_open_errno = 0;      ///< the open for reading and writing fails so, unless 0
int ro_open_errno = 0;      ///< the open for reading of the tune fails so, unless 0
int may_write_errno = 0;    ///< the reservation may not be written, by this error, unless 0
std::string asked_to_write; ///< the entry whose permission was asked
std::set<int> tune_fds;
long tune_read = 0; ///< bytes read of the tune through tune_fds
bool read_to_end = false;
int tune_reads = 0;
size_t least_piece = 0;     ///< the fewest bytes that a read of the tune asked for
int tune_read_fails_at = 0; ///< the tune's read of this count fails with tune_read_errno
int tune_read_errno = 0;
long read_at_rename = -1;
bool whole_at_rename = false;

/// Opens the tune `path` by `open` and watches its reads, or fails with `error` unless it is 0.
int open_watched(int (*open)(const char *), const char *path, int error) {
  if (error != 0) {
    errno = error;
    return -1;
  }
  const int fd = open(path);
  tune_fds.insert(fd);
  return fd;
}

/// Leaves the third way (made by mknod, or by an open kept open where `by_opening`) and watches
/// the tune's opens and reads.
void watch_the_tune(bool by_opening) {
  without_noreplace(EINVAL, by_opening ? ENOENT : EPERM);
  rw_opens = 0;
  ro_opens = 0;
  tune_fds.clear();
  tune_read = 0;
  read_to_end = false;
  tune_reads = 0;
  least_piece = SIZE_MAX;
  read_at_rename = -1;
  whole_at_rename = false;
  asked_to_write.clear();
  sys.may_write = [](const char *path) {
    asked_to_write = path;
    if (may_write_errno != 0) {
      errno = may_write_errno;
      return -1;
    }
    return REAL.may_write(path);
  };
  sys.open_read_write = [](const char *path) {
    ++rw_opens;
    return open_watched(REAL.open_read_write, path, rw_open_errno);
  };
  sys.open_read = [](const char *path) {
    if (std::string(path) != "tune.sid") {
      return REAL.open_read(path);
    }
    ++ro_opens;
    return open_watched(REAL.open_read, path, ro_open_errno);
  };
  sys.read = [](int fd, void *buf, size_t n) -> long {
    if (tune_fds.count(fd) == 0) {
      return REAL.read(fd, buf, n);
    }
    least_piece = n < least_piece ? n : least_piece;
    if (++tune_reads == tune_read_fails_at) {
      errno = tune_read_errno;
      return -1;
    }
    const long got = REAL.read(fd, buf, n);
    tune_read += got > 0 ? got : 0;
    read_to_end = read_to_end || got == 0;
    return got;
  };
  sys.close = [](int fd) {
    tune_fds.erase(fd);
    return REAL.close(fd);
  };
  sys.rename = [](const char *from, const char *to) {
    read_at_rename = tune_read;
    whole_at_rename = read_to_end;
    return REAL.rename(from, to);
  };
}

/// A tune of `size` bytes, more than three reads take.
std::string long_tune(size_t size = 3 * 65536 + 1000) {
  std::string bytes(size, 't');
  bytes.replace(0, 4, "PSID");
  return bytes;
}

// Before the rename over the reservation, the tune is read to its end, through a descriptor open
// for reading and writing; where its user may not open it so (EACCES, EPERM) but may write the
// reservation, or the volume opens nothing so (EOPNOTSUPP), no cache can take it in, and it is
// not read again. The rename goes on, and nothing of the tune is written.
TEST(rename_no_replace, third_way_reads_the_tune_whole_before_the_rename) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  const std::string tune = long_tune();
  for (const bool by_opening : {false, true}) {
    for (const int rw_error : {0, EACCES, EPERM, EOPNOTSUPP}) {
      SCOPED_TRACE(std::to_string(by_opening) + ", " + std::to_string(rw_error));
      const case_scope scope;
      rw_open_errno = rw_error;
      ro_open_errno = 0;
      may_write_errno = 0;
      tune_read_fails_at = 0;
      watch_the_tune(by_opening);
      expect_renamed(rename_a_tune(tune), tune);
      EXPECT_EQ(rw_opens, 1);
      EXPECT_EQ(ro_opens, 0);
      EXPECT_EQ(whole_at_rename, rw_error == 0);
      EXPECT_EQ(read_at_rename, rw_error == 0 ? static_cast<long>(tune.size()) : 0);
      EXPECT_TRUE(tune_fds.empty()); // closed again
    }
  }
}

// The rename goes on over the reservation only where the tune was read whole: anything else
// refuses it with the error, the tune whole under its old name and the reservation taken back.
// Where the open for reading and writing fails but for the user's permission (EIO where rclone's
// write cache fetches the tune from a remote that fails, ENOSPC where its cache disk is full,
// EROFS, ETXTBSY), the tune may be missing from a write cache that would upload the empty
// reservation over it. So may a tune that its user may not open for writing where not even the
// reservation may be written (a write cache shows every file alike); and where the reservation
// may be written, or where the volume cannot open a file for reading and writing at all
// (EOPNOTSUPP, gvfs), nothing caches the tune, which is renamed unread, whatever an open for
// reading would answer. A tune read in part would be uploaded with zeros for the rest. A read
// interrupted is made again. A descriptor that cannot be read at all (rclone without its cache
// answers EPERM) caches nothing, and the rename goes on.
TEST(rename_no_replace, third_way_refuses_a_tune_that_cannot_be_read_whole) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  struct {
    int rw_error;        ///< of the open for reading and writing
    int may_write_error; ///< of the reservation's permission to write
    int ro_error;        ///< of the open for reading
    int fails_at;        ///< the read that fails with `read_error`
    int read_error;
    int error; ///< the refusal's, or 0 where the tune is renamed
  } const cases[] = {
      {EACCES, EACCES, 0, 0, 0, EACCES},
      {EPERM, EACCES, 0, 0, 0, EPERM},
      {EIO, 0, 0, 0, 0, EIO},
      {ENOSPC, 0, 0, 0, 0, ENOSPC},
      {EROFS, 0, 0, 0, 0, EROFS},
      {ETXTBSY, 0, 0, 0, 0, ETXTBSY},
      {EIO, 0, EIO, 0, 0, EIO},
      {ENOSPC, 0, EACCES, 0, 0, ENOSPC},
      {EACCES, 0, EIO, 0, 0, 0},
      {EOPNOTSUPP, EACCES, 0, 0, 0, 0},
      {EOPNOTSUPP, 0, EIO, 0, 0, 0},
      {EPERM, 0, ENOSPC, 0, 0, 0},
      {0, 0, 0, 1, EIO, EIO},
      {0, 0, 0, 2, EIO, EIO},
      {0, 0, 0, 3, ENOMEM, ENOMEM},
      {0, 0, 0, 2, EPERM, EPERM},
      {0, 0, 0, 1, EPERM, 0},
      {0, 0, 0, 1, EACCES, 0},
      {0, 0, 0, 1, EINTR, 0},
      {0, 0, 0, 3, EINTR, 0},
  };
  const std::string tune = long_tune();
  for (const bool by_opening : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(by_opening) + ", " + std::to_string(c.rw_error) + ", " +
                   std::to_string(c.may_write_error) + ", " + std::to_string(c.ro_error) + ", " +
                   std::to_string(c.fails_at) + ", " + std::to_string(c.read_error));
      const case_scope scope;
      rw_open_errno = c.rw_error;
      ro_open_errno = c.ro_error;
      may_write_errno = c.may_write_error;
      tune_read_fails_at = c.fails_at;
      tune_read_errno = c.read_error;
      watch_the_tune(by_opening);
      const rename_result r = rename_a_tune(tune);
      EXPECT_TRUE(tune_fds.empty());
      EXPECT_EQ(ro_opens, 0);
      if (c.error == 0) {
        expect_renamed(r, tune);
      } else {
        expect_untouched(r, c.error, tune);
        const bool permission = c.rw_error == EACCES || c.rw_error == EPERM;
        EXPECT_EQ(asked_to_write, permission ? "Moonrise.dat" : "");
        EXPECT_EQ(read_at_rename, -1); // never renamed over the reservation
      }
    }
  }
}

// A large tune is read in pieces of 64 KiB or more, and not at all where no write cache can hold
// the reservation: on a volume kept on a device of this machine, and on the FUSE servers known
// to write through (smbnetfs, fusefat), told by the volume's type, not by a part of it.
TEST(rename_no_replace, third_way_reads_a_large_tune_in_large_pieces_and_only_where_cached) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  struct {
    bool on_device;
    const char *type; ///< the volume's type, or null where it cannot be told
    bool read;
  } const cases[] = {{false, nullptr, true},          {true, nullptr, false},
                     {true, "fuse.rclone", false},    {false, "fuse.rclone", true},
                     {false, "fuse.smbnetfs", false}, {false, "fuse.fusefat", false},
                     {false, "fuse.smbnetfs2", true}, {false, "fuse", true},
                     {false, "smbnetfs", true}};
  const std::string tune = long_tune(1 << 20);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.on_device ? "on a device, " : "") + (c.type ? c.type : "unknown"));
    const case_scope scope;
    rw_open_errno = 0;
    ro_open_errno = 0;
    may_write_errno = 0;
    tune_read_fails_at = 0;
    watch_the_tune(false);
    static const char *type = nullptr;
    type = c.type;
    sys.on_device = c.on_device ? [](const file_id *) { return 1; } : sys.on_device;
    sys.volume_type = [](const file_id *, char *to, size_t size) {
      if (type == nullptr) {
        errno = ENOENT;
        return -1;
      }
      std::snprintf(to, size, "%s", type);
      return 0;
    };
    expect_renamed(rename_a_tune(tune), tune);
    EXPECT_EQ(rw_opens, c.read ? 1 : 0);
    EXPECT_EQ(read_at_rename, c.read ? static_cast<long>(tune.size()) : 0);
    EXPECT_LE(tune_reads, c.read ? (1 << 20) / 65536 + 1 : 0);
    if (c.read) {
      EXPECT_GE(least_piece, 65536u);
    }
  }
}

// A file made by an open and closed again, the title tried and the reservation where mknod is
// refused, is given a moment for a FUSE server to learn of the close, and only there, or where
// the volume's kind cannot be told: the kernel's own volumes know of it once close returns.
TEST(rename_no_replace, pauses_after_a_close_only_on_fuse) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows keeps every name it takes";
  }
  for (const int fuse : {0, 1, -1}) {
    for (const bool trial : {true, false}) {
      SCOPED_TRACE(std::to_string(fuse) + (trial ? ", the title tried" : ", the reservation"));
      const case_scope scope;
      static int on_fuse = 0;
      on_fuse = fuse;
      if (!trial) {
        without_noreplace(EINVAL, EPERM);
        sys.make_new = fail<EPERM, int, const char *>;
      }
      sys.on_fuse = [](int fd) {
        EXPECT_GE(fd, 0);
        return on_fuse;
      };
      pauses = 0;
      sys.pause = [] { ++pauses; };
      const char *to = trial ? "caf\xe9.dat" : "Moonrise.dat";
      EXPECT_EQ(rename_a_tune("tune", to).outcome, RENAME_DONE);
      EXPECT_EQ(read_file(to), "tune");
      EXPECT_EQ(pauses, fuse == 0 ? 0 : 1);
    }
  }
}

// The first two ways rename at once, and read nothing of the tune; nor does a refusal for a
// name found taken, where the reservation cannot be made.
TEST(rename_no_replace, only_the_third_way_reads_the_tune) {
  on_every_way([](const ways &w) {
    rw_opens = 0;
    sys.open_read_write = [](const char *path) {
      ++rw_opens;
      return REAL.open_read_write(path);
    };
    write_file("tune.sid", "tune");
    write_file("Moonrise.dat", "other");
    EXPECT_EQ(rename_no_replace("tune.sid", "Moonrise.dat").outcome, RENAME_REFUSED);
    EXPECT_EQ(rw_opens, 0);
    fs::remove("Moonrise.dat");
    EXPECT_EQ(rename_no_replace("tune.sid", "Moonrise.dat").outcome, RENAME_DONE);
    EXPECT_EQ(rw_opens, w.link_error == 0 ? 0 : 1);
    EXPECT_EQ(read_file("Moonrise.dat"), "tune");
  });
}

int listings = 0;
const char *listed_as = "Moon";

/// Lists the directory as smbnetfs does after a reservation of "Moon?rise.dat": as "Moon" (or
/// as `listed_as` says).
int list_as_a_share(const char *path, void (*each)(const char *, void *), void *context) {
  ++listings;
  for (const auto &entry : fs::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    each(name == "Moon?rise.dat" ? listed_as : name.c_str(), context);
  }
  return 0;
}

// A file system that keeps another name than the one asked for would give the tune a name that
// is not its title: the reservation is taken back and the title refused, also where the name
// kept differs only in case. Where the directory cannot be read, the rename goes on. A name that
// no such file system changes is not looked for.
TEST(rename_no_replace, reservation_listed_under_another_name_is_refused) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows never comes to the third way";
  }
  enum listing { CHANGED, CASE_CHANGED, UNREADABLE, PLAIN_NAME };
  for (const bool share : {false, true}) {
    for (const listing l : {CHANGED, CASE_CHANGED, UNREADABLE, PLAIN_NAME}) {
      SCOPED_TRACE(std::string(share ? "on a share, " : "") + std::to_string(l));
      const case_scope scope;
      const char *to = l == PLAIN_NAME ? "Moonrise.dat" : "Moon?rise.dat";
      share_name = to;
      if (share) {
        like_a_share();
      } else {
        without_noreplace(EINVAL, EPERM);
      }
      listings = 0;
      listed_as = l == CASE_CHANGED ? "MOON?RISE.DAT" : "Moon";
      sys.list_names = list_as_a_share;
      if (l == UNREADABLE) {
        sys.list_names = [](const char *, void (*)(const char *, void *), void *) {
          ++listings;
          errno = EACCES;
          return -1;
        };
      }
      const rename_result r = rename_a_tune("tune", to);
      share_name = "Moonrise.dat";
      EXPECT_EQ(listings, l == PLAIN_NAME ? 0 : 1);
      if (l == CHANGED || l == CASE_CHANGED) {
        expect_refused(r, EILSEQ);
        EXPECT_EQ(read_file("tune.sid"), "tune");
        EXPECT_FALSE(exists(to));
      } else {
        EXPECT_EQ(r.outcome, RENAME_DONE);
        EXPECT_EQ(read_file(to), "tune");
      }
    }
  }
}

/// Identifies two entries by sys.identify, whatever a test made of it.
int identify_each(const char *a, const char *b, file_id *ia, file_id *ib) {
  return sys.identify(a, ia) == 0 && sys.identify(b, ib) == 0 ? 0 : -1;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// @returns the entry of the current directory that `name` finds where case folds, if any.
std::string folded(const std::string &name) {
  for (const auto &entry : fs::directory_iterator(".")) {
    const std::string listed = entry.path().filename().string();
    if (listed.size() == name.size() &&
        std::equal(listed.begin(), listed.end(), name.begin(),
                   [](char a, char b) { return lower(a) == lower(b); })) {
      return listed;
    }
  }
  return "";
}

/// Makes the current directory fold case for the rename, as fusefat and exfat-fuse do: a name
/// taken in any case is taken, and each spelling of a file has an identity of its own.
void folding_case() {
  sys.rename_noreplace = [](const char *from, const char *to) {
    if (!folded(to).empty()) {
      errno = EEXIST;
      return -1;
    }
    return REAL.rename_noreplace(from, to);
  };
  sys.identify = [](const char *path, file_id *id) {
    const std::string found = exists(path) ? "" : folded(path);
    if (found.empty()) {
      return REAL.identify(path, id);
    }
    const int result = REAL.identify(found.c_str(), id);
    id->inode ^= 1U << 20U;
    return result;
  };
  sys.identify_pair = identify_each;
}

// Where case folds, a tune whose name differs from its title's only in the case of ASCII
// letters already has its name, and keeps it as it is; where case is kept, such names are two
// files.
TEST(rename_no_replace, name_that_differs_only_in_case) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows folds case itself, and its same-file check sees both spellings";
  }
  struct case_case {
    const char *what;
    const char *tune;
    std::vector<const char *> others; ///< other files, each holding "other"
    bool folds;
    bool unreadable; ///< the directory cannot be listed
    rename_outcome outcome;
    const char *to = "Moonrise.dat";
  };
  const case_case cases[] = {
      {"already named", "moonrise.dat", {}, true, false, RENAME_SAME_FILE},
      {"already named, by a path", "./moonrise.dat", {}, true, false, RENAME_SAME_FILE},
      {"already named, by a detour", "sub/../moonrise.dat", {}, true, false, RENAME_SAME_FILE},
      {"in another directory", "sub/moonrise.dat", {"moonrise.dat"}, true, false, RENAME_REFUSED},
      {"another file's name", "tune.sid", {"moonrise.dat"}, true, false, RENAME_REFUSED},
      {"listed in two spellings", "moonrise.dat", {"MOONRISE.DAT"}, true, false, RENAME_REFUSED},
      {"a longer name listed", "moonrise.dat", {"MOONRISE.DAT.bak"}, true, false, RENAME_SAME_FILE},
      {"a shorter name listed", "moonrise.dat", {"MOONRISE"}, true, false, RENAME_SAME_FILE},
      {"the letters' edges", "azaz.dat", {}, true, false, RENAME_SAME_FILE, "AZAZ.dat"},
      {"unreadable directory", "moonrise.dat", {}, true, true, RENAME_REFUSED},
      {"case kept, two files", "moonrise.dat", {"Moonrise.dat"}, false, false, RENAME_REFUSED},
      {"case kept, renamed", "moonrise.dat", {}, false, false, RENAME_DONE},
  };
  for (const case_case &c : cases) {
    SCOPED_TRACE(c.what);
    const case_scope scope;
    fs::create_directory("sub");
    write_file(c.tune, "tune");
    for (const char *other : c.others) {
      write_file(other, "other");
    }
    if (c.folds) {
      folding_case();
    }
    if (c.unreadable) {
      sys.list_names = fail<EACCES>;
    }
    const rename_result r = rename_no_replace(c.tune, c.to);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == RENAME_DONE) {
      EXPECT_EQ(read_file(c.to), "tune");
      EXPECT_FALSE(exists(c.tune));
    } else {
      EXPECT_EQ(r.error, c.outcome == RENAME_REFUSED ? EEXIST : 0);
      EXPECT_EQ(read_file(c.tune), "tune"); // under its own spelling
      for (const char *other : c.others) {
        EXPECT_EQ(read_file(other), "other");
      }
    }
  }
}

void add_name(const char *name, void *context) {
  static_cast<std::set<std::string> *>(context)->insert(name);
}

TEST(list_names, gives_every_name_as_kept) {
  scoped_temp_dir dir;
  fs::create_directory("sub");
  write_file("sub/Moonrise.dat", "");
  write_file("sub/a b", "");
  write_file("sub/.hidden", "");
  fs::create_directory("sub/dir");
  std::set<std::string> names;
  ASSERT_EQ(sys.list_names("sub", add_name, &names), 0);
  names.erase(".");
  names.erase("..");
  EXPECT_EQ(names, (std::set<std::string>{".hidden", "Moonrise.dat", "a b", "dir"}));
  EXPECT_EQ(sys.list_names("nowhere", add_name, &names), -1);
}

TEST(rename_no_replace, failed_unlink_is_undone) {
  const case_scope scope;
  without_noreplace(EINVAL);
  sys.unlink = [](const char *path) {
    if (std::string(path) == "tune.sid") {
      errno = EACCES;
      return -1;
    }
    return REAL.unlink(path);
  };
  const rename_result r = rename_a_tune();
  expect_untouched(r, EACCES);
}

// If another process puts its own file at the new name before the undo, that file is not ours to
// remove.
TEST(rename_no_replace, undo_spares_a_name_taken_over_meanwhile) {
  const case_scope scope;
  without_noreplace(EINVAL);
  sys.unlink = [](const char *path) {
    if (std::string(path) == "tune.sid") {
      fs::remove("Moonrise.dat");
      write_file("Moonrise.dat", "other");
      errno = EACCES;
      return -1;
    }
    return REAL.unlink(path);
  };
  EXPECT_EQ(rename_a_tune().outcome, RENAME_REFUSED);
  EXPECT_EQ(read_file("tune.sid"), "tune");
  EXPECT_EQ(read_file("Moonrise.dat"), "other");
}

// Where the platform's move never replaces on any file system, its refusal is final, whatever
// the error: no other way is tried.
TEST(rename_no_replace, no_fallback_where_the_move_is_atomic_everywhere) {
  const case_scope scope;
  without_noreplace(EINVAL);
  sys.noreplace_everywhere = true;
  const rename_result r = rename_a_tune();
  expect_refused(r, EINVAL);
  EXPECT_EQ(links, 0);
  EXPECT_EQ(read_file("tune.sid"), "tune");
  EXPECT_FALSE(exists("Moonrise.dat"));
}

// Where the low 64 bits of two files' ids agree (ReFS gives no unique 64-bit index), the rest of
// the id tells them apart: a name taken by another file is no name the tune already has.
TEST(rename_no_replace, ids_that_agree_in_64_bits_alone_are_two_files) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "the name is the tune's own" : "the name is another file's");
    const case_scope scope;
    sys.identify = [](const char *path, file_id *id) {
      if (REAL.identify(path, id) != 0) {
        return -1;
      }
      *id = file_id{id->device, 42, id->inode ^ id->inode_high};
      return 0;
    };
    sys.identify_pair = identify_each;
    write_file("tune.sid", "tune");
    if (linked) {
      fs::create_hard_link("tune.sid", "Moonrise.dat");
    } else {
      write_file("Moonrise.dat", "other");
    }
    const rename_result r = rename_no_replace("tune.sid", "Moonrise.dat");
    if (linked) {
      EXPECT_NE(r.outcome, RENAME_REFUSED); // Windows' move onto the file itself may succeed
    } else {
      expect_refused(r, EEXIST);
    }
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_EQ(read_file("Moonrise.dat"), linked ? "tune" : "other");
  }
}

} // namespace

namespace {

/// The name that a file system taking names as characters makes of `name`, as the kernel's UDF
/// does: "?" for each byte above 0x7F, and the controls dropped. (Enough for the titles below.)
std::string as_characters(const char *name) {
  std::string kept;
  for (const char *p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      kept += '?';
    } else if (c >= 0x20 && c != 0x7F) {
      kept += *p;
    }
  }
  return kept;
}

/// Whether such a file system finds a name by what it stores of it too, as exfat-fuse does.
bool finds_as_stored = false;

/// The name by which such a file system finds `name`: none where it stores it otherwise, unless
/// it finds it by what it stores.
std::string looked_up(const char *name) {
  return as_characters(name) == name || finds_as_stored ? as_characters(name)
                                                        : "no entry of that name";
}

int listed = 0;
int make_error = 0; ///< the file system cannot make a file, with this error, unless 0

/// Makes, finds and removes every file of the current directory as a file system that takes
/// names as characters does (see as_characters and looked_up), but for renames and links.
void storing_as_characters() {
  sys.unlink = [](const char *path) { return REAL.unlink(looked_up(path).c_str()); };
  sys.identify = [](const char *path, file_id *id) {
    return REAL.identify(looked_up(path).c_str(), id);
  };
  sys.open_read = [](const char *path) { return REAL.open_read(looked_up(path).c_str()); };
  sys.create_new = [](const char *path) {
    if (make_error != 0) {
      errno = make_error;
      return -1;
    }
    return REAL.create_new(as_characters(path).c_str());
  };
}

} // namespace

// A file system that stores a name that is no plain text as another name, and calls the rename
// done, would give the tune a name that is not its title, on the first way or the second; one
// that does the rename but cannot make a file of that name (ksmbd) would leave the tune where no
// client can open it. So such a name is tried as a file of its own first: where that is stored
// otherwise, it is removed by the name it got, and the title refused without a rename; where it
// cannot be made, the title is refused with that error. Plain text (UTF-8, no controls) is not
// tried, as the listing reads the whole directory. Where the directory cannot be read, the
// rename is made if the name finds the file tried; else that file stays, as nothing can name it.
// Where the file system keeps the name, it is renamed.
TEST(rename_no_replace, name_that_is_no_plain_text_is_tried_first_on_the_first_two_ways) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows keeps every name it takes";
  }
  struct name_case {
    const char *to;
    bool changed;       ///< the file system makes another name of it
    int make_error;     ///< the file system cannot make a file of that name, with this error
    bool unreadable;    ///< the directory cannot be listed
    int listings;       ///< the name looked for, and the file tried where it is not listed
    int error;          ///< the refusal's, or 0 where the tune is renamed
    bool left;          ///< the file tried is left, empty, as the listing cannot find it
    bool finds = false; ///< the file system finds the name by what it stores too
  };
  for (const bool linked : {false, true}) {
    for (const name_case c :
         {name_case{"caf\xc3\xa9 \xe2\x82\xac.dat", true, 0, false, 0, 0, false},
          name_case{"caf\xe9.dat", true, 0, false, 1, EILSEQ, false},
          name_case{"caf\xe9.dat", true, 0, false, 2, EILSEQ, false, true},
          name_case{"caf\xe9.dat", true, 0, true, 1, 0, false, true},
          name_case{"a\xc0\x80z.dat", true, 0, false, 1, EILSEQ, false},
          name_case{"a\xf4\x90\x80\x80z.dat", true, 0, false, 1, EILSEQ, false},
          name_case{"a\xed\xa0\x80z.dat", true, 0, false, 1, EILSEQ, false},
          name_case{"a\x01z\x7f.dat", true, 0, false, 1, EILSEQ, false},
          name_case{"caf\xe9.dat", true, ENOENT, false, 0, ENOENT, false},
          name_case{"caf\xe9.dat", true, 0, true, 1, EILSEQ, true},
          name_case{"caf\xe9.dat", false, 0, true, 1, 0, false},
          name_case{"caf\xe9.dat", false, 0, false, 1, 0, false}}) {
      SCOPED_TRACE(std::string(linked ? "linked, " : "") + c.to);
      const case_scope scope;
      if (linked) {
        without_noreplace(EINVAL);
      }
      make_error = c.make_error;
      finds_as_stored = c.finds;
      if (c.changed) {
        // Every name is made as the file system keeps it, and found only by what it keeps.
        sys.rename_noreplace =
            linked ? sys.rename_noreplace : [](const char *from, const char *to) {
              // The new names here are free: a plain rename stands in for the one that never
              // replaces, which a build of POSIX calls alone lacks.
              return REAL.rename(looked_up(from).c_str(), as_characters(to).c_str());
            };
        sys.link = linked ? [](const char *from, const char *to) {
          return REAL.link(looked_up(from).c_str(), as_characters(to).c_str());
        } : sys.link;
        storing_as_characters();
      }
      listed = 0;
      sys.list_names = c.unreadable ? [](const char *, void (*)(const char *, void *), void *) {
        ++listed;
        errno = EIO;
        return -1;
      } : [](const char *folder, void (*each)(const char *, void *), void *context) {
        ++listed;
        return REAL.list_names(folder, each, context);
      };
      const rename_result r = rename_a_tune("tune", c.to);
      EXPECT_EQ(listed, c.listings);
      const std::string kept = c.changed ? as_characters(c.to) : c.to;
      if (c.error != 0) {
        EXPECT_EQ(r.outcome, RENAME_REFUSED);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(read_file("tune.sid"), "tune");
        EXPECT_EQ(exists(kept), c.left);
        if (c.left) {
          EXPECT_EQ(read_file(kept), "");
        }
      } else {
        EXPECT_EQ(r.outcome, RENAME_DONE);
        EXPECT_EQ(read_file(kept), "tune");
        EXPECT_FALSE(exists("tune.sid"));
      }
    }
  }
}

namespace {

std::set<int> trial_fds;  ///< open descriptors of the file tried
bool open_at_use = false; ///< that file was looked up, listed or removed while open
bool written_into = false;
std::string stored; ///< the name that the file tried gets

/// Notes whether the file tried is open now.
void note_use() {
  open_at_use = open_at_use || !trial_fds.empty();
}

} // namespace

// The file tried for a title that is no plain text is closed at once after it is made: it is not
// open while it is looked up, listed and removed (a FUSE library hides an open file that is
// removed under another name). It is removed, by the name asked for or by the name listed, only
// while it is still the empty file made: what another process wrote into it is spared. A stored
// name is found by its identity in the listing whatever its length.
TEST(rename_no_replace, name_tried_is_removed_closed_and_only_while_it_is_the_empty_file_made) {
  if (ON_WINDOWS) {
    GTEST_SKIP() << "Windows keeps every name it takes";
  }
  struct trial_case {
    const char *what;
    std::string to;
    bool finds;        ///< the file system finds the name by what it stores too
    bool written_into; ///< another process writes into the file tried while it is listed
  };
  const trial_case cases[] = {
      {"found by the name asked", "caf\xe9.dat", true, false},
      {"found by the listing alone", "caf\xe9.dat", false, false},
      {"found by the name asked, written into", "caf\xe9.dat", true, true},
      {"found by the listing alone, written into", "caf\xe9.dat", false, true},
      {"a long name, found by the listing alone", "caf\xe9" + std::string(200, 'x') + ".dat", false,
       false},
  };
  for (const trial_case &c : cases) {
    SCOPED_TRACE(c.what);
    const case_scope scope;
    make_error = 0;
    finds_as_stored = c.finds;
    storing_as_characters();
    stored = as_characters(c.to.c_str());
    trial_fds.clear();
    open_at_use = false;
    written_into = c.written_into;
    sys.create_new = [](const char *path) {
      const int fd = REAL.create_new(as_characters(path).c_str());
      trial_fds.insert(fd);
      return fd;
    };
    sys.close = [](int fd) {
      trial_fds.erase(fd);
      return REAL.close(fd);
    };
    sys.identify = [](const char *path, file_id *id) {
      note_use();
      return REAL.identify(looked_up(path).c_str(), id);
    };
    sys.unlink = [](const char *path) {
      note_use();
      return REAL.unlink(looked_up(path).c_str());
    };
    sys.list_names = [](const char *folder, void (*each)(const char *, void *), void *context) {
      note_use();
      if (written_into) {
        std::ofstream(stored, std::ios::binary | std::ios::app) << "other";
        written_into = false;
      }
      return REAL.list_names(folder, each, context);
    };
    const rename_result r = rename_a_tune("tune", c.to.c_str());
    expect_refused(r, EILSEQ);
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_FALSE(open_at_use);
    if (c.written_into) {
      EXPECT_EQ(read_file(stored), "other");
    } else {
      EXPECT_FALSE(exists(stored));
    }
  }
}
