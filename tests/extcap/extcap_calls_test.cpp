// The sentences Wireshark reads from the extcap calls, checked against the program's own
// command line: every argument the dialog offers, with every value it offers, is an option
// the program takes, and the defaults are the settings'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/extcap.h"
#include "app/extcap_options.h"
#include "app/line_options.h"
#include "core/settings.h"

namespace {

// One sentence: its kind ("arg", "value") and its {key=value} fields.
struct Sentence {
  std::string kind;
  std::map<std::string, std::string> fields;
};

std::vector<Sentence> Sentences(const std::string& text) {
  std::vector<Sentence> out;
  std::regex field(R"(\{([a-z]+)=([^}]*)\})");
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    Sentence s;
    s.kind = line.substr(0, line.find(' '));
    for (std::sregex_iterator m(line.begin(), line.end(), field), e; m != e; ++m)
      s.fields[(*m)[1]] = (*m)[2];
    out.push_back(s);
  }
  return out;
}

struct Arg {
  std::string call, type;
  std::vector<std::string> values;
  std::string defaultValue;  // the value marked default, or the arg's own default
};

std::vector<Arg> Args(const std::string& text) {
  std::vector<Arg> args;
  for (const Sentence& s : Sentences(text)) {
    if (s.kind == "arg") {
      EXPECT_EQ(s.fields.at("number"), std::to_string(args.size()));
      Arg a{s.fields.at("call"), s.fields.at("type"), {}, ""};
      if (s.fields.count("default")) a.defaultValue = s.fields.at("default");
      args.push_back(a);
    } else if (s.kind == "value") {
      size_t n = std::stoul(s.fields.at("arg"));
      EXPECT_LT(n, args.size());
      if (n >= args.size()) continue;
      args[n].values.push_back(s.fields.at("value"));
      if (s.fields.at("default") == "true") {
        EXPECT_EQ(args[n].defaultValue, "") << args[n].call << ": two defaults";
        args[n].defaultValue = s.fields.at("value");
      }
    }
  }
  return args;
}

int Parse(std::vector<std::string> words, AppOptions* o) {
  words.insert(words.begin(), "ke-mir");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  FILE* null = std::fopen("/dev/null", "w");
  int rc = AppParseCommandLine(static_cast<int>(argv.size()), argv.data(), o, null, null);
  std::fclose(null);
  return rc;
}

