// The writer thread from the sink to the files: every event once and in order across
// rotations, marks at their times, losses marked with their number, the ring and the
// command for complete files, rotation on a quiet line, a stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <mutex>
#include <random>

#include "pcapng/journal_fixture.h"
#include "writer_fixture.h"

namespace {

constexpr uint64_t kMs = 1000000;

// Both ports, bytes at 115200 Bd's character time in runs, with the other port between.
std::vector<JnlEvent> RandomEvents(uint32_t seed, size_t n, uint64_t startNs) {
  std::mt19937 rng(seed);
  std::vector<JnlEvent> events;
  uint64_t ns = startNs;
  int com = 1;
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 16 == 0) com = 3 - com;
    ns += rng() % 8 == 0 ? rng() % (5 * kMs) : 86806;
    LineEvent e = rng() % 200 == 0 ? LineEvent::Framing : LineEvent::Data;
    events.push_back({com, ns, e, static_cast<uint8_t>(rng())});
  }
  return events;
}

TEST_F(WriterTest, EveryEventOnceAndInOrderAcrossRotations) {
  config.rotation.sizeBytes = 20000;
  Make();
  Start();
  std::vector<JnlEvent> sent = RandomEvents(7, 60000, board.ClockNs());
  for (size_t i = 0; i < sent.size();) {
    // Runs of one port, as delivery gives them.
    std::vector<LineChar> run;
    int com = sent[i].com;
    for (; i < sent.size() && sent[i].com == com && run.size() < 256; ++i)
      run.push_back({sent[i].ns, sent[i].event, sent[i].byte});
    FeedRun(com, run);
  }
  StopAll();
  std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 5u);
  for (const std::string& f : files) {
    JnlName n;
    ASSERT_TRUE(JnlParseName(f, &n)) << f;
    EXPECT_FALSE(n.part) << f;
    // At the size, but for the messages open then and the section's end.
    uintmax_t bytes = std::filesystem::file_size(path + "/" + f);
    if (f != files.back()) {
      EXPECT_GE(bytes, 20000u) << f;
    }
    EXPECT_LT(bytes, 22000u) << f;
  }
  EXPECT_EQ(EventsOf(ReadAll()), sent);
  JnlTotals t = writer->Totals();
  EXPECT_EQ(t.events[0] + t.events[1], sent.size());
  EXPECT_EQ(t.filesBegun, files.size());
  EXPECT_EQ(closer->Files(), files.size());
}

// A mark stamped after the events taken waits for them: it goes in where its time is. One
// stamped before them keeps its time and goes in where it came, before the message still
// open (so file order and time order differ there).
TEST_F(WriterTest, MarksSitAtTheirTimes) {
  Make();
  Start();
  uint64_t t0 = board.ClockNs() + 1000 * kMs;
  for (int i = 0; i < 10; ++i) Feed(1, t0 + i * 10 * kMs, static_cast<uint8_t>(i));
  LineSet(2, 6, 0x03, t0 + 150 * kMs);  // later than every event so far: 19200 8N1
  LineSet(1, 12, 0x03, t0 + 45 * kMs);  // earlier: 9600 8N1
  for (int i = 10; i < 20; ++i) Feed(1, t0 + i * 10 * kMs, static_cast<uint8_t>(i));
  StopAll();
  std::vector<JnlItem> items = ReadAll();
  std::vector<std::string> order;
  for (const JnlItem& i : items)
    order.push_back(i.isMark ? "line" + std::to_string(i.mark.com) : std::to_string(i.event.byte));
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    if (i == 9) want.push_back("line1");  // the message of byte 9 was still open
    if (i == 15) want.push_back("line2");
    want.push_back(std::to_string(i));
  }
  EXPECT_EQ(order, want);
  std::vector<JnlMark> marks = MarksOf(items);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].line, (JnlLine{9600, 8, 'N', 1}));
  EXPECT_EQ(marks[1].line, (JnlLine{19200, 8, 'N', 1}));
  EXPECT_EQ(marks[0].ns, t0 + 45 * kMs);
  EXPECT_EQ(marks[1].ns, t0 + 150 * kMs);
}

