// ke-bench-journal [--only cpu|flood|demo|pipe] [--seconds S] [--samples N] [--hogs N]
//                  [--bin PROGRAM] | --soak SECONDS
// Prints one table of the journal's figures (see journal_bench.h). --samples: messages on the
// quiet line of the pipe's figures; --hogs: threads spinning beside its busy lines (default
// one per CPU); --bin: the program whose figures are taken (default the build's).
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "journal_bench.h"

BenchDir::BenchDir(bool tmpfs) {
  const char* base = tmpfs ? "/tmp" : "/var/tmp";
  std::string t = std::string(base) + "/ke-bench-journal-XXXXXX";
  if (!mkdtemp(t.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = std::filesystem::absolute(t).string();
  where_ = "disk";
  if (!tmpfs) return;
  std::string mount = "mount -t tmpfs -o size=4g tmpfs " + path_ + " 2>/dev/null";
  if (geteuid() == 0 && std::system(mount.c_str()) == 0) {
    mounted_ = true;
    where_ = "tmpfs";
    return;
  }
  std::filesystem::remove(path_);
  t = "/dev/shm/ke-bench-journal-XXXXXX";
  if (!mkdtemp(t.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = t;
  where_ = "tmpfs (/dev/shm)";
}

BenchDir::~BenchDir() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path_, ec))
    std::filesystem::remove_all(e.path(), ec);
  if (mounted_) std::system(("umount " + path_).c_str());
  std::filesystem::remove(path_, ec);
}

uint64_t BenchDir::Bytes() const {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path_, ec))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

int main(int argc, char** argv) {
  std::string only;
  double seconds = 10, soak = 0;
  int samples = 300, hogs = static_cast<int>(std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      only = argv[++i];
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--samples") && i + 1 < argc)
      samples = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--hogs") && i + 1 < argc)
      hogs = std::max(0, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--bin") && i + 1 < argc)
      BenchBinary(argv[++i]);
    else if (!std::strcmp(argv[i], "--soak") && i + 1 < argc)
      soak = std::atof(argv[++i]);
    else {
      std::fprintf(stderr,
                   "usage: ke-bench-journal [--only cpu|flood|demo|pipe] [--seconds S] "
                   "[--samples N] [--hogs N] [--bin PROGRAM] | --soak S\n");
      return 2;
    }
  }
  std::vector<BenchRow> rows;
  if (soak > 0) {
    BenchSoak(soak, &rows);
  } else {
    if (only.empty() || only == "cpu") BenchCpu(seconds, &rows);
    if (only.empty() || only == "flood") {
      BenchFlood(3, true, &rows);
      BenchFlood(3, false, &rows);
    }
    if (only.empty() || only == "demo") BenchDemo(seconds, &rows);
    if (only.empty() || only == "pipe") BenchPipe(samples, seconds, hogs, &rows);
  }
  std::printf("\n| journal figure | value | target |\n|---|--:|---|\n");
  for (const BenchRow& r : rows)
    std::printf("| %s | %s | %s |\n", r.figure.c_str(), r.value.c_str(), r.target.c_str());
  return 0;
}
