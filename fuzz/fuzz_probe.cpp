// Fuzz target for the header probe: any bytes in, an outcome and a title out. The input's first
// two bytes choose the faults (no seeking, interrupted reads, a read error and where), the rest is
// the file. Each input is probed under several ways of splitting the bytes across short reads,
// and every answer must equal the header rules applied to the bytes directly.

#include "fake_file.hpp"
#include "psid_probe.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct expected {
  probe_outcome outcome;
  std::string title;
};

/// The header rules, on a file of `bytes` whose reads fail from the offset `fail_at` on (never if
/// negative), read as a reader that takes a byte at a time would: a read error met before the
/// signature or the title is whole makes the file one that cannot be read.
expected rules(const std::string &bytes, bool seekable, long long fail_at) {
  const auto fails_at = [&](std::size_t offset) {
    return fail_at >= 0 && offset >= static_cast<std::size_t>(fail_at);
  };
  std::size_t i = 0;
  for (; i < 4 && i < bytes.size() && !fails_at(i); ++i) {
  }
  if (i < 4 && fails_at(i)) {
    return {PROBE_OPEN_FAILED, ""};
  }
  if (bytes.size() < 4 || bytes.compare(0, 4, "PSID") != 0) {
    return {PROBE_NOT_PSID, ""};
  }
  std::string title;
  for (i = 22; seekable && title.size() < 24; ++i) {
    if (fails_at(i)) {
      return {PROBE_OPEN_FAILED, ""};
    }
    if (i >= bytes.size()) {
      break;
    }
    title += bytes[i];
    if (bytes[i] == '\n') {
      break;
    }
  }
  title.resize(std::min(title.size(), title.find('\0')));
  return {title == "???" ? PROBE_TITLE_PLACEHOLDER : PROBE_TITLE_FOUND, title};
}

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const unsigned flags = data[0];
  const std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);
  const bool seekable = (flags & 1U) == 0;
  const bool fails = (flags & 2U) != 0;
  const long long fail_at = fails ? data[1] : -1;
  const expected want = rules(bytes, seekable, fail_at);

  std::vector<std::size_t> from_input;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
    from_input.push_back(1 + static_cast<unsigned char>(bytes[i]) % 7);
  }
  const std::vector<std::vector<std::size_t>> schedules = {{}, {1}, {2, 3}, {5, 1, 17}, from_input};
  for (const auto &chunks : schedules) {
    fake_file file{bytes, chunks};
    file.seekable = seekable;
    file.fail_at = fail_at;
    file.interrupts = static_cast<int>((flags >> 2U) & 3U);
    const probe_result r = probe_fake(file);

    check(r.outcome == want.outcome);
    check(file.opens == 1 && file.closes == 1);
    if (r.outcome == PROBE_NOT_PSID || r.outcome == PROBE_OPEN_FAILED) {
      continue;
    }
    const std::string title(r.title, r.title_size);
    check(title == want.title);
    check(r.title_size <= PROBE_TITLE_MAX && r.title[r.title_size] == '\0');
    check(title.find('\0') == std::string::npos);
    const std::size_t newline = title.find('\n');
    check(newline == std::string::npos || newline + 1 == title.size());
  }
  return 0;
}
