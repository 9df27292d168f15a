// How the program refuses a journal's standard output that cannot work, before it looks for a
// terminal: a stream needs --no-screen, and pcapng never goes into a terminal; without a
// terminal the refusal names --no-screen.
#include <sys/wait.h>

#include "run_fixture.h"

namespace {

TEST_F(HeadlessTest, AJournalsStandardOutputIsRefusedWithItsReason) {
  e2e::PtyPair terminal;
  ASSERT_TRUE(terminal.Open());
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int stdoutFd;
    int code;
    const char* says;
  } cases[] = {
      {"a stream without --no-screen, into a pipe",
       {"--record", "-"},
       fds[1],
       2,
       "--record - needs --no-screen"},
      {"a stream into a terminal",
       {"--no-screen", "--record", "-"},
       terminal.slave,
       2,
       "standard output, which is a terminal"},
      {"the screen without a terminal", {}, fds[1], 1, "--no-screen records without one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--com1", com1.slaveName, "--com2", com2.slaveName};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Headless run;
    ASSERT_TRUE(run.Start(args, dir, c.stdoutFd));
    int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status << run.Stderr();
    EXPECT_NE(run.Stderr().find(c.says), std::string::npos) << run.Stderr();
  }
  close(fds[0]);
  close(fds[1]);
  // Nothing reached the terminal.
  char b;
  fcntl(terminal.master, F_SETFL, O_NONBLOCK);
  EXPECT_LT(read(terminal.master, &b, 1), 1);
}

}  // namespace