// Events the queue has no room for are counted, and marked with their number at the first
// of them once there is room.
TEST_F(WriterTest, AFullQueueMarksItsLossWhereItBegan) {
  Make(1024);
  uint64_t t0 = board.ClockNs() + 1000 * kMs;
  size_t fed = 0;
  for (; fed < 2000; ++fed) Feed(2, t0 + fed * kMs, 0x55);  // no writer yet: the queue fills
  uint64_t dropped = sink->Dropped(2);
  ASSERT_GT(dropped, 0u);
  Start();
  ASSERT_TRUE(TestUntil([&] { return sink->Queue().Used() == 0; }));
  for (; fed < 2100; ++fed) Feed(2, t0 + fed * kMs, 0x66);
  StopAll();
  std::vector<JnlItem> items = ReadAll();
  std::vector<JnlMark> marks = MarksOf(items);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].kind, JnlMarkKind::EventsLost);
  EXPECT_EQ(marks[0].loss, JnlLoss::JournalDrop);
  EXPECT_EQ(marks[0].com, 2);
  EXPECT_EQ(marks[0].count, dropped);
  uint64_t kept = 2000 - dropped;
  EXPECT_EQ(marks[0].ns, t0 + kept * kMs);  // the first event lost
  EXPECT_EQ(EventsOf(items).size(), 2100 - dropped);
  EXPECT_EQ(writer->Totals().journalLost[1], dropped);
}

TEST_F(WriterTest, DeviceOverrunsAndRecordingDropsAreMarkedWithTheirNumber) {
  Make();
  Start();
  uint64_t t0 = board.ClockNs();
  Feed(1, t0 + kMs, 0x41);
  host->overruns_[0] = 5;  // the device counted them before the overrun event came
  Feed(1, t0 + 2 * kMs, 0, LineEvent::Overrun);
  Feed(1, t0 + 3 * kMs, 0x42);
  host->drops_[1] = 7;
  ASSERT_TRUE(TestUntil([&] { return writer->Totals().recordingLost[1] == 7; }));
  Feed(2, board.ClockNs() + 50 * kMs, 0x43);  // past the drop's time
  StopAll();
  std::vector<JnlMark> marks = MarksOf(ReadAll());
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].loss, JnlLoss::DeviceOverrun);
  EXPECT_EQ(marks[0].count, 5u);
  EXPECT_EQ(marks[0].ns, t0 + 2 * kMs);
  EXPECT_EQ(marks[1].loss, JnlLoss::RecordingDrop);
  EXPECT_EQ(marks[1].com, 2);
  EXPECT_EQ(marks[1].count, 7u);
  JnlTotals t = writer->Totals();
  EXPECT_EQ(t.deviceLost[0], 5u);
  EXPECT_EQ(t.recordingLost[1], 7u);
}

// The ring keeps the newest N complete files; the command sees every complete file in turn,
// its path as the last argument.
TEST_F(WriterTest, TheRingKeepsTheNewestFilesAndTheCommandSeesEachOne) {
  std::string log = path + "/../" + std::filesystem::path(path).filename().string() + ".log";
  std::string script = path + ".sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\necho \"$1 $2\" >> " << log << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  config.rotation.sizeBytes = 5000;
  config.keepFiles = 2;
  config.doneCommand = script + "  first";
  Make();
  Start();
  uint64_t t0 = board.ClockNs();
  for (int i = 0; i < 8000; ++i) Feed(1 + i % 2, t0 + static_cast<uint64_t>(i) * kMs, 0x30);
  StopAll();
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  uint64_t begun = writer->Totals().filesBegun;
  ASSERT_GT(begun, 3u);
  JnlName last;
  ASSERT_TRUE(JnlParseName(files[1], &last));
  EXPECT_EQ(last.number, begun);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), begun);
  EXPECT_EQ(lines.back(), "first " + path + "/" + files[1]);
  std::filesystem::remove(log);
  std::filesystem::remove(script);
}

