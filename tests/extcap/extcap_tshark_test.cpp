// The real binary as Wireshark's capture interface, with tshark as the client: linked into
// a personal extcap folder of the test's own (HOME, XDG_CONFIG_HOME) by --extcap-install,
// listed by tshark -D, captured through with the dialog's arguments as tshark's -o
// preferences, pseudo-terminals as the ports; and Wireshark's side of the FIFO and the
// control pipes played by the test where tshark has none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/extcap_control.h"
#include "extcap/extcap_fixture.h"

namespace {

class ExtcapTest : public ::testing::Test {
 protected:
  std::string dir;
  e2e::PtyPair com1, com2;

  void SetUp() override {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    dir = TestTempDir("kemir_extcap");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(com1.Open());
    ASSERT_TRUE(com2.Open());
    // tshark and what it starts: the test's own home, settings and extcap folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "KE_MIR"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
    setenv("KE_MIR", dir.c_str(), 1);
    Settings("[User]\r\nBaudrate=8\r\n");
    Shell install = Command({KE_MIR_BIN, "--extcap-install"});
    ASSERT_EQ(install.code, 0) << install.err;
    ASSERT_NE(install.out.find("linked " + dir + "/.config/wireshark/extcap/ke-mir"),
              std::string::npos)
        << install.out;
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_)
      v ? setenv(name.c_str(), v->c_str(), 1) : unsetenv(name.c_str());
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  void Settings(const std::string& text) {
    std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << text;
  }
  // Each interface's events: "interface event bytes", bytes as text.
  std::vector<std::string> Events(const std::string& file) {
    Shell s = Command({"tshark", "-r", file, "-T", "fields", "-e", "frame.interface_id", "-e",
                       "rtacser.eventtype", "-e", "data.data"});
    std::vector<std::string> events;
    for (const std::string& line : Lines(s.out)) {
      std::vector<std::string> p = Split(line);
      if (p.size() == 3) events.push_back(p[0] + " " + p[1] + " " + FromHex(p[2]));
    }
    return events;
  }
  std::string PortText(const std::string& file, int interface) {
    std::string text;
    for (const std::string& e : Events(file))
      if (e[0] == '0' + interface) text += e.substr(e.find(' ', 2) + 1);
    return text;
  }
  // Until the monitor has given the port its line (its speed moves to the rate set).
  static bool Configured(const e2e::PtyPair& p, speed_t speed) {
    return TestUntil([&] {
      termios t{};
      tcgetattr(p.slave, &t);
      return cfgetispeed(&t) == speed && (t.c_iflag & PARMRK);
    });
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ExtcapTest, TsharkListsTheInterfacesAndDecodesTheDemosModbus) {
  Shell list = Command({"tshark", "-D"});
  for (const char* iface : {"ke-mir (", "ke-mir-tap (", "ke-mir-demo ("})
    EXPECT_NE(list.out.find(iface), std::string::npos) << list.out;

  std::string f = dir + "/demo.pcapng";
  Shell cap = Command({"tshark", "-i", "ke-mir-demo", "-a", "duration:5", "-w", f});
  EXPECT_EQ(cap.code, 0) << cap.err;
  EXPECT_EQ(cap.err.find("Error by extcap"), std::string::npos) << cap.err;
  Shell modbus = Command({"tshark", "-r", f, "-d", "rtacser.data,mbrtu", "-o",
                          "mbrtu.crc_verification:TRUE", "-T", "fields", "-e", "frame.interface_id",
                          "-e", "mbrtu.unit_id", "-e", "mbrtu.crc16.status"});
  int good[2] = {0, 0};
  for (const std::string& line : Lines(modbus.out)) {
    std::vector<std::string> p = Split(line);
    if (p.size() == 3 && p[1] == "17" && p[2] == "1") ++good[p[0] == "1"];
  }
  // Requests on COM1, answers on COM2: about 8 exchanges a second.
  EXPECT_GE(good[0], 10) << modbus.out;
  EXPECT_GE(good[1], 10) << modbus.out;
  // tshark ended it with SIGTERM: nothing of it is left.
  EXPECT_TRUE(TestUntil([&] { return Monitors(dir).empty(); }, 5000));
}

// The dialog's arguments as tshark's preferences; COM2 from the settings file. What each
// pseudo-terminal carried is on its interface, the line is the one set, and the ports are
// put back as found when tshark ends the capture.
TEST_F(ExtcapTest, TwoPortsThroughTsharkWithTheDialogsArguments) {
  const std::string ini = "[System]\r\nCOM2=" + com2.slaveName + "\r\n[User]\r\nBaudrate=8\r\n";
  Settings(ini);
  // The dialog's defaults are the settings file's, which is read and left as it is.
  Shell config = Command({KE_MIR_BIN, "--extcap-interface", "ke-mir", "--extcap-config"});
  EXPECT_NE(config.out.find("value {arg=1}{value=" + com2.slaveName +
                            "}{display=" + com2.slaveName + " (not found now)}{default=true}"),
            std::string::npos)
      << config.out;
  EXPECT_NE(config.out.find("{value=115200}{display=115200}{default=true}"), std::string::npos);
  std::string before1 = Termios(com1.slave), before2 = Termios(com2.slave);
  std::string f = dir + "/two.pcapng";
  Program tshark;
  ASSERT_TRUE(tshark.Start(
      {"tshark", "-i", "ke-mir", "-o", "extcap.ke_mir.com1:" + com1.slaveName, "-o",
       "extcap.ke_mir.baud:19200", "-o", "extcap.ke_mir.parity:even", "-a", "duration:5", "-w", f},
      dir));
  ASSERT_TRUE(Configured(com1, B19200) && Configured(com2, B19200)) << tshark.Stderr();
  ASSERT_TRUE(com1.Write("COM1 says hello\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(com2.Write("and COM2 answers\r\n"));
  EXPECT_EQ(tshark.Wait(20000), 0) << tshark.Stderr();
  EXPECT_EQ(PortText(f, 0), "COM1 says hello\r\n");
  EXPECT_EQ(PortText(f, 1), "and COM2 answers\r\n");
  Shell info = Command({"capinfos", f});
  EXPECT_NE(info.out.find("Description = COM1, 19200 8E1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Name = " + com2.slaveName), std::string::npos) << info.out;
  EXPECT_TRUE(TestUntil([&] { return Monitors(dir).empty(); }, 5000));
  EXPECT_EQ(Termios(com1.slave), before1);
  EXPECT_EQ(Termios(com2.slave), before2);
  std::ifstream after(dir + "/KE-MIR.INI", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), ini);
}

// Tap mode: the application on the link, the device a pseudo-terminal that answers.
TEST_F(ExtcapTest, TapModeThroughTshark) {
  std::string link = dir + "/app-port", f = dir + "/tap.pcapng";
  Program tshark;
  ASSERT_TRUE(
      tshark.Start({"tshark", "-i", "ke-mir-tap", "-o", "extcap.ke_mir_tap.tap:" + com2.slaveName,
                    "-o", "extcap.ke_mir_tap.link:" + link, "-a", "duration:5", "-w", f},
                   dir));
  ASSERT_TRUE(TestUntil([&] { return std::filesystem::is_symlink(link); })) << tshark.Stderr();
  int app = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(app, 0);
  termios t{};
  tcgetattr(app, &t);
  cfmakeraw(&t);
  tcsetattr(app, TCSANOW, &t);
  ASSERT_EQ(write(app, "REQ\r", 4), 4);
  std::string got;
  ASSERT_TRUE(TestUntil([&] {
    char b[16];
    ssize_t n = read(com2.master, b, sizeof b);
    if (n > 0) got.append(b, static_cast<size_t>(n));
    return got == "REQ\r";
  }));
  ASSERT_TRUE(com2.Write("ACK\r"));
  std::string answer;
  ASSERT_TRUE(TestUntil([&] {
    char b[16];
    ssize_t n = read(app, b, sizeof b);
    if (n > 0) answer.append(b, static_cast<size_t>(n));
    return answer == "ACK\r";
  }));
  close(app);
  EXPECT_EQ(tshark.Wait(20000), 0) << tshark.Stderr();
  EXPECT_EQ(PortText(f, 0), "REQ\r");
  EXPECT_EQ(PortText(f, 1), "ACK\r");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// What ends a capture goes to standard error, which tshark shows, and ends it at once.
TEST_F(ExtcapTest, ADeviceThatCannotBeOpenedOrATakenLinkEndsTheCaptureWithItsReason) {
  std::string link = dir + "/held";
  Headless holder;  // a monitor of its own holds the link
  ASSERT_TRUE(holder.Start(
      {"--tap", com1.slaveName, "--link", link, "--no-screen", "--record", dir + "/rec"}, dir));
  ASSERT_TRUE(holder.WaitStderr("recording ")) << holder.Stderr();
  struct Case {
    std::vector<std::string> options;
    std::string told;
  };
  const Case cases[] = {
      {{"-i", "ke-mir", "-o", "extcap.ke_mir.com1:" + dir + "/gone", "-o",
        "extcap.ke_mir.com2:" + com2.slaveName},
       "ke-mir: COM1: " + dir + "/gone: No such file or directory"},
      {{"-i", "ke-mir-tap", "-o", "extcap.ke_mir_tap.tap:" + com2.slaveName, "-o",
        "extcap.ke_mir_tap.link:" + link},
       "ke-mir: " + link + ": in use by another monitor"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tshark"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-a", "duration:60", "-w", dir + "/none.pcapng"});
    auto start = std::chrono::steady_clock::now();
    Shell s = Command(args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(s.code, 0);
    EXPECT_NE(s.err.find("Error by extcap pipe: " + c.told), std::string::npos) << s.err;
  }
  holder.Signal(SIGTERM);
  holder.Wait();
}

// Wireshark's side of the toolbar's pipes: frames to the monitor, and what it sends back
// sorted into the status bar's messages and the log's.
class Toolbar {
 public:
  ~Toolbar() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }
  bool Open(const std::string& in, const std::string& out) {
    to_ = open(in.c_str(), O_WRONLY);
    from_ = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    return to_ >= 0 && from_ >= 0;
  }
  bool Send(uint8_t control, ExtcapCommand command, const std::string& payload) {
    std::string f = ExtcapFrame(control, command, payload);
    return write(to_, f.data(), f.size()) == static_cast<ssize_t>(f.size());
  }
  // Until what the monitor sent holds text, in the status bar or the log.
  bool Heard(const std::string& text, const std::vector<std::string>& where) {
    return TestUntil([&] {
      char buf[4096];
      for (ssize_t n; (n = read(from_, buf, sizeof buf)) > 0;)
        decoder_.Feed(buf, static_cast<size_t>(n));
      for (ExtcapMessage m; decoder_.Next(&m);)
        (m.command == static_cast<uint8_t>(ExtcapCommand::StatusBar) ? status : log)
            .push_back(m.payload);
      for (const std::string& s : where)
        if (s.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> log, status;

 private:
  int to_ = -1, from_ = -1;
  ExtcapControlDecoder decoder_;
};

// Wireshark's side of a capture with its toolbar: the FIFO read, the control pipes opened
// once the capture runs. COM2's device goes (its pseudo-terminal's master closes) and comes
// back (the path then names another): the log and the status bar say so, and nothing
// reaches standard error, which Wireshark would show as an error.
TEST_F(ExtcapTest, TheToolbarHearsOfAPortsFailureAndReturn) {
  signal(SIGPIPE, SIG_IGN);
  std::string fifo = dir + "/fifo", in = dir + "/control-in", out = dir + "/control-out";
  for (const std::string& p : {fifo, in, out}) ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  std::string port2 = dir + "/com2";
  std::filesystem::create_symlink(com2.slaveName, port2);
  close(com2.slave);  // the monitor's open is then the only one
  com2.slave = -1;
  e2e::PtyPair later;
  ASSERT_TRUE(later.Open());
  Headless monitor;
  ASSERT_TRUE(monitor.Start(
      {"--extcap-interface", "ke-mir", "--com1", com1.slaveName, "--com2", port2, "--capture",
       "--fifo", fifo, "--extcap-control-in", in, "--extcap-control-out", out},
      dir));
  int data = open(fifo.c_str(), O_RDONLY);  // as dumpcap: blocks until the monitor writes
  ASSERT_GE(data, 0);
  Toolbar bar;
  ASSERT_TRUE(bar.Open(in, out));
  ASSERT_TRUE(bar.Send(0, ExtcapCommand::Initialized, ""));
  auto& log = bar.log;
  auto& status = bar.status;
  auto heard = [&](const std::string& text, const std::vector<std::string>& where) {
    return bar.Heard(text, where);
  };
  EXPECT_TRUE(heard("recording COM1 (" + com1.slaveName + ") and COM2 (" + port2 + ")", log));
  close(com2.master);  // COM2's device goes
  com2.master = -1;
  EXPECT_TRUE(heard("KE-MIR: COM2: " + port2 + ": ", status)) << monitor.Stderr();
  std::filesystem::remove(port2);
  std::filesystem::create_symlink(later.slaveName, port2);
  EXPECT_TRUE(heard("KE-MIR: COM2: " + port2 + " open again", status)) << monitor.Stderr();
  EXPECT_TRUE(heard("COM2: " + port2 + " open again", log));
  monitor.Signal(SIGTERM);
  int st = monitor.Wait();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
  EXPECT_EQ(monitor.Stderr(), "");
  close(data);
}

// The toolbar's note as Wireshark drives it (tshark has no toolbar): the field's text comes
// when the user applies it, before the capture here; each press of the button puts it into
// the capture at that moment, and the status bar and the log say so.
TEST_F(ExtcapTest, TheToolbarsNoteGoesIntoTheCaptureWhenItsButtonIsPressed) {
  signal(SIGPIPE, SIG_IGN);
  std::string fifo = dir + "/fifo", in = dir + "/control-in", out = dir + "/control-out";
  for (const std::string& p : {fifo, in, out}) ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  Headless monitor;
  ASSERT_TRUE(monitor.Start(
      {"--extcap-interface", "ke-mir", "--com1", com1.slaveName, "--com2", com2.slaveName,
       "--capture", "--fifo", fifo, "--extcap-control-in", in, "--extcap-control-out", out},
      dir));
  int data = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(data, 0);
  std::string capture;  // what Wireshark reads, as it comes
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(data, buf, sizeof buf)) > 0;)
      capture.append(buf, static_cast<size_t>(n));
  });
  Toolbar bar;
  ASSERT_TRUE(bar.Open(in, out));
  auto send = [&](uint8_t control, ExtcapCommand command, const std::string& payload) {
    ASSERT_TRUE(bar.Send(control, command, payload));
  };
  auto& log = bar.log;
  auto& status = bar.status;
  auto heard = [&](const std::string& text, const std::vector<std::string>& where) {
    return bar.Heard(text, where);
  };
  const std::string note =
      "Ventil \xC3\xB6"
      "ffnet\tjetzt";
  send(EXTCAP_CONTROL_NOTE, ExtcapCommand::Set, note);  // applied before the capture began
  send(0, ExtcapCommand::Initialized, "");
  ASSERT_TRUE(heard("recording COM1", log));
  ASSERT_TRUE(Configured(com1, B115200));
  ASSERT_TRUE(com1.Write("A"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send(EXTCAP_CONTROL_ADD_NOTE, ExtcapCommand::Set, "");
  EXPECT_TRUE(
      heard("KE-MIR: note recorded: Ventil \xC3\xB6"
            "ffnet<HT >jetzt",
            status));
  EXPECT_TRUE(
      heard("note: Ventil \xC3\xB6"
            "ffnet<HT >jetzt",
            log));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(com1.Write("B"));
  send(EXTCAP_CONTROL_NOTE, ExtcapCommand::Set, "");  // the field emptied and applied
  send(EXTCAP_CONTROL_ADD_NOTE, ExtcapCommand::Set, "");
  EXPECT_TRUE(heard("KE-MIR: no note: type it into the field", status));
  monitor.Signal(SIGTERM);
  int st = monitor.Wait();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
  EXPECT_EQ(monitor.Stderr(), "");
  reader.join();
  close(data);
  std::string file = dir + "/capture.pcapng";
  std::ofstream(file, std::ios::binary) << capture;
  Shell s = Command({"tshark", "-r", file, "-T", "fields", "-e", "frame.time_epoch", "-e",
                     "data.data", "-e", "frame.comment"});
  std::vector<std::string> rows;
  for (const std::string& line : Lines(s.out)) {
    std::vector<std::string> p = Split(line);
    if (p.size() == 3 && (p[1] == "41" || p[1] == "42" || p[2].starts_with("Ventil")))
      rows.push_back(p[1].empty() ? p[2] : FromHex(p[1]));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"A",
                                            "Ventil \xC3\xB6"
                                            "ffnet\\tjetzt",
                                            "B"}))
      << s.out;
}

// The FIFO's reader goes while the lines are quiet (the user stopped the capture, the
// network to a gateway broke): nothing is being written to find out by, yet the run ends,
// the ports put back, rather than holding them for good.
TEST_F(ExtcapTest, AQuietCaptureEndsWhenItsReaderGoes) {
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string before1 = Termios(com1.slave);
  Headless monitor;
  ASSERT_TRUE(monitor.Start({"--extcap-interface", "ke-mir", "--com1", com1.slaveName, "--com2",
                             com2.slaveName, "--capture", "--fifo", fifo},
                            dir));
  int reader = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(Configured(com1, B115200));
  char header[64];
  ASSERT_GT(read(reader, header, sizeof header), 0);  // the section header: it runs
  close(reader);
  int st = monitor.Wait(5000);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGPIPE) << st;
  EXPECT_EQ(Termios(com1.slave), before1);
  EXPECT_EQ(monitor.Stderr(), "");
}

}  // namespace
