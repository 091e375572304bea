#ifndef PSIDMV_FAKE_PLATFORM_HPP
#define PSIDMV_FAKE_PLATFORM_HPP

#include "platform.hpp"
#include "rename_result.hpp"
#include "test_support.hpp"

#include <cerrno>
#include <string>

/// The real calls, for fakes that pass a call on.
extern const sys_calls REAL;

/// A call of the system-call seam that fails with `E`, whatever it is given, as a fake of one:
/// `sys.hold = fail<ENOSYS>;`.
template <int E, typename R, typename... A> R fail(A...) {
  errno = E;
  return -1;
}

// What the fake of the later ways counts, so that a test can tell which way a rename took.
extern int links;
extern int reservations; ///< reservations made, without an open or by one
extern int link_errno;   ///< the fake link fails so, unless 0

/// Replaces the atomic rename by one that fails with `error`, as a kernel, file system or C
/// library without it does; and the link by one that fails with `link_error`, unless it is 0.
/// Links and reservations are counted from 0.
void without_noreplace(int error, int link_error = 0);

/// The scope of one case of the rename's tests: a fresh current directory, and the real system
/// calls put back when it ends.
struct case_scope {
  scoped_temp_dir dir;
  sys_restorer restore;
};

/// Writes the tune "tune.sid", of `bytes`, and renames it to `to`.
rename_result rename_a_tune(const std::string &bytes = "tune", const char *to = "Moonrise.dat");

/// Expects `r` done: the tune, of `bytes`, named "Moonrise.dat", and "tune.sid" gone.
void expect_renamed(const rename_result &r, const std::string &bytes = "tune");

/// Expects `r` refused with `error`.
void expect_refused(const rename_result &r, int error);

/// Expects `r` refused with `error`, and the directory as it was: the tune, of `bytes`, still
/// "tune.sid", and no "Moonrise.dat".
void expect_untouched(const rename_result &r, int error, const std::string &bytes = "tune");

#endif