TEST_F(WriterTest, AQuietLineRotatesByTime) {
  config.rotation.timeS = 1;
  Make();
  Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  StopAll();
  EXPECT_GE(Files().size(), 3u);
  for (const std::string& f : Files()) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
  EXPECT_TRUE(EventsOf(ReadAll()).empty());
}

// A stream gets its blocks while the run goes on, and ends for good when its reader goes.
TEST_F(WriterTest, AStreamIsWrittenAsItGoesAndEndsWithItsReader) {
  signal(SIGPIPE, SIG_IGN);  // as the program has it: a write to a pipe nobody reads fails
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  config.dir = JNL_TO_STDOUT;
  Make();
  output = std::make_unique<JnlStreamOutput>(fds[1]);
  Start();
  Feed(1, board.ClockNs(), 0x7E);
  std::vector<uint8_t> got;
  auto has = [&] {
    uint8_t buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    return TestPackets(got).size() == 1;
  };
  EXPECT_TRUE(TestUntil(has, 2000)) << "the packet, before the end of the run";
  close(fds[0]);
  Feed(1, board.ClockNs(), 0x7F);
  ASSERT_TRUE(TestUntil([&] { return writer->Totals().ended; }));
  StopAll();
  close(fds[1]);
}

// A stream's reader: what came so far, on a thread of its own until the write end closes.
class StreamRead {
 public:
  explicit StreamRead(int fd)
      : fd_(fd), thread_([this, fd] {
          uint8_t buf[4096];
          for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            std::lock_guard<std::mutex> g(mu_);
            got_.insert(got_.end(), buf, buf + n);
          }
        }) {}
  ~StreamRead() {
    Finish();
    close(fd_);
  }
  // Everything up to the end of the stream is in (its write end closed).
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  StreamRead(const StreamRead&) = delete;
  StreamRead& operator=(const StreamRead&) = delete;
  std::vector<TestPacket> Data() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<TestPacket> data;
    for (const TestPacket& p : TestPackets(got_))
      if (p.code == JNL_RTAC_RX_START) data.push_back(p);
    return data;
  }

 private:
  int fd_;
  std::mutex mu_;
  std::vector<uint8_t> got_;
  std::thread thread_;
};

// The writer stopped, then the stream's write end closed: on every way out of a test, before
// its reader is joined.
struct StreamEnd {
  WriterTest& t;
  int fd;
  ~StreamEnd() { Now(); }
  void Now() {
    if (fd < 0) return;
    t.StopAll();
    close(fd);
    fd = -1;
  }
};

// A stream on a quiet line: once a message's gap has run out by the clock, the writer asks the
// machine to look at its ports, and the Through of the look ends the message, well before the
// cut (50 ms) or the clock rule (100 ms) could. Here the host answers each look as the
// machine does: through up to now.
TEST_F(WriterTest, OnAQuietStreamTheLooksThroughEndsTheMessage) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  config.dir = JNL_TO_STDOUT;
  Make();
  output = std::make_unique<JnlStreamOutput>(fds[1]);
  host->answer_ = [this] {
    board.Disable();
    sink->Through(board.ClockNs());
    board.Enable();
  };
  Start();
  StreamRead stream(fds[0]);
  StreamEnd end{*this, fds[1]};
  uint64_t fastestNs = UINT64_MAX;
  for (uint8_t m = 0; m < 3; ++m) {
    uint64_t t0 = board.ClockNs();
    Feed(1, t0, m);
    Feed(1, t0 + 100000, 0x80 | m);
    ASSERT_TRUE(TestUntil([&] { return stream.Data().size() == m + 1u; }, 5000)) << int{m};
    fastestNs = std::min(fastestNs, board.ClockNs() - t0);
    EXPECT_EQ(stream.Data().back().payload,
              (std::vector<uint8_t>{m, static_cast<uint8_t>(0x80 | m)}))
        << "one packet, whole";
  }
  EXPECT_GE(host->looks_.load(), 3);
  EXPECT_LT(fastestNs, 40 * kMs) << "not by the cut or the clock rule";
}

