#include "app/extcap.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/extcap_control.h"
#include "app/extcap_install.h"
#include "app/headless.h"
#include "app/line_options.h"
#include "app/recording.h"
#include "app/version.h"

namespace {

enum class Kind { Passive, Tap, Demo };

struct Interface {
  const char* value;
  const char* display;
  Kind kind;
};
constexpr Interface kInterfaces[] = {
    {"ke-mir", "KE-MIR: COM1 and COM2, listening only", Kind::Passive},
    {"ke-mir-tap", "KE-MIR tap mode: between an application and its device", Kind::Tap},
    {"ke-mir-demo", "KE-MIR demo lines: Modbus RTU, no hardware", Kind::Demo},
};

const Interface* Find(const std::string& value) {
  for (const Interface& i : kInterfaces)
    if (value == i.value) return &i;
  return nullptr;
}

// Sentences of the dialog, numbered in the order they are added.
class ConfigText {
 public:
  explicit ConfigText(std::string reload) : reload_(std::move(reload)) {}
  // call without its dashes names the argument for a reload.
  void Arg(const std::string& call, const std::string& rest) {
    number_ = next_++;
    wanted_ = reload_.empty() || reload_ == call.substr(2);
    if (reload_.empty())
      text_ += "arg {number=" + std::to_string(number_) + "}{call=" + call + "}" + rest + "\n";
  }
  void Value(const std::string& value, const std::string& display, bool isDefault) {
    if (!wanted_) return;
    text_ += "value {arg=" + std::to_string(number_) + "}{value=" + value + "}{display=" + display +
             "}{default=" + (isDefault ? "true" : "false") + "}\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string reload_, text_;
  int next_ = 0, number_ = 0;
  bool wanted_ = false;
};

// A port's choice: the devices found, the settings file's first (also when it is not there
// now: a device that is unplugged, or one the scan does not know).
void DeviceArg(ConfigText& c, const std::string& call, const std::string& display,
               const std::string& tooltip, const std::string& configured,
               const std::vector<ExtcapDevice>& devices) {
  c.Arg(call, "{display=" + display + "}{tooltip=" + tooltip +
                  "}{type=selector}{required=true}{reload=true}"
                  "{placeholder=Look for devices again}{group=Ports}");
  bool listed = false;
  for (const ExtcapDevice& d : devices) listed = listed || d.path == configured;
  if (!listed && !configured.empty() && ExtcapSentenceSafe(configured))
    c.Value(configured, configured + " (not found now)", true);
  for (const ExtcapDevice& d : devices) c.Value(d.path, d.display, d.path == configured);
}

void LineArgs(ConfigText& c, const CfgStartup& st, const CfgSettings& s) {
  c.Arg("--baud",
        "{display=Rate (Bd)}{tooltip=The line rate of both ports}{type=selector}"
        "{group=Line}");
  std::span<const uint32_t> rates = AppLineRates();
  for (size_t i = 0; i < rates.size(); ++i)
    c.Value(std::to_string(rates[i]), std::to_string(rates[i]), static_cast<int>(i) == s.baudIndex);
  c.Arg("--data-bits", "{display=Data bits}{type=radio}{group=Line}");
  for (int bits = 7; bits <= 8; ++bits)
    c.Value(std::to_string(bits), std::to_string(bits), bits - 7 == s.dataBitsIndex);
  c.Arg("--parity", "{display=Parity}{type=radio}{group=Line}");
  std::span<const char* const> parity = AppParityWords();
  for (size_t i = 0; i < parity.size(); ++i)
    c.Value(parity[i], parity[i], static_cast<int>(i) == s.parityIndex);
  c.Arg("--stop-bits", "{display=Stop bits}{type=radio}{group=Line}");
  for (int stops = 1; stops <= 2; ++stops)
    c.Value(std::to_string(stops), std::to_string(stops), stops - 1 == s.stopBitsIndex);
  c.Arg("--keep-driver-settings",
        std::string("{display=Keep the drivers' settings}{tooltip=Leave each device's driver "
                    "as it is; by default it is put into its lowest latency while monitored "
                    "and back at the end}{type=boolflag}{default=") +
            (st.keepDrivers ? "true" : "false") + "}{group=Line}");
  // No default: the program's own (3.5 character times, 1750 us above 19200 Bd) depends
  // on the rate, and a default would always be passed.
  c.Arg("--frame-gap",
        "{display=Frame gap}{tooltip=A packet ends after a silence of N character times, "
        "or of N microseconds written Nus (1750us); 0 makes a packet of every byte}"
        "{type=string}{placeholder=3.5 (1750us above 19200 Bd)}"
        "{validation=^([0-9]+([.][0-9]+)?(us)?)?$}{group=Packets}");
}

// The devices' own stderr lines stay there; the rest of a capture's lines go to Wireshark's
// toolbar, a port's failure and return to its status bar too.
class CaptureWatch final : public AppHeadlessWatch {
 public:
  CaptureWatch(Kind kind, const AppExtcapOptions& x)
      : kind_(kind), control_(x.controlIn, x.controlOut) {
    if (x.filterGiven && !x.filter.empty())
      control_.Log("capture filter \"" + x.filter +
                   "\" not used: KE-MIR records every event; use a display filter");
  }
  bool PortsOpened(const LinuxMachine& m) override {
    bool open = true;
    for (int com = kind_ == Kind::Tap ? 2 : 1; kind_ != Kind::Demo && com <= 2; ++com) {
      LinuxPortStatus s = m.PortStatus(com);
      if (s.state == LinuxPortState::Open) continue;
      std::fprintf(stderr, "ke-mir: COM%d: %s\n", com,
                   s.message.empty() ? s.device.c_str() : s.message.c_str());
      open = false;
    }
    return open;
  }
  void Tell(AppTold kind, const std::string& line) override {
    control_.Log(line);
    if (kind != AppTold::Line) control_.Status("KE-MIR: " + line);
  }
  int Fd() const override { return control_.Fd(); }
  void Look() override { control_.Look(); }

