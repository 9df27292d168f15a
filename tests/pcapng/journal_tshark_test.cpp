// Journals as Wireshark reads them: tshark reads what the framer writes without a warning,
// shows the interfaces, events, flags and comments, decodes Modbus RTU with good CRCs, and
// its tools keep the byte times. Skipped where tshark is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/note_text.h"
#include "pcapng/journal_fixture.h"

namespace {

struct Shell {
  int code;
  std::string out, err;
};

// The test's own command lines, on paths of its own directory.
Shell RunCommand(const std::string& command, const std::string& errFile) {
  Shell s{-1, "", ""};
  FILE* p = popen((command + " 2>" + errFile).c_str(), "r");
  if (!p) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) s.out.append(buf, n);
  int status = pclose(p);
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream e(errFile);
  std::string line;
  // tshark says so when run as root; that is no warning about the file.
  while (std::getline(e, line))
    if (line.find("This could be dangerous") == std::string::npos) s.err += line + "\n";
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

uint16_t Crc(const std::vector<uint8_t>& frame) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : frame) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

class JournalTsharkTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    char tmpl[] = "/tmp/kemir_tshark_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  Shell Tshark(const std::string& args) { return RunCommand("tshark " + args, dir + "/err"); }
  std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

constexpr int kExchanges = 12;
constexpr uint64_t kChar = 572917;  // 19200 Bd, 8E1

// Modbus RTU exchanges at 19200 Bd on the line, then line conditions and marks.
std::vector<TestStep> ModbusSteps() {
  std::vector<TestStep> steps;
  uint64_t ns = 1000000;
  auto frame = [&](int com, std::vector<uint8_t> f) {
    uint16_t crc = Crc(f);
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    for (uint8_t b : f) {
      steps.push_back({TestStep::Event, {com, ns, LineEvent::Data, b}, {}, 0});
      ns += kChar;
    }
    ns += 5000000;
  };
  for (int k = 0; k < kExchanges; ++k) {
    frame(1, {0x11, 0x03, 0x00, static_cast<uint8_t>(k), 0x00, 0x02});
    frame(2, {0x11, 0x03, 0x04, 0x00, static_cast<uint8_t>(k), 0x01, 0x02});
  }
  auto event = [&](int com, LineEvent e, uint8_t b) {
    steps.push_back({TestStep::Event, {com, ns, e, b}, {}, 0});
    ns += 10000000;
  };
  event(2, LineEvent::Framing, 0x41);
  event(2, LineEvent::Parity, 0x42);
  event(1, LineEvent::Break, 0);
  event(1, LineEvent::Overrun, 0);
  JnlMark m;
  m.kind = JnlMarkKind::TriggerStart;
  m.ns = ns;
  steps.push_back({TestStep::Mark, {}, m, 0});
  m.kind = JnlMarkKind::LineChanged;
  m.com = 1;
  m.ns += 1000;
  m.line = {9600, 8, 'N', 1};
  m.byApplication = true;
  steps.push_back({TestStep::Mark, {}, m, 0});
  m.kind = JnlMarkKind::EventsLost;
  m.com = 2;
  m.ns += 1000;
  m.loss = JnlLoss::DeviceOverrun;
  m.count = 4;
  steps.push_back({TestStep::Mark, {}, m, 0});
  return steps;
}

JnlSession ModbusSession(bool tap) {
  JnlSession s = TestSession(tap);
  s.ports[0].device = "/dev/ttyUSB0";
  s.ports[1].device = "/dev/ttyUSB1";
  s.ports[0].line = s.ports[1].line = {19200, 8, 'E', 1};
  return s;
}