// A look whose answer is short of the gap (a driver holding bytes back keeps its port behind
// the clock) ends nothing, although the gap has run out by the clock: a byte of the message
// that comes late still joins it. The writer looks again until delivery is through.
TEST_F(WriterTest, AnAnswerShortOfTheGapLeavesTheMessageOpen) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  config.dir = JNL_TO_STDOUT;
  Make();
  output = std::make_unique<JnlStreamOutput>(fds[1]);
  std::atomic<uint64_t> answerNs{0};  // 0: the clock's now
  host->answer_ = [&] {
    board.Disable();
    uint64_t a = answerNs.load();
    sink->Through(a ? a : board.ClockNs());
    board.Enable();
  };
  Start();
  StreamRead stream(fds[0]);
  StreamEnd end{*this, fds[1]};
  uint64_t t0 = board.ClockNs();
  answerNs = t0 + 1000;
  Feed(1, t0, 0x41);
  ASSERT_TRUE(TestUntil([&] { return host->looks_.load() >= 3; }, 5000));
  // Before the cut (50 ms after the first byte) could end it.
  if (board.ClockNs() - t0 > 30 * kMs) GTEST_SKIP() << "too slow here to tell the cut apart";
  EXPECT_TRUE(stream.Data().empty()) << "ended by the clock, not by delivery";
  Feed(1, t0 + 800000, 0x42);  // within the gap (1.75 ms) of the first
  answerNs = 0;
  ASSERT_TRUE(TestUntil([&] { return !stream.Data().empty(); }, 5000));
  end.Now();
  stream.Finish();
  EXPECT_EQ(stream.Data().size(), 1u);
  EXPECT_EQ(stream.Data()[0].payload, (std::vector<uint8_t>{0x41, 0x42}));
}

// Runs of bytes at the character time, alternating ports: what a busy line gives.
void FeedBytes(WriterTest& t, uint64_t* ns, size_t bytes, uint64_t* fed) {
  for (size_t done = 0; done < bytes; done += 200) {
    std::vector<LineChar> run;
    for (int i = 0; i < 200; ++i) run.push_back({* ns += 86806, LineEvent::Data, 0x5A});
    *ns += 5 * kMs;
    fed[done / 200 % 2] += run.size();
    t.FeedRun(1 + static_cast<int>(done / 200 % 2), run);
  }
}

// Everything fed is either in a file or counted as dropped, and each port's drops are marked
// with their number in the file that follows the gap; every file reads to its end.
void CheckGap(WriterTest& t, const uint64_t fed[2]) {
  JnlTotals totals = t.writer->Totals();
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(totals.journalLost[i], 0u) << i;
    EXPECT_EQ(totals.events[i] + totals.journalLost[i], fed[i]) << i;
  }
  uint64_t marked[2] = {0, 0};
  for (const JnlMark& m : WriterTest::MarksOf(t.ReadAll())) {
    EXPECT_EQ(m.loss, JnlLoss::JournalDrop);
    marked[m.com - 1] += m.count;
  }
  EXPECT_EQ(marked[0], totals.journalLost[0]);
  EXPECT_EQ(marked[1], totals.journalLost[1]);
  bool stopped = false, again = false;
  for (const std::string& s : t.told) {
    stopped |= s.find("events are counted until it can write again") != std::string::npos;
    again |= s.find("writing again in ke-mir_") != std::string::npos;
  }
  EXPECT_TRUE(stopped && again);
}

// A full disk (a small tmpfs, where one can be mounted): the file is cut back to its whole
// blocks, a gap begins, and writing goes on in a new file once there is room.
TEST_F(WriterTest, AFullDiskIsAGapThatEndsWhenThereIsRoom) {
  if (geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=640k tmpfs " + path + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string p;
    ~Unmount() { std::system(("umount -l " + p).c_str()); }  // the directory is still open
  } unmount{path};
  Make();
  Start();
  uint64_t ns = board.ClockNs(), fed[2] = {0, 0};
  FeedBytes(*this, &ns, 800000, fed);
  ASSERT_TRUE(TestUntil([&] { return writer->Totals().gap; }));
  FeedBytes(*this, &ns, 20000, fed);  // dropped in the gap
  ASSERT_TRUE(TestUntil([&] { return closer->Files() == 1; }));
  for (const std::string& f : Files()) std::filesystem::remove(path + "/" + f);  // room again
  ASSERT_TRUE(TestUntil([&] { return !writer->Totals().gap; }));
  FeedBytes(*this, &ns, 20000, fed);
  StopAll();
  CheckGap(*this, fed);
}

