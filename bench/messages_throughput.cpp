// ke-bench-messages [--hours H] [--flood-hours H] [--runs N] [--reference BIN] [--keep DIR]
// Writes journals as the recording writes them (a file an hour) and times the real binary's
// --messages and --stats over them, each on one core (its own process, its output read by the
// bench and thrown away):
//   demo:  H hours (default 24) of the demo's traffic (Modbus RTU polls and their answers,
//          text exchanges, 255-byte bursts, exceptions) at 19200 Bd;
//   flood: H hours (default 1) of both ports at 115200 Bd without a pause (long packets).
// Prints per journal and command: MB of pcapng, the median of N runs (default 3) of wall and
// CPU seconds, MB of pcapng per CPU second (target: at least 20), and the lines written.
// --reference BIN runs another build of the program (an older commit's) in turn with this
// one, prints its figures beside, and compares the two outputs (length and two digests):
// the exit code is 1 when they differ. --keep DIR writes the journals into DIR/<name>-<H>h and
// leaves them there; journals already there are read again (for a profiler, or an old build).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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
  uint64_t lines = 0, bytes = 0;
  uint64_t digest[2] = {0, 0};
  int status = -1;
  bool SameOutput(const Timing& o) const {
    return bytes == o.bytes && digest[0] == o.digest[0] && digest[1] == o.digest[1];
  }
};

// Two digests of the output, each word-wise over 8-byte words (the tail zero-padded; the
// length is compared apart): FNV-1a's and a multiply-rotate one.
class Digest {
  static_assert(std::endian::native == std::endian::little, "the words are read as stored");

 public:
  void Add(const char* p, size_t n) {
    bytes_ += n;
    for (; n > 0 && fill_ > 0; --n) Byte(static_cast<uint8_t>(*p++));
    // Whole words at once (the bytes in little-endian order, as Byte puts them together), so
    // that the bench reads faster than the program writes.
    for (; n >= 8; n -= 8, p += 8) {
      std::memcpy(&word_, p, 8);
      Word();
    }
    for (; n > 0; --n) Byte(static_cast<uint8_t>(*p++));
  }
  void End(Timing* t) {
    if (fill_) Word();
    t->bytes = bytes_;
    t->digest[0] = a_;
    t->digest[1] = b_;
  }

 private:
  void Byte(uint8_t b) {
    word_ |= static_cast<uint64_t>(b) << (8 * fill_);
    if (++fill_ == 8) Word();
  }
  void Word() {
    a_ = (a_ ^ word_) * 0x100000001B3ull;
    b_ = ((b_ + word_) * 0x9E3779B97F4A7C15ull);
    b_ = b_ << 31 | b_ >> 33;
    word_ = 0;
    fill_ = 0;
  }
  uint64_t a_ = 0xCBF29CE484222325ull, b_ = 0;
  uint64_t word_ = 0, bytes_ = 0;
  int fill_ = 0;
};

// A binary on the journal, its output counted, digested and thrown away.
Timing Run(const std::string& bin, const std::string& command, const std::string& dir,
           const std::string& home) {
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
    execl(bin.c_str(), bin.c_str(), command.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Timing t;
  Digest digest;
  static char buf[1 << 16];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    digest.Add(buf, static_cast<size_t>(n));
    t.lines += static_cast<uint64_t>(std::count(buf, buf + n, '\n'));
  }
  digest.End(&t);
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

// The outputs for the journals of the default hours as the program wrote them before its
// reading was made faster (commit 7e822c6): a faster path writes them byte for byte the same.
struct Recorded {
  const char* name;
  double hours;
  const char* command;
  uint64_t bytes, digest[2];
};
constexpr Recorded kRecorded[] = {
    {"demo", 24, "--messages", 187425716, {0xe51a45c7eda5af37, 0x27bd28dd8ab2dfdd}},
    {"demo", 24, "--stats", 404, {0xeaaef84bfbb34733, 0x45078ee60a382eae}},
    {"flood", 1, "--messages", 531578787, {0xe71b2a78762ce99c, 0xe02f234925125fc7}},
    {"flood", 1, "--stats", 392, {0x28ba97e8aa9de826, 0x126a1208dc3fc24d}},
};

struct Options {
  double hours = 24, floodHours = 1;
  int runs = 3;
  std::string reference;  // another build to time in turn and compare with
  std::string keep;       // where the journals stay
};

// The median run by CPU time (of an odd number; the upper one of an even).
Timing Median(std::vector<Timing> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Timing& a, const Timing& b) { return a.cpuS < b.cpuS; });
  return runs[runs.size() / 2];
}