TEST_F(JournalTsharkTest, ReadsTheJournalWithoutAWarningAndShowsItsFields) {
  std::string file =
      Save("modbus.pcapng", TestJournal(ModbusSteps(), ModbusSession(false), 1750000, 1024));
  Shell plain = Tshark("-r " + file);
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(Lines(plain.out).size(), 2u * kExchanges + 7);

  Shell fields = Tshark("-r " + file +
                        " -T fields -e frame.interface_name"
                        " -e frame.interface_description -e rtacser.eventtype -e frame.packet_flags"
                        " -e frame.comment -e frame.len");
  EXPECT_EQ(fields.err, "");
  std::vector<std::string> lines = Lines(fields.out);
  ASSERT_EQ(lines.size(), 2u * kExchanges + 7);
  EXPECT_EQ(lines[0], "/dev/ttyUSB0\tCOM1, 19200 8E1\t0x02\t0x00000001\t\t20");
  EXPECT_EQ(lines[1], "/dev/ttyUSB1\tCOM2, 19200 8E1\t0x02\t0x00000001\t\t21");
  std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "/dev/ttyUSB1\tCOM2, 19200 8E1\t0x07\t0x80000001\tframing error on 0x41\t13",
                "/dev/ttyUSB1\tCOM2, 19200 8E1\t0x08\t0x01000001\tparity error on 0x42\t13",
                "/dev/ttyUSB0\tCOM1, 19200 8E1\t0x09\t0x80000001\tbreak\t13",
                "/dev/ttyUSB0\tCOM1, 19200 8E1\t0x0a\t0x00000001\toverrun\t12",
                "/dev/ttyUSB0\tCOM1, 19200 8E1\t0x00\t\ttrigger start\t12",
                "/dev/ttyUSB0\tCOM1, 19200 8E1\t0x00\t\tline settings 9600 8N1, set by the "
                "application\t12",
                "/dev/ttyUSB1\tCOM2, 19200 8E1\t0x05\t\t4 events lost: overrun in the device\t12",
            }));

  // Every request and response one packet, with a good CRC.
  Shell modbus = Tshark("-r " + file +
                        " -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -Y mbrtu"
                        " -T fields -e mbrtu.crc16.status");
  EXPECT_EQ(modbus.err, "");
  EXPECT_EQ(Lines(modbus.out), std::vector<std::string>(2 * kExchanges, "1"));

  // The file's structure as Wireshark dissects it: nothing malformed, and the statistics.
  Shell blocks = Tshark("-r " + file + " -X 'read_format:MIME Files Format' -V");
  EXPECT_EQ(blocks.code, 0);
  EXPECT_EQ(blocks.out.find("Malformed"), std::string::npos);
  EXPECT_EQ(blocks.out.find("Expert Info"), std::string::npos);
  for (const char* shown :
       {"User Application = KE-MIR 0.1.0", "Comment = host bench", "Timestamp Resolution = 10^-9",
        "Speed = 19200",
        "Number of Packets Delivered to the User = 98",                        // COM1
        "Number of Dropped Packets = 4", "Number of Received Packets = 114"})  // COM2
    EXPECT_NE(blocks.out.find(shown), std::string::npos) << shown;
}

