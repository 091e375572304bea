#ifndef PSIDMV_TEST_SUPPORT_HPP
#define PSIDMV_TEST_SUPPORT_HPP

#include "platform.hpp"

#include <filesystem>
#include <string>

/// Restores the real system calls when a test that replaced some of them ends.
struct sys_restorer {
  sys_calls saved = sys;
  sys_restorer() = default;
  sys_restorer(const sys_restorer &) = delete;
  sys_restorer &operator=(const sys_restorer &) = delete;
  ~sys_restorer() { sys = saved; }
};

/// A fresh directory that is the current directory while the object lives, removed afterwards.
class scoped_temp_dir {
public:
  scoped_temp_dir();
  scoped_temp_dir(const scoped_temp_dir &) = delete;
  scoped_temp_dir &operator=(const scoped_temp_dir &) = delete;
  ~scoped_temp_dir();
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

void write_file(const std::string &name, const std::string &bytes);
/// @returns the whole content of `name`, or "<missing>" if it cannot be read.
std::string read_file(const std::string &name);
/// @returns true if an entry `name` exists, of any kind, a dangling symbolic link included.
bool exists(const std::string &name);
/// @returns the kind of the entry `name` and what it holds: a file's content, a link's target.
std::string describe(const std::string &name);

#endif
