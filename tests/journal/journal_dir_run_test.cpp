// The journal's directory over runs of the real binary: a second recorder on it is refused
// and touches nothing; after SIGKILL the next run keeps every whole block of what the killed
// one left, and counts it; every rename is followed by a sync of the directory; files after
// number 99999 come after it.
#include <map>
#include <set>

#include "pcapng/journal_fixture.h"
#include "run_fixture.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Append(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

size_t Packets(const std::string& file) {
  return Lines(Command({"tshark", "-r", file}).out).size();
}

// "... journal closed: 2 files complete, 1234 bytes" of the files there are.
std::string ClosedLine(const std::vector<std::string>& files) {
  uintmax_t bytes = 0;
  for (const std::string& f : files) bytes += std::filesystem::file_size(f);
  return "ke-mir: journal closed: " + std::to_string(files.size()) + " files complete, " +
         std::to_string(bytes) + " bytes\n";
}

// A second monitor started on the directory (RECORD= in the settings and the systemd unit
// both, say) is refused with the first one's pid, and renames, repairs and deletes nothing:
// the first one's files stay its own, and it tells the truth at its end.
TEST_F(HeadlessTest, ASecondRecorderOnTheDirectoryIsRefusedAndTouchesNothing) {
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--record-size", "0.01"}));
  ASSERT_TRUE(com1.Write(std::string(15000, 'a')));
  ASSERT_TRUE(monitor.WaitStderr(" done (")) << monitor.Stderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> before = Files();
  ASSERT_GE(before.size(), 2u);
  ASSERT_NE(before.back().find(".part"), std::string::npos);
  e2e::PtyPair other1, other2;
  ASSERT_TRUE(other1.Open());
  ASSERT_TRUE(other2.Open());
  Headless second;
  ASSERT_TRUE(second.Start({"--com1", other1.slaveName, "--com2", other2.slaveName, "--no-screen",
                            "--record", rec, "--record-files", "1", "--record-done", "rm"},
                           dir));
  int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.Stderr();
  EXPECT_NE(second.Stderr().find("ke-mir: cannot use " + rec +
                                 " for the journal: in use by another monitor (pid " +
                                 std::to_string(monitor.Pid()) + ")\n"),
            std::string::npos)
      << second.Stderr();
  EXPECT_EQ(Files(), before);
  ASSERT_TRUE(com1.Write(std::string(100, 'b')));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  monitor.Signal(SIGTERM);
  monitor.Wait();
  std::vector<std::string> after = Files();
  EXPECT_EQ(monitor.Stderr().find("cannot rename"), std::string::npos) << monitor.Stderr();
  EXPECT_NE(monitor.Stderr().find(ClosedLine(after)), std::string::npos) << monitor.Stderr();
  std::set<uint64_t> numbers;
  for (const std::string& f : after) {
    JnlName n;
    ASSERT_TRUE(JnlParseName(std::filesystem::path(f).filename().string(), &n)) << f;
    EXPECT_FALSE(n.part) << f;
    EXPECT_TRUE(numbers.insert(n.number).second) << "number " << n.number << " twice";
  }
  EXPECT_EQ(PortBytes(after, 1), std::string(15000, 'a') + std::string(100, 'b'));
}

