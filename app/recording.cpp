#include "app/recording.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "app/version.h"

namespace {

int Problem(FILE* err, const char* text) {
  std::fprintf(err, "ke-mir: %s (see --help)\n", text);
  return 2;
}

std::string PortName(const LinuxMachine& m, int com) {
  std::string d = m.Device(com);
  return "COM" + std::to_string(com) + (d.empty() ? "" : " (" + d + ")");
}

}  // namespace

int AppRecordingConfig(const AppOptions& o, const CfgStartup& st, JnlConfig* c, FILE* err) {
  *c = JnlConfig{};
  c->dir = !o.record.empty() ? o.record : st.record;
  bool files = o.recordSizeBytes || o.recordTimeS || o.recordIntervalS || o.recordFiles ||
               !o.recordDone.empty() || o.recordMinFreeBytes >= 0;
  bool framing = o.frameGapMilliChars >= 0 || o.frameGapNs >= 0 || o.frameMax > 0;
  if (!o.notes.empty() && !o.noScreen)
    return Problem(err, "--notes goes with --no-screen (with the screen, Alt-N writes a note)");
  if (c->dir.empty()) {
    if (o.noScreen) return Problem(err, "--no-screen needs --record (or RECORD= in [System])");
    if (files || framing) return Problem(err, "the journal's options go with --record");
    return -1;
  }
  if (c->ToStdout()) {
    if (!o.noScreen) return Problem(err, "--record - needs --no-screen");
    // The stream is binary pcapng: into a terminal it would garble the screen.
    if (isatty(STDOUT_FILENO))
      return Problem(err,
                     "--record - writes pcapng to standard output, which is a terminal: pipe "
                     "it into a program or redirect it into a file");
    if (files)
      return Problem(err,
                     "--record - writes one stream: no --record-size, --record-time, "
                     "--record-interval, --record-files, --record-done or --record-min-free");
  }
  c->rotation = {o.recordSizeBytes, o.recordTimeS, o.recordIntervalS};
  c->keepFiles = o.recordFiles;
  c->doneCommand = o.recordDone;
  c->minFreeBytes = o.recordMinFreeBytes;
  if (o.frameGapMilliChars >= 0)
    c->gap = {JnlGap::Chars, static_cast<uint64_t>(o.frameGapMilliChars)};
  else if (o.frameGapNs >= 0)
    c->gap = {JnlGap::Fixed, static_cast<uint64_t>(o.frameGapNs)};
  if (o.frameMax) c->frameMax = o.frameMax;
  c->tellOnStderr = o.noScreen;
  c->session = AppSessionNames();
  return -1;
}

JnlSession AppSessionNames() {
  JnlSession s;
  s.version = AppVersion();
  utsname u{};
  if (uname(&u) == 0) s.os = std::string(u.sysname) + " " + u.release + " " + u.machine;
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) s.host = host;
  return s;
}

bool AppPrepareRecording(JnlRecorder& recorder, LinuxMachine& machine, JnlConfig config) {
  for (int com = 1; com <= 2; ++com) {
    JnlPortInfo& p = config.session.ports[com - 1];
    p.device = machine.Device(com);
    p.role = !machine.TapMode() ? JnlRole::Passive
             : com == 1         ? JnlRole::Application
                                : JnlRole::Device;
  }
  std::string error;
  if (recorder.Prepare(machine, config, &error)) return true;
  std::fprintf(stderr, "ke-mir: %s\n", error.c_str());
  return false;
}

std::string AppRecordingLine(const JnlRecorder& r, const LinuxMachine& m) {
  std::string to = r.Where();
  if (!r.Config().ToStdout() && !r.FirstFile().empty())
    to += (to.back() == '/' ? "" : "/") + r.FirstFile();
  return "recording " + PortName(m, 1) + " and " + PortName(m, 2) + " into " + to;
}

std::string AppCountsText(const JnlRecorder& r) {
  JnlTotals t = r.Totals();
  std::string text;
  for (int i = 0; i < 2; ++i)
    text += "ke-mir: COM" + std::to_string(i + 1) + ": " + std::to_string(t.events[i]) +
            " events recorded; lost: " + std::to_string(t.deviceLost[i]) +
            " overrun in the device, " + std::to_string(t.recordingLost[i]) +
            " left out of the recording, " + std::to_string(t.journalLost[i]) +
            " dropped by the journal\n";
  uint64_t dropped = t.journalLost[0] + t.journalLost[1];
  text += "ke-mir: journal: " + std::to_string(t.filesBegun) + " files, " +
          std::to_string(t.bytes) + " bytes, " + std::to_string(dropped) + " events dropped" +
          (t.ended ? ", ended"
           : t.gap ? ", not writing now"
                   : "") +
          "\n";
  return text;
}