 private:
  Kind kind_;
  ExtcapControl control_;
};

int Refuse(const std::string& problem, int code) {
  std::fprintf(stderr, "ke-mir: %s\n", problem.c_str());
  return code;
}

// Wireshark's reader waits in its open of the FIFO: an open and close of ours lets it go on
// and see the end (after a refusal, before anything was written).
void ReleaseFifo(const std::string& fifo) {
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

// The FIFO as standard output. Never made and never truncated: a path that is a file of the
// user's is refused. Its reader comes within moments; one that never comes ends the wait.
bool FifoAsStdout(const std::string& fifo, std::string* error) {
  struct stat st {};
  if (stat(fifo.c_str(), &st) != 0) {
    *error = "--fifo " + fifo + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISFIFO(st.st_mode)) {
    *error = "--fifo " + fifo + ": not a FIFO";
    return false;
  }
  constexpr auto kWait = std::chrono::seconds(30);
  auto until = std::chrono::steady_clock::now() + kWait;
  int fd = -1;
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > until) {
      *error =
          "--fifo " + fifo + ": " + (errno == ENXIO ? "nobody reads it" : std::strerror(errno));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The journal writes as to any pipe: blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool ok = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
  if (!ok) *error = std::string("--fifo ") + fifo + ": " + std::strerror(errno);
  close(fd);
  return ok;
}

int Capture(const AppOptions& opt, const Interface& iface) {
  const AppExtcapOptions& x = opt.extcap;
  if (x.fifo.empty()) return Refuse("--capture needs --fifo PATH", 2);
  AppOptions run = opt;
  run.record = JNL_TO_STDOUT;
  run.noScreen = true;
  std::string problem;
  if (iface.kind == Kind::Demo) run.demo = true;
  if (iface.kind != Kind::Tap && !run.tapDevice.empty())
    problem = std::string(iface.value) + " takes no --tap (that is ke-mir-tap)";
  if (iface.kind == Kind::Tap && run.tapDevice.empty()) problem = "ke-mir-tap needs --tap DEVICE";
  if (iface.kind == Kind::Passive && run.demo)
    problem = "ke-mir takes no --demo (that is ke-mir-demo)";
  if (!problem.empty()) {
    ReleaseFifo(x.fifo);
    return Refuse(problem, 2);
  }
  CfgStartup startup = CfgLoadStartup();
  JnlConfig journal;
  if (int bad = AppRecordingConfig(run, startup, &journal, stderr); bad >= 0) {
    ReleaseFifo(x.fifo);
    return bad;
  }
  journal.tellOnStderr = false;  // its lines would read as errors; the end is the capture's
  std::string error;
  if (!FifoAsStdout(x.fifo, &error)) return Refuse(error, 1);
  CaptureWatch watch(iface.kind, x);
  return AppRunHeadless(run, startup, journal, &watch);
}

// Wireshark's help button: the README where an install under any prefix puts it beside
// the program (PREFIX/bin/ke-mir, PREFIX/share/doc/ke-mir).
std::string HelpUrl() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : "/usr/bin/ke-mir";
  std::string prefix = path.substr(0, path.rfind('/'));
  prefix = prefix.substr(0, prefix.rfind('/'));
  std::string url = "file://" + prefix + "/share/doc/ke-mir/README.md";
  return ExtcapSentenceSafe(url) ? url : "file:///usr/share/doc/ke-mir/README.md";
}

}  // namespace

std::string AppExtcapInterfacesText() {
  std::string text = std::string("extcap {version=") + AppVersion() + "}{help=" + HelpUrl() +
                     "}{display=KE-MIR serial line monitor}\n";
  for (const Interface& i : kInterfaces)
    text += std::string("interface {value=") + i.value + "}{display=" + i.display + "}\n";
  text += "control {number=" + std::to_string(EXTCAP_CONTROL_LOG) +
          "}{type=button}{role=logger}{display=Log}{tooltip=What the monitor tells while it "
          "captures: the ports, their failures and returns, the notes, the end}\n";
  text += "control {number=" + std::to_string(EXTCAP_CONTROL_NOTE) +
          "}{type=string}{display=Note}{tooltip=A note for the record: type it, press Enter, "
          "then Add note}{placeholder=what happened}\n";
  text += "control {number=" + std::to_string(EXTCAP_CONTROL_ADD_NOTE) +
          "}{type=button}{role=control}{display=Add note}{tooltip=Puts the note into the "
          "capture at this moment, as a packet with the note as its comment}\n";
  return text;
}

std::string AppExtcapDltsText(const std::string& interface) {
  if (!Find(interface)) return "";
  return "dlt {number=250}{name=RTAC_SERIAL}{display=RTAC serial: COM1 and COM2 with their "
         "events}\n";
}

std::string AppExtcapConfigText(const std::string& interface, const CfgStartup& st,
                                const CfgSettings& s, const std::vector<ExtcapDevice>& devices,
                                const std::string& reload) {
  const Interface* iface = Find(interface);
  if (!iface) return "";
  ConfigText c(reload);
  if (iface->kind == Kind::Passive) {
    DeviceArg(c, "--com1", "COM1", "The tty of COM1: one direction of the link", st.com1, devices);
    DeviceArg(c, "--com2", "COM2", "The tty of COM2: the other direction", st.com2, devices);
  }
  if (iface->kind == Kind::Tap) {
    DeviceArg(c, "--tap", "Device",
              "The application's device: opened read-write, every byte passed on both ways", "",
              devices);
    std::string link = ExtcapSentenceSafe(st.link) ? st.link : "";
    c.Arg("--link",
          "{display=Link}{tooltip=Where the application finds its port: a link to "
          "a pseudo-terminal}{type=string}" +
              (link.empty() ? std::string() : "{default=" + link + "}") +
              "{placeholder=$XDG_RUNTIME_DIR/ke-mir/ and the device's name}"
              "{validation=^(/.*)?$}{group=Ports}");
  }
  LineArgs(c, st, s);
  return c.Text();
}

int AppRunExtcap(const AppOptions& opt) {
  const AppExtcapOptions& x = opt.extcap;
  if (!x.Any()) return -1;
  if (x.install) return AppExtcapInstall(stdout, stderr);
  if (x.interfaces) {
    std::fputs(AppExtcapInterfacesText().c_str(), stdout);
    return 0;
  }
  if (x.interface.empty())
    return Refuse("the extcap calls need --extcap-interfaces or --extcap-interface IFACE", 2);
  const Interface* iface = Find(x.interface);
  if (!iface)
    return Refuse("no interface " + x.interface + " (ke-mir, ke-mir-tap, ke-mir-demo)", 2);
  if (x.dlts) {
    std::fputs(AppExtcapDltsText(x.interface).c_str(), stdout);
    return 0;
  }
  if (x.config) {
    CfgLoad();
    std::fputs(AppExtcapConfigText(x.interface, CfgLoadStartup(), cfgSettings,
                                   ExtcapSerialDevices(), x.reload)
                   .c_str(),
               stdout);
    return 0;
  }
  if (x.capture) return Capture(opt, *iface);
  // Wireshark checks a capture filter with --extcap-capture-filter alone: any is taken.
  if (x.filterGiven) return 0;
  return Refuse("--extcap-interface needs --extcap-dlts, --extcap-config or --capture", 2);
}