// Over the file-size limit (SIGXFSZ ignored, as the program has it) a write fails with EFBIG:
// the same gap, and the next file begins from nothing again.
TEST_F(WriterTest, TheFileSizeLimitIsAGapAndTheNextFileGoesOn) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Make();
  Start();
  uint64_t ns = board.ClockNs(), fed[2] = {0, 0};
  FeedBytes(*this, &ns, 150000, fed);
  bool gap = TestUntil([&] { return writer->Totals().gap; });
  FeedBytes(*this, &ns, 10000, fed);
  bool again = gap && TestUntil([&] { return !writer->Totals().gap; });
  FeedBytes(*this, &ns, 10000, fed);
  StopAll();
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(gap && again);
  ASSERT_GE(Files().size(), 2u);
  for (const std::string& f : Files())
    EXPECT_LE(std::filesystem::file_size(path + "/" + f), 100000u) << f;
  CheckGap(*this, fed);
}

// Below the minimum of free space no file is begun at all: a gap from the start, told so.
TEST_F(WriterTest, BelowTheMinimumOfFreeSpaceNothingIsWritten) {
  config.minFreeBytes = INT64_MAX;
  Make();
  Start();
  Feed(1, board.ClockNs(), 0x41);
  StopAll();
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(writer->Totals().gap);
  EXPECT_EQ(writer->Totals().journalLost[0], 1u);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told[0], "journal: free space in " + path +
                         " below the minimum; events are counted until it can write again");
}

// Messages of the ports in delivery order, each a run of bytes at 115200 Bd's character
// time: {port, first byte's time, bytes}.
struct TestMessage {
  int com;
  uint64_t ns;
  size_t bytes;
};
std::vector<JnlEvent> MessageEvents(const std::vector<TestMessage>& messages) {
  std::vector<JnlEvent> events;
  for (const TestMessage& m : messages)
    for (size_t b = 0; b < m.bytes; ++b)
      events.push_back({m.com, m.ns + b * 86806, LineEvent::Data, static_cast<uint8_t>(b)});
  std::stable_sort(events.begin(), events.end(),
                   [](const JnlEvent& a, const JnlEvent& b) { return a.ns < b.ns; });
  return events;
}

// As delivery hands them on: runs of one port.
void FeedEvents(WriterTest& t, const std::vector<JnlEvent>& events) {
  for (size_t i = 0; i < events.size();) {
    std::vector<LineChar> run;
    int com = events[i].com;
    for (; i < events.size() && events[i].com == com; ++i)
      run.push_back({events[i].ns, events[i].event, events[i].byte});
    t.FeedRun(com, run);
  }
}

