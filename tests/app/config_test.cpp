// Loading and saving the settings record through a real settings file in a scratch directory.
#include "app/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis_settings.h"
#include "core/settings.h"
#include "platform/cp437.h"
#include "platform/kit/prf.h"
#include "platform/kit/vio.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Fixture(const std::string& name) {
  const char* src = std::getenv("KE_SOURCE_DIR");
  std::string dir = src ? std::string(src) + "/tests/app/fixtures/" : "tests/app/fixtures/";
  std::string text = ReadFile(dir + name);
  EXPECT_FALSE(text.empty()) << "fixture " << name << " missing";
  return text;
}

// The lines of a fresh file after its header, in write order.
std::vector<std::string> FreshLines() {
  std::string fresh = Fixture("fresh.ini");
  std::vector<std::string> lines;
  for (size_t p = fresh.find('\n') + 1; p < fresh.size();) {
    size_t e = fresh.find('\n', p) + 1;
    lines.push_back(fresh.substr(p, e - p));
    p = e;
  }
  return lines;
}

// The fresh lines in write order, less those of keys already in the file.
std::string FreshWithout(std::initializer_list<std::string> present) {
  std::string out;
  for (const std::string& line : FreshLines()) {
    bool skip = false;
    for (const std::string& key : present) skip = skip || line.compare(0, key.size(), key) == 0;
    if (!skip) out += line;
  }
  return out;
}

class ConfigTest : public ::testing::Test {
 protected:
  std::string dir, path;

