// The rename's tables as macOS reads them: this program links a build of src/rename.cpp that
// takes Darwin's errno values (darwin_errno.hpp), and fakes the no-replace rename failing as
// renamex_np does there. The values below are Darwin's, whatever this host's are.
#include "platform.hpp"
#include "rename.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr int DARWIN_EACCES = 13;
constexpr int DARWIN_EEXIST = 17;
constexpr int DARWIN_EINVAL = 22;
constexpr int DARWIN_ENOTSUP = 45;
constexpr int DARWIN_ENOSYS = 78;
constexpr int DARWIN_EOPNOTSUPP = 102;

const sys_calls REAL = sys;
int rename_errno = 0;
int links = 0;

/// The no-replace rename fails with `error`, as renamex_np does; links are counted.
void noreplace_fails_with(int error) {
  rename_errno = error;
  links = 0;
  sys.noreplace_everywhere = false;
  sys.rename_noreplace = [](const char *, const char *) {
    errno = rename_errno;
    return -1;
  };
  sys.link = [](const char *from, const char *to) {
    ++links;
    return REAL.link(from, to);
  };
}

} // namespace

// A volume without renamex_np's RENAME_EXCL (FAT, exFAT, SMB) answers ENOTSUP, which on Darwin
// is not EOPNOTSUPP: each must lead to the link.
TEST(darwin_errno, unsupported_leads_to_the_link) {
  for (const int error : {DARWIN_ENOTSUP, DARWIN_EOPNOTSUPP, DARWIN_ENOSYS, DARWIN_EINVAL}) {
    SCOPED_TRACE(error);
    scoped_temp_dir dir;
    sys_restorer restore;
    noreplace_fails_with(error);
    write_file("tune.sid", "tune");
    EXPECT_EQ(rename_no_replace("tune.sid", "Moonrise.dat").outcome, RENAME_DONE);
    EXPECT_EQ(links, 1);
    EXPECT_FALSE(exists("tune.sid"));
    EXPECT_EQ(read_file("Moonrise.dat"), "tune");
  }
}

// A taken name, or any other answer, is final: no other way is tried and nothing changes.
TEST(darwin_errno, a_taken_name_is_refused_and_nothing_is_lost) {
  for (const int error : {DARWIN_EEXIST, DARWIN_EACCES}) {
    SCOPED_TRACE(error);
    scoped_temp_dir dir;
    sys_restorer restore;
    noreplace_fails_with(error);
    write_file("tune.sid", "tune");
    write_file("Moonrise.dat", "another");
    const rename_result r = rename_no_replace("tune.sid", "Moonrise.dat");
    EXPECT_EQ(r.outcome, RENAME_REFUSED);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(links, 0);
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_EQ(read_file("Moonrise.dat"), "another");
  }
}
