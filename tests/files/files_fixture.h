// A store, a screen and a scratch directory for the file tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

class FilesTest : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    CfgReset();
    AppStateReset();
    VioInit(80, 25);
    WinInit();
    ASSERT_EQ(CapStoreAlloc(), 0);
    std::fill_n(capStore.data, CAP_STORE_SLOTS, 0);
    std::fill_n(capStore.flags, CAP_STORE_SLOTS, 0);
    std::fill_n(capStore.timer, CAP_STORE_SLOTS, 0);
    char tmpl[] = "/tmp/kemir_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    CapStoreFree();
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  static void Add(uint8_t data, uint16_t flags, uint16_t timer) {
    CapStore& s = capStore;
    s.data[s.count] = data;
    s.flags[s.count] = flags;
    s.timer[s.count] = timer;
    ++s.count;
  }
  // n events that differ in every field, both ports, some breaks.
  static void Fill(int32_t n, uint32_t seed = 1) {
    capStore.count = 0;
    uint32_t x = seed;
    for (int32_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      Add(static_cast<uint8_t>(x >> 24), static_cast<uint16_t>(x >> 8),
          static_cast<uint16_t>(x ^ (x >> 16)));
    }
  }
  struct Snapshot {
    int32_t count;
    std::vector<uint8_t> data;
    std::vector<uint16_t> flags, timer;
    bool operator==(const Snapshot&) const = default;
  };
  // The whole arrays, so that a write beyond count shows too.
  static Snapshot Store() {
    const CapStore& s = capStore;
    return {s.count, std::vector<uint8_t>(s.data, s.data + CAP_STORE_SLOTS),
            std::vector<uint16_t>(s.flags, s.flags + CAP_STORE_SLOTS),
            std::vector<uint16_t>(s.timer, s.timer + CAP_STORE_SLOTS)};
  }

  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  std::vector<std::string> DirNames() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs body without root's right to write anywhere (in a child as "nobody" when the
  // tests run as root); the child's result is body's.
  void AsUnprivileged(const std::function<bool()>& body) {
    if (geteuid() != 0) {
      EXPECT_TRUE(body());
      return;
    }
    chmod(dir.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // Runs body with regular files limited to maxBytes, as on a nearly full disk.
  static void WithFileSizeLimit(rlim_t maxBytes, const std::function<void()>& body) {
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = maxBytes;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  }
};

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}
