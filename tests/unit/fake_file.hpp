#ifndef PSIDMV_FAKE_FILE_HPP
#define PSIDMV_FAKE_FILE_HPP

#include "psid_probe.hpp"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

/// An in-memory file that the probe reads through the system-call seam, with the faults that a
/// real file shows only by chance: short reads, interrupted reads, read errors and no seeking.
struct fake_file {
  std::string bytes;
  /// The most bytes each read returns, taken in turn and then from the start again; empty: as
  /// many as asked for.
  std::vector<std::size_t> chunks{};
  long long fail_at = -1; ///< a read that starts at this offset fails; one before stops short
  int fail_errno = EIO;
  bool seekable = true;
  int interrupts = 0; ///< reads that fail with EINTR before any other
  std::size_t position = 0;
  std::size_t reads = 0;
  int opens = 0;
  int closes = 0;
};

/// Runs probe_psid_title on `file` through the seam, and puts the real calls back afterwards.
probe_result probe_fake(fake_file &file);

#endif
