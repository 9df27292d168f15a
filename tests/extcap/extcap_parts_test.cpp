// The extcap's parts on their own: the devices found in a tree of the test's own, the
// control pipes' messages and the pipes themselves as Wireshark holds them, and the link of
// --extcap-install.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/extcap_control.h"
#include "app/extcap_devices.h"
#include "app/extcap_install.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/kemir_extcap_XXXXXX";
    path = mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

void Touch(const std::string& path, const std::string& text = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(ExtcapDevices, StableNamesFirstThenTheNodesInNumberOrder) {
  TempDir t;
  std::string r = t.path;
  for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10",
                        "tty0", "ttyUSBx", "console", "ttyUSB3{"})
    Touch(r + "/dev/" + n);
  Touch(r + "/sys/class/tty/ttyS0/type", "4\n");  // a 16550A
  Touch(r + "/sys/class/tty/ttyS1/type", "0\n");  // no UART behind it
  Touch(r + "/sys/class/tty/ttyS10/type", "4\n");
  fs::create_directories(r + "/dev/serial/by-id");
  fs::create_symlink("../../ttyUSB2", r + "/dev/serial/by-id/usb-FTDI_FT232R_A50-if00-port0");
  fs::create_symlink("../../ttyACM0", r + "/dev/serial/by-id/usb-Arduino_Uno_75-if00");

  std::vector<std::string> got;
  for (const ExtcapDevice& d : ExtcapSerialDevices(r)) got.push_back(d.path + " | " + d.display);
  const std::vector<std::string> want = {
      r + "/dev/serial/by-id/usb-Arduino_Uno_75-if00 | /dev/serial/by-id/usb-Arduino_Uno_75-if00 "
          "(ttyACM0)",
      r + "/dev/serial/by-id/usb-FTDI_FT232R_A50-if00-port0 | "
          "/dev/serial/by-id/usb-FTDI_FT232R_A50-if00-port0 (ttyUSB2)",
      r + "/dev/ttyUSB0 | /dev/ttyUSB0",
      r + "/dev/ttyUSB2 | /dev/ttyUSB2",
      r + "/dev/ttyUSB10 | /dev/ttyUSB10",
      r + "/dev/ttyACM0 | /dev/ttyACM0",
      r + "/dev/ttyS0 | /dev/ttyS0",
      r + "/dev/ttyS10 | /dev/ttyS10",
  };
  EXPECT_EQ(got, want);
}

TEST(ExtcapDevices, AMachineWithoutSerialPortsHasNone) {
  TempDir t;
  fs::create_directories(t.path + "/dev");
  EXPECT_TRUE(ExtcapSerialDevices(t.path).empty());
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(ExtcapControlMessages, FramesAndWhatTheDecoderMakesOfThem) {
  EXPECT_EQ(ExtcapFrame(EXTCAP_CONTROL_NONE, ExtcapCommand::StatusBar, "COM2 back"),
            Bytes({'T', 0, 0, 11, 255, 6}) + "COM2 back");
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> messages;  // "control command payload"
  };
  const Case cases[] = {
      {"initialized", Bytes({'T', 0, 0, 2, 0, 0}), {"0 0 "}},
      {"two in one read", Bytes({'T', 0, 0, 3, 1, 1, 'a', 'T', 0, 0, 2, 2, 1}), {"1 1 a", "2 1 "}},
      {"garbage before", "xy" + Bytes({'T', 0, 0, 4, 3, 1, 'o', 'k'}), {"3 1 ok"}},
      {"a length without room for the header", Bytes({'T', 0, 0, 1, 'T', 0, 0, 2, 4, 0}), {"4 0 "}},
      {"cut short", Bytes({'T', 0, 0, 9, 1, 1, 'a'}), {}},
  };
  for (const Case& c : cases) {
    // Whole, and a byte at a time: where the reads split the pipe must not matter.
    for (bool bytewise : {false, true}) {
      ExtcapControlDecoder d;
      std::vector<std::string> got;
      ExtcapMessage m;
      for (size_t i = 0; i < c.bytes.size(); i += bytewise ? 1 : c.bytes.size()) {
        d.Feed(c.bytes.data() + i, bytewise ? 1 : c.bytes.size());
        while (d.Next(&m))
          got.push_back(std::to_string(m.control) + " " + std::to_string(m.command) + " " +
                        m.payload);
      }
      EXPECT_EQ(got, c.messages) << c.what << (bytewise ? ", byte by byte" : "");
    }
  }
  // The length has 24 bits: 65536 bytes are one payload.
  ExtcapControlDecoder d;
  std::string big = Bytes({'T', 1, 0, 2, 5, 1}) + std::string(65536, 'z');
  d.Feed(big.data(), big.size());
  ExtcapMessage m;
  ASSERT_TRUE(d.Next(&m));
  EXPECT_EQ(m.payload.size(), 65536u);
}