// SIGKILL: what the killed run wrote is whole blocks, and what else may be there is kept as
// long as it is whole by its lengths: a block KE-MIR does not understand (a packet whose byte
// times do not fit its bytes, which tshark reads), one after it, and the start of a block
// that a write cut by the kill left. The next run cuts only that torn end, renames the file,
// and counts it with its bytes among the files complete.
TEST_F(HeadlessTest, AfterSigkillTheRepairKeepsEveryWholeBlock) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(StartOnPorts({"--record", rec}));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE((i % 2 ? com2 : com1).Write("MSG" + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> killed = Files();
  ASSERT_EQ(killed.size(), 1u);
  const std::string part = killed[0];
  // Written at least once a second.
  ASSERT_TRUE(TestUntil([&] { return Packets(part) >= 20; }, 8000));
  monitor.Signal(SIGKILL);
  monitor.Wait();
  size_t written = Packets(part);
  std::vector<uint8_t> odd, good, torn;
  const uint8_t bytes[3] = {'A', 'B', 'C'}, times[1] = {0x03};  // one time for two bytes
  JnlPacket p;
  p.wallNs = 1700000000000000000ull;
  p.flags = JNL_FLAG_INBOUND;
  p.bytes = bytes;
  p.n = 3;
  p.times = times;
  p.timesBytes = 1;
  JnlPutPacket(p, &odd);
  p.times = nullptr;
  JnlPutPacket(p, &good);
  JnlPutPacket(p, &torn);
  torn.resize(20);
  Append(part, odd);
  Append(part, good);
  size_t whole = std::filesystem::file_size(part);
  Append(part, torn);
  ASSERT_EQ(Packets(part), written + 2) << "tshark reads the odd block";

  Headless again;
  ASSERT_TRUE(again.Start(
      {"--com1", com1.slaveName, "--com2", com2.slaveName, "--no-screen", "--record", rec}, dir));
  ASSERT_TRUE(again.WaitStderr("recording "));
  again.Signal(SIGTERM);
  again.Wait();
  std::string repaired = part.substr(0, part.size() - 5);
  EXPECT_NE(again.Stderr().find(
                "ke-mir: journal: " + part + " from an earlier run cut back to its whole blocks (" +
                std::to_string(whole) + " of " + std::to_string(whole + 20) + " bytes) as " +
                std::filesystem::path(repaired).filename().string()),
            std::string::npos)
      << again.Stderr();
  EXPECT_EQ(std::filesystem::file_size(repaired), whole);
  Shell s = Command({"tshark", "-r", repaired});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(Lines(s.out).size(), written + 2);
  std::vector<std::string> after = Files();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(again.Stderr().find(ClosedLine(after)), std::string::npos) << again.Stderr();
}

// A completed file's name must survive a power cut: the closer syncs the directory after each
// rename (seen with strace, attached to the running monitor).
TEST_F(HeadlessTest, TheDirectoryIsSyncedAfterEveryRename) {
  if (Command({"sh", "-c", "command -v strace"}).code != 0) GTEST_SKIP() << "no strace";
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--record-time", "1"}));
  std::string log = dir + "/strace.txt";
  pid_t tracer = fork();
  if (tracer == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("strace", "strace", "-f", "-qq", "-e", "trace=renameat2,linkat,fsync", "-o", log.c_str(),
           "-p", std::to_string(monitor.Pid()).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  int traced = 0;
  waitpid(tracer, &traced, 0);
  if (!WIFEXITED(traced) || WEXITSTATUS(traced) != 0) GTEST_SKIP() << "strace cannot attach here";
  EXPECT_NE(status, -1);  // its exit status: LeakSanitizer fails under ptrace
  // Per thread: the directory fd of the last rename, until an fsync of it.
  std::map<std::string, std::string> unsynced;
  size_t renames = 0;
  for (const std::string& line : Lines(Slurp(log))) {
    std::istringstream in(line);
    std::string tid, call;
    in >> tid >> call;
    if (call.rfind("renameat2(", 0) == 0 && line.find(".part\", ") != std::string::npos &&
        line.ends_with("= 0")) {
      EXPECT_EQ(unsynced.count(tid), 0u) << "a rename before the last one was synced: " << line;
      unsynced[tid] = call.substr(10, call.size() - 11);  // "13," less the comma
      ++renames;
    } else if (call.rfind("fsync(", 0) == 0 && unsynced.count(tid) &&
               call == "fsync(" + unsynced[tid] + ")") {
      unsynced.erase(tid);
    }
  }
  EXPECT_GE(renames, 2u);
  EXPECT_TRUE(unsynced.empty()) << "the last rename was not synced";
}

// Past number 99999 a name has six digits and sorts before the five-digit ones by name: the
// ring and --dump of the directory go by number.
TEST_F(HeadlessTest, FilesAfterNumber99999ComeAfterItInTheRingAndInDump) {
  std::filesystem::create_directories(rec);
  std::vector<TestStep> steps = {{TestStep::Event, {1, 1000000, LineEvent::Data, 'Z'}, {}, 0}};
  std::vector<uint8_t> old = TestJournal(steps);
  std::string first = rec + "/ke-mir_99999_20231114221320.pcapng";
  Append(first, old);
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--record-time", "1"}));
  ASSERT_TRUE(com1.Write("Q"));
  ASSERT_TRUE(monitor.WaitStderr("now " + std::string(JNL_NAME_PREFIX) + "100001_", 5000))
      << monitor.Stderr();
  monitor.Signal(SIGTERM);
  monitor.Wait();
  ASSERT_GE(Files().size(), 3u);
  EXPECT_NE(monitor.Stderr().find("into " + rec + "/ke-mir_100000_"), std::string::npos);
  Shell dump = Command({KE_MIR_BIN, "--dump", rec});
  size_t z = dump.out.find("\t5A\t"), q = dump.out.find("\t51\t");
  ASSERT_NE(z, std::string::npos) << dump.out;
  ASSERT_NE(q, std::string::npos) << dump.out;
  EXPECT_LT(z, q) << "99999 before 100000";
  // The ring keeps the newest by number: 99999 goes first.
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--record-files", "2"}));
  monitor.Signal(SIGTERM);
  monitor.Wait();
  std::vector<std::string> kept = Files();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(kept.back()));
  EXPECT_FALSE(std::filesystem::exists(first));
}

}  // namespace