// Modem changes among Modbus exchanges (a device raising CTS before its answer, DCD falling
// inside a request): status changes with their control lines at their times, and every
// message still whole.
TEST_F(JournalTsharkTest, ModemChangesAreStatusChangesWithTheirLinesAtTheirTimes) {
  std::vector<TestStep> steps = ModbusSteps();
  steps.resize(4 * 8 + 4 * 9);  // four exchanges
  auto at = [&](size_t i, int com, uint8_t lines) {
    uint64_t ns = steps[i].event.ns - 1000;
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i),
                 {TestStep::Event, {com, ns, LineEvent::Modem, lines}, {}, 0});
    return ns;
  };
  // From the back, so that the indices stay those of the bytes.
  uint64_t dcdOff = at(3 * 17 + 4, 1, LINE_CTS);  // within the fourth request
  uint64_t ctsOn = at(8, 2, LINE_CTS | LINE_DSR | LINE_DCD);
  uint64_t found = at(0, 2, LINE_DSR | LINE_DCD | LINE_FOUND);
  at(0, 1, LINE_CTS | LINE_DCD | LINE_FOUND);
  std::string file = Save("modem.pcapng", TestJournal(steps, ModbusSession(false), 1750000, 1024));
  Shell s = Tshark("-r " + file +
                   " -Y 'rtacser.eventtype == 0' -T fields -e frame.interface_id -e"
                   " frame.time_epoch -e rtacser.cts -e rtacser.dsr -e rtacser.dcd -e rtacser.ring"
                   " -e rtacser.rts -e rtacser.dtr -e frame.comment");
  EXPECT_EQ(s.err, "");
  std::vector<std::string> lines = Lines(s.out);
  ASSERT_EQ(lines.size(), 4u);
  auto row = [](int iface, uint64_t ns, const char* bits, const char* comment) {
    char time[32];
    uint64_t wall = kTestEpoch + ns;
    std::snprintf(time, sizeof time, "%llu.%09llu",
                  static_cast<unsigned long long>(wall / 1000000000),
                  static_cast<unsigned long long>(wall % 1000000000));
    return std::to_string(iface) + "\t" + time + "\t" + bits + "\t" + comment;
  };
  EXPECT_EQ(lines[1], row(1, found, "0\t1\t1\t0\t0\t0", "CTS off, DSR on, DCD on, RI off"));
  EXPECT_EQ(lines[2], row(1, ctsOn, "1\t1\t1\t0\t0\t0", "CTS on"));
  EXPECT_EQ(lines[3], row(0, dcdOff, "1\t0\t0\t0\t0\t0", "DCD off"));
  Shell modbus = Tshark("-r " + file +
                        " -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -Y mbrtu"
                        " -T fields -e mbrtu.crc16.status");
  EXPECT_EQ(Lines(modbus.out), std::vector<std::string>(8, "1"));
}

TEST_F(JournalTsharkTest, TapModeMarksTheApplicationsBytesOutbound) {
  std::string file = Save("tap.pcapng", TestJournal(ModbusSteps(), ModbusSession(true)));
  Shell s = Tshark(
      "-r " + file +
      " -Y 'rtacser.eventtype == 1 || rtacser.eventtype == 2' -T fields -e frame.interface_id" +
      " -e frame.packet_flags_direction -e rtacser.eventtype");
  EXPECT_EQ(s.err, "");
  std::vector<std::string> lines = Lines(s.out);
  ASSERT_EQ(lines.size(), 2u * kExchanges);
  EXPECT_EQ(lines[0], "0\t0x00000002\t0x01");
  EXPECT_EQ(lines[1], "1\t0x00000001\t0x02");
}

// A note is a status change whose comment is its text as given, at its time; one longer than
// an option holds is several comments that make it up in order. The request it falls in is
// one packet still, with a good CRC.
TEST_F(JournalTsharkTest, ANoteIsAStatusChangeWithItsTextAsCommentAtItsTime) {
  std::vector<TestStep> steps = ModbusSteps();
  steps.resize(2 * 8 + 2 * 9);  // two exchanges
  std::string longText;
  for (int i = 0; longText.size() <= JNL_OPTION_MAX; ++i)
    longText += "Ventil " + std::to_string(i) +
                " \xC3\xB6"
                "ffnet. ";
  auto note = [&](size_t before, const std::string& text) {
    JnlMark m;
    m.kind = JnlMarkKind::Note;
    m.ns = steps[before].event.ns - 1000;
    m.text = text;
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(before), {TestStep::Mark, {}, m, 0});
    return m.ns;
  };
  uint64_t late = note(17 + 1, longText);  // after the second request's first byte
  uint64_t early = note(3,
                        "Pumpe \xE2\x80\x9E"
                        "aus\xE2\x80\x9C"
                        "\tjetzt\x07");  // in the first
  std::string file = Save("note.pcapng", TestJournal(steps, ModbusSession(false), 1750000, 1024));
  Shell json =
      Tshark("-r " + file + " -Y 'frame.comment' -T json -e frame.time_epoch -e frame.comment");
  EXPECT_EQ(json.err, "");
  auto wall = [](uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>((kTestEpoch + ns) / 1000000000),
                  static_cast<unsigned long long>((kTestEpoch + ns) % 1000000000));
    return std::string(text);
  };
  EXPECT_NE(json.out.find("\"Pumpe \xE2\x80\x9E"
                          "aus\xE2\x80\x9C"
                          "\\tjetzt\\u0007\""),
            std::string::npos)
      << json.out.substr(0, 400);
  EXPECT_NE(json.out.find(wall(early)), std::string::npos);
  EXPECT_NE(json.out.find(wall(late)), std::string::npos);
  Shell pieces =
      Tshark("-r " + file + " -Y 'rtacser.eventtype == 0 && frame.time_epoch == " + wall(late) +
             "' -T fields -e frame.comment -E 'aggregator=|'");
  std::vector<std::string> lines = Lines(pieces.out);
  ASSERT_EQ(lines.size(), 1u);
  size_t bar = lines[0].find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(bar, NoteCut(longText, JNL_OPTION_MAX));
  EXPECT_EQ(lines[0].substr(0, bar) + lines[0].substr(bar + 1), longText);
  Shell modbus = Tshark("-r " + file +
                        " -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -Y mbrtu"
                        " -T fields -e mbrtu.crc16.status");
  EXPECT_EQ(Lines(modbus.out), std::vector<std::string>(4, "1"));
}

