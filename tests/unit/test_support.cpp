#include "test_support.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

scoped_temp_dir::scoped_temp_dir() : previous_(std::filesystem::current_path()) {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("psidmv-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
    }
  }
  if (path_.empty()) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  std::filesystem::current_path(path_);
}

scoped_temp_dir::~scoped_temp_dir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string &name, const std::string &bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + name);
  }
}

std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    return "<missing>";
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string &name) {
  return std::filesystem::exists(std::filesystem::symlink_status(name));
}

std::string describe(const std::string &name) {
  const auto status = std::filesystem::symlink_status(name);
  switch (status.type()) {
  case std::filesystem::file_type::regular:
    return "file " + read_file(name);
  case std::filesystem::file_type::directory:
    return "directory";
  case std::filesystem::file_type::symlink:
    return "symlink to " + std::filesystem::read_symlink(name).string();
  case std::filesystem::file_type::not_found:
    return "nothing";
  default:
    return "something else";
  }
}