void Print(const char* who, const char* command, const Timing& t, double mb) {
  std::printf(
      "  %-10s %-9s exit %d, %9llu lines, %6.2f s wall, %6.2f s CPU: %6.1f MB/s of pcapng"
      " (target >= 20)\n",
      command, who, t.status, static_cast<unsigned long long>(t.lines), t.wallS, t.cpuS,
      t.cpuS > 0 ? mb / t.cpuS : 0.0);
}

uint64_t DirBytes(const std::string& dir) {
  uint64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.file_size();
  return n;
}

// False when an output differs from the one recorded or the reference's, or from run to run.
bool Measure(const Options& o, const char* name, double hours,
             uint64_t (*make)(const std::string&, double)) {
  std::string dir = "/var/tmp/ke-bench-messages-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string home = dir + "/home", rec = dir + "/rec";
  if (!o.keep.empty()) {
    char sub[64];
    std::snprintf(sub, sizeof sub, "/%s-%gh", name, hours);
    rec = o.keep + sub;
  }
  std::filesystem::create_directories(home);
  bool made = !std::filesystem::exists(rec) || std::filesystem::is_empty(rec);
  std::filesystem::create_directories(rec);
  uint64_t t0 = BenchMonoNs();
  double mb = static_cast<double>(made ? make(rec, hours) : DirBytes(rec)) / 1e6;
  std::printf(
      "%s: %.1f hours, %.1f MB of pcapng in %zu files in %s, %s in %.1f s\n", name, hours, mb,
      static_cast<size_t>(std::distance(std::filesystem::directory_iterator(rec),
                                        std::filesystem::directory_iterator{})),
      rec.c_str(), made ? "written" : "found", static_cast<double>(BenchMonoNs() - t0) / 1e9);
  bool same = true;
  for (const char* command : {"--messages", "--stats"}) {
    Run(KE_MIR_BIN, command, rec, home);  // the files into the page cache
    std::vector<Timing> ours, theirs;
    for (int i = 0; i < o.runs; ++i) {
      // In turn, so that a change of the machine's load falls on both alike.
      ours.push_back(Run(KE_MIR_BIN, command, rec, home));
      if (!o.reference.empty()) theirs.push_back(Run(o.reference, command, rec, home));
    }
    Timing t = Median(ours);
    Print("this", command, t, mb);
    bool equal = true;
    for (const Timing& a : ours) equal = equal && a.SameOutput(t);
    std::printf(
        "  %-10s output of %llu bytes, digests %016llx %016llx%s\n", command,
        static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.digest[0]),
        static_cast<unsigned long long>(t.digest[1]), equal ? "" : ", NOT THE SAME in every run");
    for (const Recorded& r : kRecorded) {
      if (std::strcmp(r.name, name) != 0 || r.hours != hours || std::strcmp(r.command, command))
        continue;
      Timing want;
      want.bytes = r.bytes;
      want.digest[0] = r.digest[0];
      want.digest[1] = r.digest[1];
      bool as = t.SameOutput(want);
      std::printf("  %-10s output %s\n", command,
                  as ? "the same as recorded" : "DIFFERS from the one recorded");
      equal = equal && as;
    }
    if (!theirs.empty()) {
      Timing r = Median(theirs);
      Print("reference", command, r, mb);
      bool as = true;
      for (const Timing& b : theirs) as = as && t.SameOutput(b);
      std::printf("  %-10s output %s\n", command,
                  as ? "the same as the reference's" : "DIFFERS from the reference's");
      equal = equal && as;
    }
    same = same && equal;
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--hours")) o.hours = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--flood-hours")) o.floodHours = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) o.runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--reference")) o.reference = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) o.keep = argv[i + 1];
  }
  bool same = true;
  if (o.hours > 0) same = Measure(o, "demo", o.hours, Demo) && same;
  if (o.floodHours > 0) same = Measure(o, "flood", o.floodHours, Flood) && same;
  return same ? 0 : 1;
}