TEST_F(JournalTsharkTest, WiresharksToolsKeepTheByteTimes) {
  std::vector<TestStep> steps = TestRandomSteps(21, 3000);
  std::string file = Save("random.pcapng", TestJournal(steps));
  std::string copy = dir + "/copy.pcapng";
  Shell w = Tshark("-r " + file + " -w " + copy);
  ASSERT_EQ(w.code, 0) << w.err;
  std::ifstream in(copy, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  TestRead again = TestReadAll(bytes);
  TestRead first = TestReadAll(TestJournal(steps));
  EXPECT_EQ(again.problem, "");
  ASSERT_EQ(again.items.size(), first.items.size());
  for (size_t i = 0; i < first.items.size(); ++i) {
    ASSERT_EQ(again.items[i].isMark, first.items[i].isMark) << i;
    if (first.items[i].isMark) {
      EXPECT_EQ(again.items[i].mark, first.items[i].mark) << i;
    } else {
      EXPECT_EQ(again.items[i].event, first.items[i].event) << i;
    }
  }
}

// The longest packet, its byte times far more than one option holds: tshark and capinfos
// read the file whole, and a copy that tshark writes keeps every byte's time.
TEST_F(JournalTsharkTest, TheLongestPacketWithRaggedTimesReadsWholeAndKeepsItsTimes) {
  std::mt19937_64 rng(11);
  std::vector<TestStep> steps;
  uint64_t ns = 1000;
  for (uint32_t i = 0; i < 2 * JNL_MAX_PACKET_BYTES + 10; ++i) {
    steps.push_back(
        {TestStep::Event, {1, ns, LineEvent::Data, static_cast<uint8_t>(rng())}, {}, 0});
    ns += rng() % 20000000;
  }
  std::vector<uint8_t> journal =
      TestJournal(steps, TestSession(), UINT64_MAX, JNL_MAX_PACKET_BYTES);
  std::string file = Save("long.pcapng", journal);
  Shell lengths = Tshark("-r " + file + " -T fields -e frame.len");
  EXPECT_EQ(lengths.code, 0);
  EXPECT_EQ(lengths.err, "");
  EXPECT_EQ(Lines(lengths.out), (std::vector<std::string>{"65547", "65547", "22"}));
  Shell info = RunCommand("capinfos -c " + file, dir + "/err");
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(info.err, "");
  EXPECT_NE(info.out.find("Number of packets:   3"), std::string::npos) << info.out;

  std::string copy = dir + "/copy.pcapng";
  Shell w = Tshark("-r " + file + " -w " + copy);
  ASSERT_EQ(w.code, 0) << w.err;
  std::ifstream in(copy, std::ios::binary);
  TestRead again = TestReadAll(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
  EXPECT_EQ(again.problem, "");
  ASSERT_EQ(again.items.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) ASSERT_EQ(again.items[i].event, steps[i].event) << i;
}

}  // namespace
