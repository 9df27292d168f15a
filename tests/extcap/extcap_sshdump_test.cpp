// From another host: Wireshark's sshdump runs the README's command on the gateway over ssh
// and reads its standard output. First that stream as sshdump takes it (a pipe, read as
// dumpcap reads one); then the whole way, with an ssh server of the test's own on the
// loopback (a host key and a user key made for the test) and the README's sshdump command.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extcap/extcap_fixture.h"

namespace {

const char* const kSshd = "/usr/sbin/sshd";
const char* const kSshdump = "/usr/lib/x86_64-linux-gnu/wireshark/extcap/sshdump";

bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// The README's remote command, with the test's own settings directory in front.
std::string RemoteCommand(const std::string& dir, const e2e::PtyPair& a, const e2e::PtyPair& b) {
  return "KE_MIR=" + dir + " XDG_CONFIG_HOME=" + dir + " " + KE_MIR_BIN +
         " --record - --no-screen --com1 " + a.slaveName + " --com2 " + b.slaveName +
         " --baud 19200";
}

class RemoteTest : public ::testing::Test {
 protected:
  std::string dir;
  e2e::PtyPair com1, com2;

  void SetUp() override {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    dir = TestTempDir("kemir_remote");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(com1.Open());
    ASSERT_TRUE(com2.Open());
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Both ports set to the line (19200 Bd), then a message on each.
  void Talk() {
    auto configured = [](const e2e::PtyPair& p) {
      return TestUntil([&] {
        termios t{};
        tcgetattr(p.slave, &t);
        return cfgetispeed(&t) == B19200;
      });
    };
    ASSERT_TRUE(configured(com1) && configured(com2));
    // A Modbus RTU request and its answer.
    ASSERT_TRUE(com1.Write(std::string("\x11\x03\x00\x00\x00\x02\xC6\x9B", 8)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(com2.Write(std::string("\x11\x03\x04\x00\x2A\x00\x07\xF9\xF0", 9)));
  }
  // What each interface carried, as hex.
  std::vector<std::string> Carried(const std::string& file) {
    Shell s = Command(
        {"tshark", "-r", file, "-T", "fields", "-e", "frame.interface_id", "-e", "data.data"});
    std::vector<std::string> got(2);
    for (const std::string& line : Lines(s.out)) {
      std::vector<std::string> p = Split(line);
      if (p.size() == 2 && (p[0] == "0" || p[0] == "1")) got[std::stoi(p[0])] += p[1];
    }
    return got;
  }
  // No monitor of this test is left: its reader went, so it ended.
  bool MonitorsGone() {
    return TestUntil([&] { return Monitors(dir).empty(); }, 5000);
  }
};

TEST_F(RemoteTest, TheRemoteCommandsStreamAsSshdumpReadsIt) {
  std::string f = dir + "/stream.pcapng";
  // The stream into a pipe, read as dumpcap reads a pipe; tshark ends after 4 s, and with
  // it the pipe's reader, while the lines are quiet: the pipeline ends only when the
  // monitor does.
  Program run;
  ASSERT_TRUE(run.Start(
      {"sh", "-c", RemoteCommand(dir, com1, com2) + " | tshark -i - -a duration:4 -w " + f}, dir));
  Talk();
  EXPECT_EQ(run.Wait(20000), 0) << run.Stderr();
  std::vector<std::string> got = Carried(f);
  EXPECT_EQ(got[0], "110300000002c69b") << run.Stderr();
  EXPECT_EQ(got[1], "110304002a0007f9f0");
  EXPECT_TRUE(MonitorsGone());
}

// A free port on the loopback (the next bind may lose it to another program: rare; the test
// then fails at the server's start, which says so).
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

TEST_F(RemoteTest, SshdumpOnTheLoopbackCapturesTheRemoteLines) {
  if (!Executable(kSshd) || !Executable(kSshdump))
    GTEST_SKIP() << "needs openssh-server and Wireshark's sshdump";
  for (const char* key : {"host", "user"})
    ASSERT_EQ(Command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key}).code,
              0);
  std::filesystem::copy_file(dir + "/user.pub", dir + "/authorized_keys");
  chmod((dir + "/authorized_keys").c_str(), 0600);
  // sshd started by root wants its privilege separation directory, as the package has it.
  if (geteuid() == 0) mkdir("/run/sshd", 0755);
  int port = FreePort();
  ASSERT_GT(port, 0);
  pid_t sshd = fork();
  if (sshd == 0) {
    int err = open((dir + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    std::string p = "Port=" + std::to_string(port);
    std::string hostKey = "HostKey=" + dir + "/host";
    std::string keys = "AuthorizedKeysFile=" + dir + "/authorized_keys";
    execl(kSshd, kSshd, "-D", "-e", "-f", "/dev/null", "-o", p.c_str(), "-o",
          "ListenAddress=127.0.0.1", "-o", hostKey.c_str(), "-o", keys.c_str(), "-o",
          "StrictModes=no", "-o", "PasswordAuthentication=no", "-o",
          "KbdInteractiveAuthentication=no", "-o", "UsePAM=no", "-o", "PidFile=none",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  auto log = [&] {
    std::ifstream in(dir + "/sshd.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  bool listening = TestUntil([&] { return log().find("Server listening") != std::string::npos; });
  if (listening) {
    std::string user = Command({"id", "-un"}).out;
    user.erase(user.find_last_not_of("\n") + 1);
    // The README's command, the host, user and key the test's own; stopped with SIGTERM,
    // as Wireshark stops its extcaps.
    std::string f = dir + "/gateway.pcapng";
    Program sshdump;
    ASSERT_TRUE(sshdump.Start(
        {kSshdump, "--extcap-interface", "sshdump", "--capture", "--fifo", f, "--remote-host",
         "127.0.0.1", "--remote-port", std::to_string(port), "--remote-username", user, "--sshkey",
         dir + "/user", "--remote-capture-command-select", "other", "--remote-capture-command",
         RemoteCommand(dir, com1, com2)},
        dir));
    Talk();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the packets' way back
    sshdump.Signal(SIGTERM);
    EXPECT_NE(sshdump.Wait(10000), -1);
    std::vector<std::string> got = Carried(f);
    EXPECT_EQ(got[0], "110300000002c69b") << sshdump.Stderr() << log();
    EXPECT_EQ(got[1], "110304002a0007f9f0");
    // sshdump's end closes the channel: the remote monitor's reader is gone, so it ends.
    EXPECT_TRUE(MonitorsGone()) << log();
  }
  kill(sshd, SIGTERM);
  waitpid(sshd, nullptr, 0);
  ASSERT_TRUE(listening) << log();
}

}  // namespace
