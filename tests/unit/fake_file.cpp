#include "fake_file.hpp"

#include "platform.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstring>

namespace {

fake_file *current = nullptr;

long serve(std::size_t offset, void *buf, std::size_t n) {
  fake_file &f = *current;
  if (f.interrupts > 0) {
    --f.interrupts;
    errno = EINTR;
    return -1;
  }
  if (f.fail_at >= 0 && offset >= static_cast<std::size_t>(f.fail_at)) {
    errno = f.fail_errno;
    return -1;
  }
  std::size_t limit = n;
  if (!f.chunks.empty()) {
    limit = std::min(limit, f.chunks[f.reads++ % f.chunks.size()]);
  }
  limit = std::min(limit, f.bytes.size() > offset ? f.bytes.size() - offset : 0);
  if (f.fail_at >= 0) {
    limit = std::min(limit, static_cast<std::size_t>(f.fail_at) - offset);
  }
  std::memcpy(buf, f.bytes.data() + offset, limit);
  return static_cast<long>(limit);
}

} // namespace

probe_result probe_fake(fake_file &file) {
  sys_restorer restore;
  current = &file;
  sys.open_read = [](const char *) {
    ++current->opens;
    return 3;
  };
  sys.close = [](int) {
    ++current->closes;
    return 0;
  };
  sys.read = [](int, void *buf, std::size_t n) {
    const long r = serve(current->position, buf, n);
    if (r > 0) {
      current->position += static_cast<std::size_t>(r);
    }
    return r;
  };
  sys.read_at = [](int, void *buf, std::size_t n, long long offset) -> long {
    if (!current->seekable) {
      errno = ESPIPE;
      return -1;
    }
    return serve(static_cast<std::size_t>(offset), buf, n);
  };
  const probe_result result = probe_psid_title("tune.sid");
  current = nullptr;
  return result;
}