// A pipe takes a frame of up to PIPE_BUF whole or not at all: a longer line is cut to fit,
// at a character's start.
TEST(ExtcapControlMessages, ALongLineIsCutToOneWholeFrame) {
  std::string line(PIPE_BUF, 'a');
  line.replace(PIPE_BUF - 7, 2, "\xC3\xA4");  // an "ä" across the cut
  std::string f = ExtcapFrame(EXTCAP_CONTROL_LOG, ExtcapCommand::Add, line);
  EXPECT_LE(f.size(), static_cast<size_t>(PIPE_BUF));
  ExtcapControlDecoder d;
  d.Feed(f.data(), f.size());
  ExtcapMessage m;
  ASSERT_TRUE(d.Next(&m));
  EXPECT_EQ(static_cast<unsigned char>(m.payload.back()), 'a');
  EXPECT_EQ(m.payload, line.substr(0, m.payload.size()));
}

// Wireshark's side: it opens the pipe we read for writing and the one we write for reading,
// each blocking, after the capture has started.
class ControlPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    in = t.path + "/in";
    out = t.path + "/out";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  }
  // What Wireshark has read so far.
  std::vector<ExtcapMessage> Read(int fd) {
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) decoder.Feed(buf, static_cast<size_t>(n));
    std::vector<ExtcapMessage> got;
    for (ExtcapMessage m; decoder.Next(&m);) got.push_back(m);
    return got;
  }
  TempDir t;
  std::string in, out;
  ExtcapControlDecoder decoder;
};

TEST_F(ControlPipes, LinesWaitForWiresharksReaderAndItsEndStopsTheWaiting) {
  ExtcapControl control(in, out);
  // Our end of the pipe we read is open at once: Wireshark's blocking open goes on.
  int toUs = open(in.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(toUs, 0);
  control.Log("recording COM1 and COM2");
  control.Status("KE-MIR: COM2: /dev/ttyUSB1: No such file or directory");
  int fromUs = open(out.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fromUs, 0);
  std::string init = ExtcapFrame(0, ExtcapCommand::Initialized, "");
  ASSERT_EQ(write(toUs, init.data(), init.size()), static_cast<ssize_t>(init.size()));
  control.Look();
  EXPECT_TRUE(control.Initialized());
  std::vector<ExtcapMessage> got = Read(fromUs);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].control, EXTCAP_CONTROL_LOG);
  EXPECT_EQ(got[0].command, static_cast<uint8_t>(ExtcapCommand::Add));
  EXPECT_EQ(got[0].payload, "recording COM1 and COM2\n");
  EXPECT_EQ(got[1].command, static_cast<uint8_t>(ExtcapCommand::StatusBar));
  EXPECT_EQ(got[1].payload, "KE-MIR: COM2: /dev/ttyUSB1: No such file or directory");
  // Wireshark closes its end: the pipe would say POLLHUP for ever, so it is let go.
  close(toUs);
  control.Look();
  EXPECT_EQ(control.Fd(), -1);
  close(fromUs);
  signal(SIGPIPE, SIG_IGN);                 // as the program has it: the write fails with EPIPE
  control.Log("after Wireshark has gone");  // nothing waits
  control.Look();
}

TEST_F(ControlPipes, WithoutPipesNothingIsOpenedOrSent) {
  ExtcapControl control("", "");
  control.Log("a line");
  control.Look();
  EXPECT_EQ(control.Fd(), -1);
}

TEST(ExtcapInstall, TheFoldersOfBothWiresharks) {
  std::vector<ExtcapFolder> f = ExtcapPersonalFolders("/home/u", "/cfg");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].dir, "/cfg/wireshark/extcap");
  EXPECT_EQ(f[1].dir, "/home/u/.local/lib/wireshark/extcap");
  EXPECT_EQ(ExtcapPersonalFolders("/home/u", "relative")[0].dir,
            "/home/u/.config/wireshark/extcap");
  EXPECT_EQ(ExtcapPersonalFolders("/home/u", nullptr)[0].dir, "/home/u/.config/wireshark/extcap");
}

TEST(ExtcapInstall, ALinkIsMadeKeptOrReplacedButNothingElseIsTouched) {
  TempDir t;
  std::string dir = t.path + "/a/wireshark/extcap", told;
  ASSERT_TRUE(ExtcapLinkInto(dir, "/usr/bin/ke-mir", &told)) << told;
  EXPECT_EQ(fs::read_symlink(dir + "/ke-mir"), "/usr/bin/ke-mir");
  ASSERT_TRUE(ExtcapLinkInto(dir, "/usr/bin/ke-mir", &told));
  EXPECT_NE(told.find("was there"), std::string::npos) << told;
  ASSERT_TRUE(ExtcapLinkInto(dir, "/opt/new/ke-mir", &told)) << told;  // an older build's
  EXPECT_EQ(fs::read_symlink(dir + "/ke-mir"), "/opt/new/ke-mir");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  std::string mine = t.path + "/b";
  Touch(mine + "/ke-mir", "#!/bin/sh\n# the user's own\n");
  EXPECT_FALSE(ExtcapLinkInto(mine, "/usr/bin/ke-mir", &told));
  EXPECT_NE(told.find("not a link"), std::string::npos) << told;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mine + "/ke-mir")));

  Touch(t.path + "/file");
  EXPECT_FALSE(ExtcapLinkInto(t.path + "/file/extcap", "/usr/bin/ke-mir", &told));
  EXPECT_NE(told.find("cannot make"), std::string::npos) << told;
}

}  // namespace
