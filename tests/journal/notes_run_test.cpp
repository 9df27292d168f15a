// Notes from a FIFO (--notes) in the program without a screen: each line a note in the
// journal at the moment it came, read by tshark and --dump; the FIFO opened anew for every
// writer; only a FIFO of the user's own that not everyone may write is taken.
#include <sys/stat.h>

#include "run_fixture.h"

namespace {

class NotesRunTest : public HeadlessTest {
 protected:
  std::string fifo;
  void SetUp() override {
    HeadlessTest::SetUp();
    fifo = dir + "/notes";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  }
  // As `printf TEXT > FIFO` does: open, write, close.
  void Write(const std::string& text) const {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
};

TEST_F(NotesRunTest, EachLineIsANoteAtTheMomentItCame) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--notes", fifo}));
  ASSERT_TRUE(monitor.WaitStderr("notes: one a line from " + fifo));
  ASSERT_TRUE(com1.Write("A"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Write(
      "Ventil \xC3\xB6"
      "ffnet\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(com1.Write("B"));
  Write("zwei\r\n\ndrei\tmit Tab\nohne Zeilenende");  // a second writer: opened anew
  // Its last line ends when the FIFO is found without a writer (one that came at once after
  // it would go on with that line, as a pipe cannot tell the writers apart).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Write("kein \xF6 UTF-8\n");
  ASSERT_TRUE(monitor.WaitStderr("of a note that are no UTF-8 taken as U+FFFD"));
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << monitor.Stderr();
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  Shell s = Command({"tshark", "-r", files[0], "-T", "fields", "-e", "frame.time_epoch", "-e",
                     "rtacser.eventtype", "-e", "data.data", "-e", "frame.comment"});
  ASSERT_EQ(s.code, 0) << s.err;
  std::vector<std::string> rows;
  double timeA = 0, timeNote = 0, timeB = 0;
  for (const std::string& line : Lines(s.out)) {
    std::vector<std::string> p = Split(line);
    ASSERT_EQ(p.size(), 4u) << line;
    if (p[2] == "41") timeA = std::stod(p[0]);
    if (p[2] == "42") timeB = std::stod(p[0]);
    if (p[3].starts_with("Ventil")) timeNote = std::stod(p[0]);
    if (p[1] == "0x00" && !p[3].empty()) rows.push_back(p[3]);
  }
  // tshark writes a tab in a field as \t.
  EXPECT_EQ(rows, (std::vector<std::string>{"Ventil \xC3\xB6"
                                            "ffnet",
                                            "zwei", "drei\\tmit Tab", "ohne Zeilenende",
                                            "kein \xEF\xBF\xBD UTF-8"}));
  EXPECT_LT(timeA + 0.1, timeNote);
  EXPECT_LT(timeNote + 0.1, timeB);
  Shell dump = Command({KE_MIR_BIN, "--dump", files[0]});
  EXPECT_NE(dump.out.find("\t-\tnote: drei<HT >mit Tab\n"), std::string::npos) << dump.out;
}

TEST_F(NotesRunTest, OnlyAFifoOfTheUsersOwnIsTaken) {
  std::string file = dir + "/plain";
  std::ofstream(file) << "x\n";
  std::string open = dir + "/open";
  ASSERT_EQ(mkfifo(open.c_str(), 0600), 0);
  ASSERT_EQ(chmod(open.c_str(), 0622), 0);  // mkfifo's mode is cut by the umask
  struct {
    std::string path, told;
  } cases[] = {
      {file, "--notes " + file + ": not a FIFO (make one with mkfifo)"},
      {dir + "/missing", "--notes " + dir + "/missing: No such file or directory"},
      {open, "--notes " + open + ": a FIFO that everyone may write"},
  };
  for (const auto& c : cases) {
    Headless run;
    ASSERT_TRUE(run.Start({"--com1", com1.slaveName, "--com2", com2.slaveName, "--no-screen",
                           "--record", rec, "--notes", c.path},
                          dir));
    int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.path;
    EXPECT_NE(run.Stderr().find("ke-mir: " + c.told + "\n"), std::string::npos) << run.Stderr();
  }
  Headless screen;
  ASSERT_TRUE(screen.Start({"--demo", "--record", rec, "--notes", fifo}, dir));
  int status = screen.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_NE(screen.Stderr().find("--notes goes with --no-screen"), std::string::npos);
}

}  // namespace