const std::vector<ExtcapDevice> kDevices = {
    {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/serial/by-id/usb-FTDI_A1 (ttyUSB0)"},
    {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"/dev/ttyS0", "/dev/ttyS0"},
};

// Wireshark passes "--call value" for each argument, "--call" alone for a flag: the
// program must take each as the option it names, with each value the dialog offers.
TEST(ExtcapConfig, EveryArgumentAndValueIsAnOptionOfTheProgram) {
  CfgStartup st;
  CfgSettings s;
  for (const char* iface : {"ke-mir", "ke-mir-tap", "ke-mir-demo"}) {
    std::vector<Arg> args = Args(AppExtcapConfigText(iface, st, s, kDevices));
    ASSERT_FALSE(args.empty()) << iface;
    for (const Arg& a : args) {
      std::vector<std::vector<std::string>> lines;
      if (a.type == "boolflag") lines.push_back({a.call});
      for (const std::string& v : a.values) lines.push_back({a.call, v});
      if (a.type == "string") lines.push_back({a.call, a.call == "--link" ? "/tmp/l" : "1750us"});
      ASSERT_FALSE(lines.empty()) << iface << " " << a.call;
      for (std::vector<std::string> words : lines) {
        // Each interface's capture as Wireshark starts it, so the combination counts too.
        if (std::string(iface) == "ke-mir-tap" && a.call != "--tap")
          words.insert(words.end(), {"--tap", "/dev/ttyUSB0"});
        words.insert(words.end(), {"--extcap-interface", iface, "--capture", "--fifo", "/f"});
        AppOptions o;
        EXPECT_EQ(Parse(words, &o), -1) << iface << " " << words[0] << " " << words[1];
      }
    }
  }
}

// The calls are those of the options, and the line's values land where the settings'
// fields are: a choice in the dialog is the setting of that index.
TEST(ExtcapConfig, TheLineValuesAreTheSettingsIndexes) {
  CfgStartup st;
  CfgSettings s;
  std::map<std::string, int AppLineOptions::*> fields = {
      {"--baud", &AppLineOptions::baudIndex},
      {"--data-bits", &AppLineOptions::dataBitsIndex},
      {"--parity", &AppLineOptions::parityIndex},
      {"--stop-bits", &AppLineOptions::stopBitsIndex}};
  int seen = 0;
  for (const Arg& a : Args(AppExtcapConfigText("ke-mir-demo", st, s, {}))) {
    if (!fields.count(a.call)) continue;
    ++seen;
    for (size_t i = 0; i < a.values.size(); ++i) {
      AppOptions o;
      ASSERT_EQ(Parse({a.call, a.values[i]}, &o), -1);
      EXPECT_EQ(o.line.*fields[a.call], static_cast<int>(i)) << a.call << " " << a.values[i];
    }
  }
  EXPECT_EQ(seen, 4);
}

TEST(ExtcapConfig, DefaultsAreTheSettings) {
  CfgStartup st;
  st.com1 = "/dev/ttyUSB0";
  st.com2 = "/dev/ttyUSB7";  // not plugged in now: offered all the same, first
  st.keepDrivers = true;
  st.link = "/run/app-port";
  CfgSettings s;
  s.baudIndex = 6;
  s.dataBitsIndex = 0;
  s.parityIndex = 2;
  s.stopBitsIndex = 1;
  std::map<std::string, Arg> byCall;
  for (const char* iface : {"ke-mir", "ke-mir-tap"})
    for (const Arg& a : Args(AppExtcapConfigText(iface, st, s, kDevices))) byCall[a.call] = a;
  const std::map<std::string, std::string> want = {
      {"--com1", "/dev/ttyUSB0"},
      {"--com2", "/dev/ttyUSB7"},
      {"--baud", "19200"},
      {"--data-bits", "7"},
      {"--parity", "none"},
      {"--stop-bits", "2"},
      {"--keep-driver-settings", "true"},
      {"--link", "/run/app-port"},
      {"--tap", ""},
      {"--frame-gap", ""}};  // the gap's default depends on the rate: the program's own
  for (const auto& [call, value] : want) EXPECT_EQ(byCall[call].defaultValue, value) << call;
  EXPECT_EQ(byCall["--com2"].values.front(), "/dev/ttyUSB7");
  EXPECT_EQ(byCall["--com1"].values.size(), kDevices.size());
  EXPECT_EQ(byCall["--tap"].values.size(), kDevices.size());
}

// A settings value an extcap sentence cannot carry is not offered (it would end the field).
TEST(ExtcapConfig, ASettingThatWouldBreakASentenceIsLeftOut) {
  CfgStartup st;
  st.com1 = "/dev/tty}{call=--record";
  st.link = "/tmp/x}";
  std::string text = AppExtcapConfigText("ke-mir", st, CfgSettings{}, {});
  text += AppExtcapConfigText("ke-mir-tap", st, CfgSettings{}, {});
  EXPECT_EQ(text.find("--record"), std::string::npos);
  EXPECT_EQ(text.find("/tmp/x"), std::string::npos);
}

// A reload asks again for one argument's values: the devices, found anew.
TEST(ExtcapConfig, AReloadGivesOnlyThatArgumentsValues) {
  CfgStartup st;
  std::vector<Sentence> got =
      Sentences(AppExtcapConfigText("ke-mir", st, CfgSettings{}, kDevices, "com2"));
  ASSERT_EQ(got.size(), kDevices.size() + 1);  // /dev/ttyS1, the default, is not there now
  for (const Sentence& s : got) {
    EXPECT_EQ(s.kind, "value");
    EXPECT_EQ(s.fields.at("arg"), "1");
  }
}

TEST(ExtcapCalls, UnknownInterfacesGetNothing) {
  EXPECT_EQ(AppExtcapDltsText("eth0"), "");
  EXPECT_EQ(AppExtcapConfigText("ke-mir2", CfgStartup{}, CfgSettings{}, {}), "");
  EXPECT_NE(AppExtcapDltsText("ke-mir-tap").find("{number=250}"), std::string::npos);
}

TEST(ExtcapOptions, WiresharksFormsAndTheirErrors) {
  struct Case {
    std::vector<std::string> words;
    int code;
  };
  const Case cases[] = {
      {{"--extcap-interfaces", "--extcap-version=4.0"}, -1},
      {{"--extcap-version"}, -1},
      {{"--extcap-interface", "ke-mir", "--extcap-config", "--extcap-reload-option", "com1"}, -1},
      {{"--extcap-interface", "ke-mir", "--capture", "--fifo", "/f", "--extcap-capture-filter", "x",
        "--extcap-control-in", "/i", "--extcap-control-out", "/o"},
       -1},
      {{"--extcap-interface"}, 2},
      {{"--extcap-interface", "ke-mir", "--capture", "--fifo"}, 2},
      {{"--extcap-versions"}, 2},
      {{"--baud", "57600"}, 2},  // no divisor of the settings' table
      {{"--data-bits", "9"}, 2},
      {{"--parity", "mark"}, 2},
      {{"--stop-bits"}, 2},
  };
  for (const Case& c : cases) {
    AppOptions o;
    EXPECT_EQ(Parse(c.words, &o), c.code) << c.words[0];
  }
  AppOptions o;
  ASSERT_EQ(Parse(cases[0].words, &o), -1);
  EXPECT_TRUE(o.extcap.interfaces);
  EXPECT_EQ(o.extcap.version, "4.0");
  ASSERT_EQ(Parse(cases[3].words, &o), -1);
  EXPECT_EQ(o.extcap.fifo, "/f");
  EXPECT_TRUE(o.extcap.filterGiven);
  EXPECT_EQ(o.extcap.controlIn, "/i");
  EXPECT_EQ(o.extcap.controlOut, "/o");
}

TEST(LineOptions, GoIntoTheSettingsOverTheFile) {
  AppOptions o;
  ASSERT_EQ(Parse({"--baud", "115200", "--parity", "even"}, &o), -1);
  CfgReset();
  cfgSettings.dataBitsIndex = 0;  // as the file had it: left alone
  AppApplyLineOptions(o.line);
  EXPECT_EQ(cfgSettings.baudIndex, 8);
  EXPECT_EQ(cfgSettings.parityIndex, 1);
  EXPECT_EQ(cfgSettings.dataBitsIndex, 0);
  EXPECT_EQ(cfgSettings.stopBitsIndex, 0);
  CfgReset();
}

}  // namespace