// A new file by size waits for the message in progress: no message is cut in two. Where
// the ports take turns (a request, its answer) the order stays exact; where their messages
// overlap all the time, each port's order and the packets' order by their first byte hold.
TEST_F(WriterTest, ANewFileNeverCutsAMessage) {
  config.rotation.sizeBytes = 10000;
  Make();
  Start();
  uint64_t t0 = board.ClockNs() + 1000 * kMs;
  std::vector<TestMessage> turns, overlapping;
  for (uint64_t i = 0; i < 600; ++i) {
    turns.push_back({1, t0 + i * 5 * kMs, 8});
    turns.push_back({2, t0 + i * 5 * kMs + 1500000, 9});
  }
  uint64_t t1 = t0 + 4000 * kMs;
  for (uint64_t i = 0; i < 600; ++i) {  // 30 bytes (2.6 ms) every 5 ms, the other 2.5 ms on
    overlapping.push_back({1, t1 + i * 5 * kMs, 30});
    overlapping.push_back({2, t1 + i * 5 * kMs + 2500000, 30});
  }
  std::vector<JnlEvent> first = MessageEvents(turns), second = MessageEvents(overlapping);
  FeedEvents(*this, first);
  FeedEvents(*this, second);
  StopAll();
  std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 10u);
  uint64_t lastFirstNs = 0;
  for (const std::string& f : files) {
    std::ifstream in(path + "/" + f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    for (const TestPacket& p : TestPackets(bytes)) {
      if (p.code != JNL_RTAC_RX_START) continue;
      uint64_t ns = p.ns + kTestEpoch - host->epochNs_;  // the machine's time
      size_t want = ns < t1 ? (p.com == 1 ? 8 : 9) : 30;
      EXPECT_EQ(p.payload.size(), want) << f << " COM" << p.com << " at " << ns;
      EXPECT_GE(ns, lastFirstNs) << f;
      lastFirstNs = ns;
    }
  }
  std::vector<JnlEvent> got = EventsOf(ReadAll());
  ASSERT_EQ(got.size(), first.size() + second.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin())) << "taking turns: exact";
  for (int com = 1; com <= 2; ++com) {
    std::vector<JnlEvent> want, have;
    for (const JnlEvent& e : second)
      if (e.com == com) want.push_back(e);
    for (size_t i = first.size(); i < got.size(); ++i)
      if (got[i].com == com) have.push_back(got[i]);
    EXPECT_EQ(have, want) << "COM" << com;
  }
}

// The wall clock stepped an hour ahead while recording (the time set after boot): the step
// is marked where it was seen, and the times from there on, and the next file's name, follow
// it, in a section with the new epoch; the machine times and their order stay exact.
TEST_F(WriterTest, AWallClockStepIsMarkedAndFollowed) {
  Make();
  Start();
  const uint64_t epoch = host->epochNs_, hour = 3600 * kMs * 1000;
  std::vector<JnlEvent> sent;
  uint64_t t0 = board.ClockNs();
  for (int i = 0; i < 10; ++i) sent.push_back({1, t0 + i * kMs, LineEvent::Data, 0x41});
  FeedEvents(*this, sent);
  ASSERT_TRUE(TestUntil([&] { return sink->Queue().Used() == 0; }));
  host->epochNs_ += hour;
  ASSERT_TRUE(TestUntil([&] { return closer->Files() == 1; })) << "a new file follows the clock";
  uint64_t t1 = board.ClockNs();
  std::vector<JnlEvent> after;
  for (int i = 0; i < 10; ++i) after.push_back({2, t1 + i * kMs, LineEvent::Data, 0x42});
  FeedEvents(*this, after);
  StopAll();
  sent.insert(sent.end(), after.begin(), after.end());
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  JnlName a, b;
  ASSERT_TRUE(JnlParseName(files[0], &a) && JnlParseName(files[1], &b));
  EXPECT_GE(b.utcSeconds - a.utcSeconds, 3600u);
  EXPECT_LT(b.utcSeconds - a.utcSeconds, 3610u);
  std::vector<JnlItem> items = ReadAll();
  EXPECT_EQ(EventsOf(items), sent);
  std::vector<JnlMark> marks = MarksOf(items);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].kind, JnlMarkKind::ClockStepped);
  EXPECT_EQ(JnlMarkText(marks[0]), "wall clock stepped by +3600.000 s");
  JnlMark back = marks[0];
  back.count = static_cast<uint64_t>(-int64_t{250000000});
  EXPECT_EQ(JnlMarkText(back), "wall clock stepped by -0.250 s");
  EXPECT_GT(marks[0].ns, sent[9].ns);
  EXPECT_LT(marks[0].ns, t1);
  for (const JnlItem& i : items) {
    uint64_t want = !i.isMark && i.event.com == 1 ? epoch : epoch + hour;
    EXPECT_LT(i.epochNs > want ? i.epochNs - want : want - i.epochNs, kMs) << i.section;
  }
}

