// ke-bench-messages [--hours H] [--flood-hours H]
// Writes journals as the recording writes them (a file an hour) and times the real binary's
// --messages and --stats over them, each on one core (its own process, output to /dev/null):
//   demo:  H hours (default 24) of the demo's traffic (Modbus RTU polls and their answers,
//          text exchanges, 255-byte bursts, exceptions) at 19200 Bd;
//   flood: H hours (default 1) of both ports at 115200 Bd without a pause (long packets).
// Prints per journal and command: MB of pcapng, wall and CPU seconds, MB of pcapng per CPU
// second (target: at least 20), and the messages listed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pcapng/journal_framer.h"
#include "platform/linux/sources/demo/demo_script.h"

namespace {

constexpr uint64_t kNsPerS = 1000000000u;
constexpr uint64_t kEpoch = 1767225600ull * kNsPerS;  // 2026-01-01T00:00:00Z

JnlSession Session(uint32_t baud) {
  JnlSession s;
  s.version = "bench";
  s.os = "Linux";
  s.host = "bench";
  s.epochNs = kEpoch;
  s.ports[0] = {"/dev/ttyS0", JnlRole::Passive, {baud, 8, 'N', 1}};
  s.ports[1] = {"/dev/ttyS1", JnlRole::Passive, {baud, 8, 'N', 1}};
  return s;
}

// A journal of hourly files in dir, written as the writer frames and rotates them.
class Journal {
 public:
  Journal(const std::string& dir, uint32_t baud) : dir_(dir), session_(Session(baud)) {}
  ~Journal() { Close(); }
  void Add(int com, uint64_t ns, uint8_t byte) {
    if (!framer_ || ns >= hourEnd_) Open(ns);
    framer_->Add(com, ns, LineEvent::Data, byte);
    if (framer_->Output().size() > (1u << 20)) Write();
  }
  uint64_t Bytes() const { return bytes_; }

 private:
  void Open(uint64_t ns) {
    Close();
    hourEnd_ = (ns / (3600 * kNsPerS) + 1) * 3600 * kNsPerS;
    char name[64];
    std::snprintf(name, sizeof name, "/ke-mir_%05d_bench.pcapng", ++files_);
    file_ = std::fopen((dir_ + name).c_str(), "wb");
    if (!file_) {
      std::perror("fopen");
      std::exit(1);
    }
    framer_ = std::make_unique<JnlFramer>(session_);
    framer_->BeginSection(ns);
  }
  void Write() {
    std::span<const uint8_t> out = framer_->Output();
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size()) std::exit(1);
    bytes_ += out.size();
    framer_->Consume(out.size());
  }
  void Close() {
    if (!framer_) return;
    framer_->EndSection(hourEnd_);
    Write();
    std::fclose(file_);
    framer_.reset();
  }
  std::string dir_;
  JnlSession session_;
  std::unique_ptr<JnlFramer> framer_;
  FILE* file_ = nullptr;
  uint64_t hourEnd_ = 0, bytes_ = 0;
  int files_ = 0;
};

uint64_t Demo(const std::string& dir, double hours) {
  const uint32_t baud = 19200;
  const uint64_t ch = JnlCharTimeNs({baud, 8, 'N', 1});
  Journal j(dir, baud);
  DemoScript script(1);
  uint64_t ns = kNsPerS, end = ns + static_cast<uint64_t>(hours * 3600) * kNsPerS;
  while (ns < end) {
    DemoStep s = script.Next();
    ns += s.gapNs + s.gapChars * ch;
    for (uint8_t b : s.bytes) j.Add(s.com, ns += ch, b);
  }
  return j.Bytes();
}

uint64_t Flood(const std::string& dir, double hours) {
  const uint32_t baud = 115200;
  const uint64_t ch = JnlCharTimeNs({baud, 8, 'N', 1});
  Journal j(dir, baud);
  uint64_t ns = kNsPerS, end = ns + static_cast<uint64_t>(hours * 3600) * kNsPerS;
  uint32_t x = 1;
  for (; ns < end; ns += ch) {
    x = x * 1664525u + 1013904223u;
    j.Add(1, ns, static_cast<uint8_t>(x >> 24));
    j.Add(2, ns + ch / 2, static_cast<uint8_t>(x >> 16));
  }
  return j.Bytes();
}

struct Timing {
  double wallS = 0, cpuS = 0;
  uint64_t lines = 0;
  int status = -1;
};

// The binary on the journal, its output counted and thrown away.
Timing Run(const std::string& command, const std::string& dir, const std::string& home) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  uint64_t start = BenchMonoNs();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("KE_MIR", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    execl(KE_MIR_BIN, KE_MIR_BIN, command.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Timing t;
  char buf[1 << 16];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    for (ssize_t i = 0; i < n; ++i) t.lines += buf[i] == '\n';
  close(out[0]);
  rusage r{};
  int status = 0;
  wait4(pid, &status, 0, &r);
  t.wallS = static_cast<double>(BenchMonoNs() - start) / 1e9;
  t.cpuS = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

void Measure(const char* name, double hours, uint64_t (*make)(const std::string&, double)) {
  std::string dir = "/var/tmp/ke-bench-messages-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string home = dir + "/home", rec = dir + "/rec";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(rec);
  uint64_t t0 = BenchMonoNs();
  double mb = static_cast<double>(make(rec, hours)) / 1e6;
  std::printf("%s: %.1f hours, %.1f MB of pcapng in %zu files, written in %.1f s\n", name, hours,
              mb,
              static_cast<size_t>(std::distance(std::filesystem::directory_iterator(rec),
                                                std::filesystem::directory_iterator{})),
              static_cast<double>(BenchMonoNs() - t0) / 1e9);
  for (const char* command : {"--messages", "--stats"}) {
    Run(command, rec, home);  // the files into the page cache
    Timing t = Run(command, rec, home);
    std::printf(
        "  %-10s exit %d, %9llu lines, %6.2f s wall, %6.2f s CPU: %6.1f MB/s of pcapng"
        " (target >= 20)\n",
        command, t.status, static_cast<unsigned long long>(t.lines), t.wallS, t.cpuS,
        t.cpuS > 0 ? mb / t.cpuS : 0.0);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 24, floodHours = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--hours")) hours = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--flood-hours")) floodHours = std::atof(argv[i + 1]);
  }
  Measure("demo", hours, Demo);
  if (floodHours > 0) Measure("flood", floodHours, Flood);
  return 0;
}
