#include "fake_platform.hpp"

#include "rename.hpp"

#include <gtest/gtest.h>

const sys_calls REAL = sys;

int links = 0;
int reservations = 0;
int link_errno = 0;

namespace {

int rename_errno = 0;

} // namespace

void without_noreplace(int error, int link_error) {
  rename_errno = error;
  link_errno = link_error;
  links = 0;
  reservations = 0;
  sys.noreplace_everywhere = false;
  // The later ways as a FUSE server that takes no device gives them, which the third way reads
  // the tune for, and pauses for after a close.
  sys.on_fuse = [](int) { return 1; };
  sys.on_device = [](const file_id *) { return 0; };
  sys.volume_type = fail<ENOSYS, int, const file_id *, char *, size_t>;
  sys.rename_noreplace = [](const char *, const char *) {
    errno = rename_errno;
    return -1;
  };
  sys.link = [](const char *from, const char *to) {
    ++links;
    if (link_errno != 0) {
      errno = link_errno;
      return -1;
    }
    return REAL.link(from, to);
  };
  sys.make_new = [](const char *path) {
    const int made = REAL.make_new(path);
    reservations += made == 0 ? 1 : 0;
    return made;
  };
  sys.create_new = [](const char *path) {
    const int fd = REAL.create_new(path);
    reservations += fd >= 0 ? 1 : 0;
    return fd;
  };
}

rename_result rename_a_tune(const std::string &bytes, const char *to) {
  write_file("tune.sid", bytes);
  return rename_no_replace("tune.sid", to);
}

void expect_renamed(const rename_result &r, const std::string &bytes) {
  EXPECT_EQ(r.outcome, RENAME_DONE);
  EXPECT_FALSE(exists("tune.sid"));
  EXPECT_EQ(read_file("Moonrise.dat"), bytes);
}

void expect_refused(const rename_result &r, int error) {
  EXPECT_EQ(r.outcome, RENAME_REFUSED);
  EXPECT_EQ(r.error, error);
}

void expect_untouched(const rename_result &r, int error, const std::string &bytes) {
  expect_refused(r, error);
  EXPECT_EQ(read_file("tune.sid"), bytes);
  EXPECT_FALSE(exists("Moonrise.dat"));
}
