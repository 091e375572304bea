// The rename's tables as macOS reads them: this program links a build of src/rename.cpp that
// takes Darwin's errno values (darwin_errno.hpp), and fakes the no-replace rename failing as
// renamex_np does there. The values below are Darwin's, whatever this host's are.
#include "fake_platform.hpp"
#include "rename.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr int DARWIN_EACCES = 13;
constexpr int DARWIN_EEXIST = 17;
constexpr int DARWIN_EINVAL = 22;
constexpr int DARWIN_ENOTSUP = 45;
constexpr int DARWIN_ENOSYS = 78;
constexpr int DARWIN_EOPNOTSUPP = 102;

} // namespace

// A volume without renamex_np's RENAME_EXCL (FAT, exFAT, SMB) answers ENOTSUP, which on Darwin
// is not EOPNOTSUPP: each must lead to the link.
TEST(darwin_errno, unsupported_leads_to_the_link) {
  for (const int error : {DARWIN_ENOTSUP, DARWIN_EOPNOTSUPP, DARWIN_ENOSYS, DARWIN_EINVAL}) {
    SCOPED_TRACE(error);
    const case_scope scope;
    without_noreplace(error); // as renamex_np fails
    expect_renamed(rename_a_tune());
    EXPECT_EQ(links, 1);
  }
}

// A taken name, or any other answer, is final: no other way is tried and nothing changes.
TEST(darwin_errno, a_taken_name_is_refused_and_nothing_is_lost) {
  for (const int error : {DARWIN_EEXIST, DARWIN_EACCES}) {
    SCOPED_TRACE(error);
    const case_scope scope;
    without_noreplace(error);
    write_file("Moonrise.dat", "another");
    const rename_result r = rename_a_tune();
    expect_refused(r, error);
    EXPECT_EQ(links, 0);
    EXPECT_EQ(read_file("tune.sid"), "tune");
    EXPECT_EQ(read_file("Moonrise.dat"), "another");
  }
}