  void SetUp() override {
    char tmpl[] = "/tmp/config_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/KE-MIR.INI";
    PrfDatei(path.c_str());
    CfgReset();
    CfgAnalysisReset();
    VioInit(80, 25);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void Write(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
  void LoadText(const std::string& content) {
    Write(content);
    CfgReset();
    CfgAnalysisReset();
    CfgLoad();
  }
  std::string Saved() {
    CfgSave();
    return ReadFile(path);
  }
  static std::vector<int> Bytes(const TrgSequence& s) {
    return std::vector<int>(s.bytes, s.bytes + s.length);
  }
};

TEST_F(ConfigTest, FixtureFilesReadByTheLineRules) {
  const struct {
    const char* fixture;
    int baud, dataBits, parity, stopBits;
  } cases[] = {
      {"key_case.ini", 4, 1, 2, 1},  // "baudrate=9" is found, then 9 is out of range
      {"blank_before_equals.ini", 4, 0, 0, 0},
      {"section_upper.ini", 2, 1, 0, 0},
      {"section_longer.ini", 4, 1, 0, 0},
      {"comment_like_key.ini", 2, 1, 0, 0},
      {"no_final_crlf.ini", 3, 1, 0, 1},
      {"lf_only.ini", 3, 1, 0, 0},
  };
  for (const auto& c : cases) {
    LoadText(Fixture(c.fixture));
    EXPECT_EQ(cfgSettings.baudIndex, c.baud) << c.fixture;
    EXPECT_EQ(cfgSettings.dataBitsIndex, c.dataBits) << c.fixture;
    EXPECT_EQ(cfgSettings.parityIndex, c.parity) << c.fixture;
    EXPECT_EQ(cfgSettings.stopBitsIndex, c.stopBits) << c.fixture;
  }
  // LF alone ends string values too, so they do not run into the next line.
  LoadText(Fixture("lf_only.ini"));
  EXPECT_STREQ(cfgSettings.fileName, "capture.kmr");
  EXPECT_EQ(Bytes(cfgSettings.startTrigger), (std::vector<int>{0x1B, 0x41}));
}

TEST_F(ConfigTest, AFreshFileHoldsTheSectionAndTheKeysInWriteOrder) {
  CfgLoad();
  EXPECT_EQ(Saved(), Fixture("fresh.ini"));
  EXPECT_EQ(FreshLines().size(), 24u);
}

TEST_F(ConfigTest, RewriteKeepsForeignLinesAndReplacesInPlace) {
  const struct {
    const char* fixture;
    std::string expected;
  } cases[] = {
      // A hidden key stays; its own line goes before the next section.
      {"blank_before_equals.ini", "[User]\r\nBaudrate =6\r\nDatenbit=0\r\n" +
                                      FreshWithout({"Datenbit="}) + "[System]\r\nKBD=1\r\n"},
      {"comment_like_key.ini", "; KE-MIR settings\r\n[User]\r\n;Baudrate=7\r\nBaudrate=2\r\n" +
                                   FreshWithout({"Baudrate="})},
      {"no_final_crlf.ini",
       "[User]\r\nStopbit=1\r\nBaudrate=3\r\n" + FreshWithout({"Stopbit=", "Baudrate="})},
      {"section_longer.ini", "[UserX]\r\nBaudrate=2\r\n" + Fixture("fresh.ini")},
  };
  for (const auto& c : cases) {
    LoadText(Fixture(c.fixture));
    EXPECT_EQ(Saved(), c.expected) << c.fixture;
  }
  // The lower-case key line is replaced where it stands, in the key's own spelling; the
  // line of the other letter 0x8E stays as a foreign line.
  LoadText(Fixture("key_case.ini"));
  std::string saved = Saved();
  EXPECT_EQ(saved.rfind("[User]\r\nBaudrate=4\r\nParit\x84t=2\r\nparit\x8et=1\r\nStopbit=1\r\n", 0),
            0u)
      << saved;
}

int Field(int16_t CfgSettings::*f) {
  return cfgSettings.*f;
}

TEST_F(ConfigTest, ClampsAndGuardsOfValuesRead) {
  const struct {
    std::string lines;
    std::function<int()> field;
    int expected;
  } cases[] = {
      {"Zeitbasis=7", [] { return cfgSettings.timeBase; }, 1},
      {"Zeitbasis=4", [] { return cfgSettings.timeBase; }, 4},
      {"Zeitbasis=260", [] { return cfgSettings.timeBase; }, 4},  // its low 8 bits
      {"Zeitbasis=255", [] { return cfgSettings.timeBase; }, 1},  // -1 as 8 bits: no unit
      {"Triggern=5", [] { return Field(&CfgSettings::triggerEnabled); }, 1},
      {"Triggern=65535", [] { return Field(&CfgSettings::triggerEnabled); }, 1},
      {"Start-COM-Port=3", [] { return cfgSettings.startTrigger.port; }, 1},
      {"Start-COM-Port=2", [] { return cfgSettings.startTrigger.port; }, 2},
      {"Stop-Com-Port=0", [] { return cfgSettings.stopTrigger.port; }, 1},
      {"Palette=5", [] { return Field(&CfgSettings::palette); }, 0},
      {"Palette=65535", [] { return Field(&CfgSettings::palette); }, 0},
      {"Baudrate=8", [] { return Field(&CfgSettings::baudIndex); }, 8},
      {"Baudrate=65535", [] { return Field(&CfgSettings::baudIndex); }, 4},  // a shift count
      {"Datenbit=", [] { return Field(&CfgSettings::dataBitsIndex); }, 0},
      {"Datenbit=65535", [] { return Field(&CfgSettings::dataBitsIndex); }, 1},
      {"Parit\x84t=3", [] { return Field(&CfgSettings::parityIndex); }, 0},
      {"Parit\x84t=65535", [] { return Field(&CfgSettings::parityIndex); }, 0},
      {"Stopbit=2", [] { return Field(&CfgSettings::stopBitsIndex); }, 0},
      {"Horizontal=1", [] { return Field(&CfgSettings::viewMode); }, 1},
      {"Horizontal=7", [] { return Field(&CfgSettings::viewMode); }, 1},
      {"RTS=5", [] { return Field(&CfgSettings::rtsMode); }, 5},  // left as found, kept
      {"RTS=65535", [] { return Field(&CfgSettings::rtsMode); }, 2},
      {"DTR=40000", [] { return Field(&CfgSettings::dtrMode); }, 2},
      {"Farbe COM1=16", [] { return Field(&CfgSettings::colourCom1); }, 12},
      {"Farbe COM2=65535", [] { return Field(&CfgSettings::colourCom2); }, 11},
      {"Farbe COM1 Zeitueberlauf=0", [] { return Field(&CfgSettings::colourCom1Overflow); }, 0},
      {"Farbe COM2 Zeitueberlauf=99", [] { return Field(&CfgSettings::colourCom2Overflow); }, 15},
      {"minimale Daten=10\r\nzurettende Daten=20", [] { return Field(&CfgSettings::rescueKb); },
       20},
      {"minimale Daten=100\r\nzurettende Daten=100", [] { return Field(&CfgSettings::minFreeKb); },
       0},
      {"minimale Daten=10\r\nzurettende Daten=65535", [] { return Field(&CfgSettings::rescueKb); },
       0},
      {"Zeit speichern=65535", [] { return Field(&CfgSettings::saveTime); }, -1},  // carried
  };
  for (const auto& c : cases) {
    LoadText("[User]\r\n" + c.lines + "\r\n");
    EXPECT_EQ(c.field(), c.expected) << c.lines;
  }
}

TEST_F(ConfigTest, SequenceTextsArePairsWithOneSeparatorEach) {
  const struct {
    const char* text;
    std::vector<int> bytes;
  } cases[] = {
      {"1b 41 0D", {0x1B, 0x41, 0x0D}},
      {"1b,41,0D", {0x1B, 0x41, 0x0D}},
      {"1B4", {0x1B}},
      {"G1 41", {}},
      {"1B 4", {0x1B}},
      {"", {}},
      {"1B 4G", {0x1B}},
      {"ff\x84"
       "00",
       {0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    LoadText(std::string("[User]\r\nStartsequenz=") + c.text + "\r\nStopsequenz=" + c.text +
             "\r\n");
    EXPECT_EQ(Bytes(cfgSettings.startTrigger), c.bytes) << c.text;
    EXPECT_EQ(Bytes(cfgSettings.stopTrigger), c.bytes) << c.text;
  }
}

TEST_F(ConfigTest, AFullSequenceSurvivesARestart) {
  for (int i = 0; i < TRG_SEQUENCE_MAX; ++i) cfgSettings.startTrigger.bytes[i] = uint8_t(i * 5);
  cfgSettings.startTrigger.length = TRG_SEQUENCE_MAX;
  cfgSettings.stopTrigger.bytes[0] = 0x1B;
  cfgSettings.stopTrigger.bytes[1] = 0x41;
  cfgSettings.stopTrigger.length = 2;
  std::string saved = Saved();
  EXPECT_NE(saved.find("\r\nStopsequenz=1B 41 \r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\nStartsequenz=00 05 0A "), std::string::npos);
  CfgReset();
  CfgLoad();
  ASSERT_EQ(cfgSettings.startTrigger.length, TRG_SEQUENCE_MAX);
  for (int i = 0; i < TRG_SEQUENCE_MAX; ++i) EXPECT_EQ(cfgSettings.startTrigger.bytes[i], i * 5);
}

TEST_F(ConfigTest, FileNameEndsAtCtrlZAndATooLongOneIsDropped) {
  const struct {
    std::string value, name;
  } cases[] = {
      {"A.KMR\x1A\x1A\x1A", "A.KMR"},
      {"/home/u/Mess ung.kmr", "/home/u/Mess ung.kmr"},
      {std::string(259, 'x'), std::string(259, 'x')},
      {std::string(260, 'x'), ""},
      {std::string(258, 'x') + "\x1A" + std::string(50, 'y'), std::string(258, 'x')},
  };
  for (const auto& c : cases) {
    LoadText("[User]\r\nDateiname=" + c.value + "\r\n");
    EXPECT_EQ(std::string(cfgSettings.fileName), c.name) << c.value.size();
  }
  // A name whose line would pass 255 characters is not written: the file keeps its line.
  std::string line = "Dateiname=" + std::string(250, 'n') + "\r\n";
  LoadText("[User]\r\n" + line);
  EXPECT_NE(Saved().find("\r\n" + line), std::string::npos);
}

TEST_F(ConfigTest, EverySettingSurvivesARestart) {
  CfgSettings& s = cfgSettings;
  s.palette = 3, s.baudIndex = 8, s.dataBitsIndex = 0, s.parityIndex = 2, s.stopBitsIndex = 1;
  s.viewMode = 1, s.rescueKb = 20, s.minFreeKb = 10, s.rtsMode = 7, s.dtrMode = 0;
  s.timeBase = 4, s.colourCom1 = 3, s.colourCom2 = 4, s.colourCom1Overflow = 5;
  s.colourCom2Overflow = 6, s.saveTime = 1234, s.triggerEnabled = 1;
  std::strcpy(s.fileName, "/tmp/Mess.KMR");
  s.startTrigger.port = 2, s.stopTrigger.port = 2;
  s.stopTrigger.bytes[0] = 0xAA, s.stopTrigger.length = 1;
  VioInit(132, 43);
  std::string first = Saved();
  EXPECT_NE(first.find("\r\nVioCols=132\r\nVioRows=43\r\n"), std::string::npos);
  CfgReset();
  CfgLoad();
  EXPECT_EQ(Saved(), first);
  EXPECT_STREQ(s.fileName, "/tmp/Mess.KMR");
  EXPECT_EQ(s.rtsMode, 7);
  EXPECT_EQ(s.timeBase, 4);
  EXPECT_EQ(Bytes(s.stopTrigger), std::vector<int>{0xAA});
}

// The analysis' section comes after the others' keys, which stay as they are; a file whose
// user never set the analysis does not get it.
TEST_F(ConfigTest, TheAnalysisSectionOnceSetAndReadBack) {
  CfgLoad();
  EXPECT_EQ(Saved(), Fixture("fresh.ini"));
  cfgAnalysis = {CfgProtocol::ModbusAscii, CfgGapKind::Micros, 1750, 2, 250000};
  const std::string section =
      "[Analyse]\r\nProtokoll=modbus-ascii\r\nRahmenpause=1750us\r\nMaster=2\r\n"
      "Antwortzeit=250000\r\n";
  EXPECT_EQ(Saved(), Fixture("fresh.ini") + section);
  CfgAnalysisReset();
  CfgLoad();
  const CfgAnalysis& a = cfgAnalysis;
  EXPECT_EQ(a.protocol, CfgProtocol::ModbusAscii);
  EXPECT_EQ(a.gapKind, CfgGapKind::Micros);
  EXPECT_EQ(a.gapValue, 1750u);
  EXPECT_EQ(a.master, 2);
  EXPECT_EQ(a.answerTimeoutMs, 250000);
  // Back to the defaults, the section stays and says so.
  CfgAnalysisReset();
  EXPECT_EQ(Saved(), Fixture("fresh.ini") +
                         "[Analyse]\r\nProtokoll=auto\r\nRahmenpause=\r\nMaster=0\r\n"
                         "Antwortzeit=1000\r\n");
}

TEST_F(ConfigTest, AnalysisValuesThatDoNotReadKeepTheirDefaults) {
  const CfgAnalysis d;
  const struct {
    const char* line;
    CfgProtocol protocol;
    CfgGapKind gapKind;
    uint32_t gapValue;
    uint8_t master;
    int32_t timeoutMs;
  } cases[] = {
      {"Protokoll=lines", CfgProtocol::Lines, d.gapKind, 0, 0, 1000},
      {"Protokoll=modbus", d.protocol, d.gapKind, 0, 0, 1000},
      {"Rahmenpause=3,5", d.protocol, CfgGapKind::Chars, 3500, 0, 1000},
      {"Rahmenpause= 0 ", d.protocol, CfgGapKind::Chars, 0, 0, 1000},
      {"Rahmenpause=2.0001", d.protocol, d.gapKind, 0, 0, 1000},
      {"Rahmenpause=1001", d.protocol, d.gapKind, 0, 0, 1000},
      {"Rahmenpause=60000000us", d.protocol, CfgGapKind::Micros, 60000000, 0, 1000},
      {"Rahmenpause=60000001us", d.protocol, d.gapKind, 0, 0, 1000},
      {"Rahmenpause=us", d.protocol, d.gapKind, 0, 0, 1000},
      {"Master=1", d.protocol, d.gapKind, 0, 1, 1000},
      {"Master=3", d.protocol, d.gapKind, 0, 0, 1000},
      {"Antwortzeit=0", d.protocol, d.gapKind, 0, 0, 1000},
      {"Antwortzeit=70000", d.protocol, d.gapKind, 0, 0, 70000},  // beyond 16 bits
      {"Antwortzeit=3600001", d.protocol, d.gapKind, 0, 0, 1000},
  };
  for (const auto& c : cases) {
    LoadText(std::string("[Analyse]\r\n") + c.line + "\r\n");
    const CfgAnalysis& a = cfgAnalysis;
    EXPECT_EQ(a.protocol, c.protocol) << c.line;
    EXPECT_EQ(a.gapKind, c.gapKind) << c.line;
    EXPECT_EQ(a.gapValue, c.gapValue) << c.line;
    EXPECT_EQ(a.master, c.master) << c.line;
    EXPECT_EQ(a.answerTimeoutMs, c.timeoutMs) << c.line;
  }
}

TEST_F(ConfigTest, TimeBaseIsWrittenAsTheSignedValueOfItsEightBits) {
  cfgSettings.timeBase = -2;
  EXPECT_NE(Saved().find("\r\nZeitbasis=-2\r\n"), std::string::npos);
}

TEST_F(ConfigTest, StartupKeysAreReadButNeverWritten) {
  CfgStartup none = CfgLoadStartup();
  EXPECT_EQ(none.useXkbd, 1);
  EXPECT_EQ(none.kbd, 49);
  EXPECT_EQ(none.vioCols, 80);
  EXPECT_EQ(none.vioRows, 25);
  EXPECT_EQ(none.com1, "/dev/ttyS0");
  EXPECT_EQ(none.com2, "/dev/ttyS1");
  EXPECT_EQ(none.prn, "lp");
  EXPECT_EQ(none.link, "");
  EXPECT_EQ(none.record, "");

  const std::string system =
      "[System]\r\nUseXKBD=0\r\nKBD=1\r\nCOM1= /dev/ttyUSB0 \r\nCOM2=\r\nPRN=lpr -P office\r\n"
      "LINK=/home/u/ports/plc\r\nRECORD=/var/log/ke-mir\r\n";
  Write("[User]\r\nVioCols=132\r\nVioRows=50\r\n" + system);
  CfgStartup st = CfgLoadStartup();
  EXPECT_EQ(st.useXkbd, 0);
  EXPECT_EQ(st.kbd, 1);
  EXPECT_EQ(st.vioCols, 132);
  EXPECT_EQ(st.vioRows, 50);
  EXPECT_EQ(st.com1, "/dev/ttyUSB0");
  EXPECT_EQ(st.com2, "/dev/ttyS1");
  EXPECT_EQ(st.prn, "lpr -P office");
  EXPECT_EQ(st.link, "/home/u/ports/plc");
  EXPECT_EQ(st.record, "/var/log/ke-mir");

  CfgLoad();
  std::string saved = Saved();
  EXPECT_EQ(saved.substr(saved.size() - system.size()), system);
  EXPECT_EQ(saved.find("UseXKBD"), saved.rfind("UseXKBD"));  // only the line in System
}

// The program's own name, as the entry hands it over: with no settings file anywhere, the
// first save creates it in the configuration directory, not in the program's directory
// (installed in /usr/bin and run as root, the program could write there).
TEST_F(ConfigTest, AFirstSaveCreatesTheFileInTheConfigDirectoryNotBesideTheProgram) {
  const char* vars[] = {"KE-MIR", "KE_MIR", "XDG_CONFIG_HOME", "HOME", "PATH"};
  std::vector<std::string> saved;
  for (const char* v : vars) saved.push_back(std::getenv(v) ? std::getenv(v) : "");
  const std::string bin = dir + "/usr/bin";
  std::filesystem::create_directories(bin);
  unsetenv("KE-MIR");
  unsetenv("KE_MIR");
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("PATH", bin.c_str(), 1);
  PrfProgrammVerzeichnis(bin.c_str());
  PrfDatei(CFG_FILE);
  CfgLoad();
  CfgSave();
  EXPECT_EQ(ReadFile(dir + "/config/ke-mir/KE-MIR.INI"), Fixture("fresh.ini"));
  EXPECT_FALSE(std::filesystem::exists(bin + "/KE-MIR.INI"));
  PrfProgrammVerzeichnis(nullptr);
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].empty())
      unsetenv(vars[i]);
    else
      setenv(vars[i], saved[i].c_str(), 1);
  }
}

}  // namespace
