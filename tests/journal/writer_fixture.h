// The journal writer in a test: its parts on a directory of the test's own, a board whose
// CPU lock the sink's producers take, a host whose clock and loss counters the test sets,
// and the files read back in name order.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/journal_file.h"
#include "platform/linux/journal/journal_closer.h"
#include "platform/linux/journal/journal_dir.h"
#include "platform/linux/journal/journal_output.h"
#include "platform/linux/journal/journal_ring.h"
#include "platform/linux/journal/journal_writer.h"
#include "platform/linux/machine/linux_board.h"
#include "platform/linux/machine/thread_start.h"

// The machine's side: the board's clock, a wall clock the test may step, and counters and
// lines the test sets.
class TestHost final : public JnlHost {
 public:
  explicit TestHost(const LinuxBoard& board) : board_(board) {}
  uint64_t ClockNs() const override { return board_.ClockNs(); }
  uint64_t RealtimeNs() const override { return board_.ClockNs() + epochNs_.load(); }
  std::atomic<uint64_t> epochNs_{1700000000000000000ull};
  void LossCounts(int com, uint64_t* overruns, uint64_t* drops) const override {
    *overruns = overruns_[com - 1].load();
    *drops = drops_[com - 1].load();
  }
  JnlLine Line(int) const override { return {115200, 8, 'N', 1}; }
  // Counted; answered as the test says (nothing by default: no machine behind it).
  void LookAtPorts() const override {
    ++looks_;
    if (answer_) answer_();
  }
  std::atomic<uint64_t> overruns_[2] = {0, 0}, drops_[2] = {0, 0};
  mutable std::atomic<int> looks_{0};
  std::function<void()> answer_;

 private:
  const LinuxBoard& board_;
};

inline std::string TestTempDir(const char* stem) {
  std::string t = std::string("/tmp/") + stem + "_XXXXXX";
  return mkdtemp(t.data()) ? t : std::string();
}

inline bool TestUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WriterTest : public ::testing::Test {
 public:  // the tests' helpers use them too
  std::string path;
  LinuxBoard board;
  std::unique_ptr<TestHost> host;
  JnlConfig config;
  std::unique_ptr<JnlDir> dir;
  std::unique_ptr<JnlCloser> closer;
  std::unique_ptr<JnlOutput> output;
  std::unique_ptr<JnlSink> sink;
  std::unique_ptr<JnlWriter> writer;
  std::vector<std::string> told;
  std::mutex toldMu;

  void SetUp() override {
    path = TestTempDir("kemir_writer");
    ASSERT_FALSE(path.empty());
    host = std::make_unique<TestHost>(board);
    config.dir = path;
    config.session.version = "test";
    config.session.host = "host";
    config.session.ports[0].device = "/dev/ttyS8";
    config.session.ports[1].device = "/dev/ttyS9";
    config.minFreeBytes = 0;
  }
  void TearDown() override {
    StopAll();
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }

  JnlTell Tell() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> g(toldMu);
      told.push_back(text);
    };
  }
  // The parts on path; queueItems: the sink's queue.
  void Make(size_t queueItems = JnlQueue::DEFAULT_ITEMS) {
    dir = std::make_unique<JnlDir>();
    ASSERT_EQ(dir->Open(path), 0);
    closer = std::make_unique<JnlCloser>(*dir, config.keepFiles, config.doneCommand, true, Tell());
    output = std::make_unique<JnlFileOutput>(*dir, *closer, JnlNextNumber(dir->Names()),
                                             config.minFreeBytes);
    sink = std::make_unique<JnlSink>(board, queueItems);
    ASSERT_EQ(sink->Open(), 0);
  }
  void Start() {
    writer = std::make_unique<JnlWriter>(*sink, *host, *output, config, Tell());
    LnxThreadStarter starter;
    ASSERT_EQ(closer->Start(starter), 0);
    ASSERT_EQ(writer->Start(starter), 0);
    ASSERT_EQ(starter.Wait(), 0);
  }
  void StopAll() {
    if (writer) writer->Stop();
    if (closer) closer->Stop(5000);
  }

  // As delivery hands events on: under the CPU lock.
  void Feed(int com, uint64_t ns, uint8_t byte, LineEvent e = LineEvent::Data) {
    LineChar c{ns, e, byte};
    board.Disable();
    sink->Take(com, &c, 1);
    sink->Through(ns);
    board.Enable();
  }
  void FeedRun(int com, const std::vector<LineChar>& run) {
    board.Disable();
    sink->Take(com, run.data(), run.size());
    sink->Through(run.back().ns);
    board.Enable();
  }
  void LineSet(int com, uint16_t divisor, uint8_t lcr, uint64_t ns) {
    board.Disable();
    sink->LineSet(com, divisor, lcr, false, ns, 0);
    board.Enable();
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(path))
      if (e.path().filename() != JNL_LOCK_NAME) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  // Every item of the files in name order; a file that does not read cleanly fails.
  std::vector<JnlItem> ReadAll() const {
    std::vector<JnlItem> items;
    for (const std::string& f : Files()) {
      JnlFileResult r = JnlReadFile((path + "/" + f).c_str(), [&](const JnlItem& item) {
        items.push_back(item);
        return true;
      });
      EXPECT_EQ(r.sysError, 0) << f;
      EXPECT_EQ(r.problem, "") << f;
    }
    return items;
  }
  static std::vector<JnlEvent> EventsOf(const std::vector<JnlItem>& items) {
    std::vector<JnlEvent> events;
    for (const JnlItem& i : items)
      if (!i.isMark) events.push_back(i.event);
    return events;
  }
  static std::vector<JnlMark> MarksOf(const std::vector<JnlItem>& items) {
    std::vector<JnlMark> marks;
    for (const JnlItem& i : items)
      if (i.isMark) marks.push_back(i.mark);
    return marks;
  }
};
