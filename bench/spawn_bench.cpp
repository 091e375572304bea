// What a loop over a collection pays for each tune: starts each program many times with
// posix_spawn and waits for it, in interleaved rounds so that every program meets the same
// machine, and prints the median time and minor page faults of one run, as a Markdown table
// with each median against the first program's (the floor).
//   spawn_bench ROUNDS RUNS NAME=PROGRAM [ARG] ...
// With an ARG, each run gets a fresh tune of that name in the current directory, made from the
// file ARG.template, which the run is expected to rename to its title (followed by ".dat");
// making it and removing the renamed file are not timed.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct program {
  std::string name;
  std::string path;
  std::string arg;     ///< the tune to rename, or empty
  std::string tune;    ///< the tune's bytes
  std::string renamed; ///< the name that the run gives it
  std::vector<double> micros;
  std::vector<long> faults;
};

bool run_once(program &p) {
  if (!p.arg.empty()) {
    std::ofstream(p.arg, std::ios::binary) << p.tune;
  }
  std::vector<char *> argv{p.path.data()};
  if (!p.arg.empty()) {
    argv.push_back(p.arg.data());
  }
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, p.path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(p.path.c_str());
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    return false;
  }
  const auto end = std::chrono::steady_clock::now();
  p.micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  p.faults.push_back(usage.ru_minflt);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", p.name.c_str(), status);
    return false;
  }
  if (!p.arg.empty() && std::remove(p.renamed.c_str()) != 0) {
    std::fprintf(stderr, "%s renamed nothing\n", p.name.c_str());
    return false;
  }
  return true;
}

template <typename T> T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: spawn_bench ROUNDS RUNS NAME=PROGRAM [ARG] ...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int runs = std::atoi(argv[2]);
  std::vector<program> programs;
  for (int i = 3; i < argc; ++i) {
    const std::string given = argv[i];
    const auto eq = given.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "not NAME=PROGRAM: %s\n", argv[i]);
      return 2;
    }
    program p{given.substr(0, eq), given.substr(eq + 1), "", "", "", {}, {}};
    if (i + 1 < argc && std::strchr(argv[i + 1], '=') == nullptr) {
      p.arg = argv[++i];
      std::ifstream in(p.arg + ".template", std::ios::binary);
      p.tune.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      const std::string title = p.tune.size() < 54 ? "" : p.tune.substr(22, 32);
      p.renamed = title.substr(0, title.find('\0')) + ".dat";
    }
    programs.push_back(std::move(p));
  }
  for (int r = 0; r < rounds; ++r) {
    for (program &p : programs) {
      for (int k = 0; k < runs; ++k) {
        if (!run_once(p)) {
          return 1;
        }
      }
    }
  }
  const double floor = median(programs.front().micros);
  std::printf("| program | median per run, us | against the floor | minor page faults |\n");
  std::printf("| --- | ---: | ---: | ---: |\n");
  for (const program &p : programs) {
    const double m = median(p.micros);
    std::printf("| %s | %.0f | %.2fx | %ld |\n", p.name.c_str(), m, m / floor, median(p.faults));
  }
  return 0;
}
