#ifndef PSIDMV_PSID_PROBE_HPP
#define PSIDMV_PSID_PROBE_HPP

#include <stddef.h>

/// The most title bytes the probe takes from the header.
constexpr size_t PROBE_TITLE_MAX = 24;

enum probe_outcome {
  PROBE_OPEN_FAILED,       ///< the path cannot be opened or read, or names a directory
  PROBE_NOT_PSID,          ///< the first four bytes are not "PSID"
  PROBE_TITLE_PLACEHOLDER, ///< the title is exactly "???"
  PROBE_TITLE_FOUND,       ///< any other title, the empty one included
};

struct probe_result {
  probe_outcome outcome;
  /// Count of title bytes, 0 to PROBE_TITLE_MAX; meaningful for PROBE_TITLE_PLACEHOLDER and
  /// PROBE_TITLE_FOUND.
  size_t title_size;
  /// The title as stored in the header, followed by a zero byte. It never holds a zero byte of its
  /// own and holds a newline only as its last byte.
  char title[PROBE_TITLE_MAX + 1];
};

/// Decides whether the file at `path` is a PSID tune and reads its title from the header: the
/// signature "PSID" at offset 0, the title at offset 22. The file is opened read-only and without
/// blocking, never created or written, and closed before the call returns. A read that fails
/// (after interrupted calls are retried) while the signature or the title is still being read
/// gives PROBE_OPEN_FAILED: a fault of the medium is no end of the file. Not so the end of the
/// file, which cuts the signature (not PSID) or the title; a file that cannot be positioned (a
/// pipe), which has the empty title; and a FIFO, terminal or device with nothing ready, whose
/// bytes end there.
probe_result probe_psid_title(const char *path) noexcept;

#endif