// A stream's reader that takes the blocks a few bytes at a time, then goes: the journal
// waits for it meanwhile, and once it is gone what it did not get whole is counted as
// dropped, from the start of the block it had part of.
TEST_F(WriterTest, AStreamsLossIsCountedFromAWholeBlock) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  config.dir = JNL_TO_STDOUT;
  Make();
  output = std::make_unique<JnlStreamOutput>(fds[1]);
  Start();
  std::atomic<size_t> read{0};
  std::thread reader([&] {
    char buf[100];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) read += static_cast<size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fds[0]);
  });
  // Runs of the two ports in turn, a microsecond a byte: nothing waits for its time to come.
  uint64_t ns = board.ClockNs(), fed[2] = {0, 0};
  auto feed = [&](int runs) {
    for (int r = 0; r < runs; ++r) {
      std::vector<LineChar> run;
      for (int i = 0; i < 200; ++i) run.push_back({ns += 1000, LineEvent::Data, 0x5A});
      FeedRun(1 + r % 2, run);
      fed[r % 2] += run.size();
    }
  };
  feed(200);
  reader.join();
  ASSERT_TRUE(TestUntil([&] { return writer->Totals().ended; }));
  feed(20);
  StopAll();
  close(fds[1]);
  EXPECT_GT(read, 8192u) << "more than the pipe holds, taken while it was waited for";
  JnlTotals t = writer->Totals();
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(t.journalLost[i], 0u) << i;
    EXPECT_EQ(t.events[i] + t.journalLost[i], fed[i]) << i;
  }
}

// A reader that stops reading and stays: the run still ends, a few seconds after it is asked
// to, what the pipe did not take counted as dropped.
TEST_F(WriterTest, AStreamThatTakesNothingMoreDoesNotHoldTheEnd) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  config.dir = JNL_TO_STDOUT;
  Make();
  output = std::make_unique<JnlStreamOutput>(fds[1]);
  Start();
  uint64_t ns = board.ClockNs(), fed = 0;
  for (int r = 0; r < 50; ++r, fed += 200) {
    std::vector<LineChar> run;
    for (int i = 0; i < 200; ++i) run.push_back({ns += 1000, LineEvent::Data, 0x5A});
    FeedRun(1, run);
  }
  ASSERT_TRUE(TestUntil([&] { return sink->Queue().Used() == 0; }));
  auto asked = std::chrono::steady_clock::now();
  StopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
  JnlTotals t = writer->Totals();
  EXPECT_TRUE(t.ended);
  EXPECT_GT(t.journalLost[0], 0u);
  EXPECT_EQ(t.events[0] + t.journalLost[0], fed);
  close(fds[0]);
  close(fds[1]);
}

// On a stream the step begins a new section (dumpcap and Wireshark read them one after the
// other): the events keep their machine times, the later ones with the new epoch.
TEST_F(WriterTest, OnAStreamAWallClockStepBeginsASection) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  config.dir = JNL_TO_STDOUT;
  Make();
  output = std::make_unique<JnlStreamOutput>(fds[1]);
  Start();
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  });
  std::vector<JnlEvent> sent = {{1, board.ClockNs(), LineEvent::Data, 0x41}};
  FeedEvents(*this, sent);
  ASSERT_TRUE(TestUntil([&] { return sink->Queue().Used() == 0; }));
  host->epochNs_ -= 60 * kMs * 1000;  // set back a minute
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<JnlEvent> after = {{2, board.ClockNs(), LineEvent::Data, 0x42}};
  FeedEvents(*this, after);
  StopAll();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  TestRead r = TestReadAll(got);
  EXPECT_EQ(r.problem, "");
  std::vector<JnlEvent> events;
  std::vector<uint32_t> sections;
  for (const JnlItem& i : r.items) {
    if (i.isMark) {
      EXPECT_EQ(JnlMarkText(i.mark), "wall clock stepped by -60.000 s");
      continue;
    }
    events.push_back(i.event);
    sections.push_back(i.section);
  }
  sent.insert(sent.end(), after.begin(), after.end());
  EXPECT_EQ(events, sent);
  EXPECT_EQ(sections, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
