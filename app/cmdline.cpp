#include "app/cmdline.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "analysis/protocol.h"
#include "app/config.h"
#include "app/recording.h"
#include "app/version.h"
#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "files/dump.h"
#include "files/journal_export.h"
#include "files/messages.h"

namespace {

const char kUsage[] =
    "Usage: ke-mir [--com1 DEVICE] [--com2 DEVICE] [--demo] [--keep-driver-settings]\n"
    "              [LINE] [RECORDING]\n"
    "       ke-mir --tap DEVICE [--link PATH] [--keep-driver-settings] [LINE] [RECORDING]\n"
    "       ke-mir --dump FILE... [--time-base N] | --listing FILE | --export FILE OUT\n"
    "       ke-mir --messages [--protocol none|modbus-rtu|modbus-ascii|lines|auto]\n"
    "              [--frame-gap N|Nus] [--master 1|2] FILE|DIR...\n"
    "       ke-mir --stats FILE|DIR...\n"
    "       ke-mir --extcap-install | --help | --version\n"
    "LINE: [--baud RATE] [--data-bits N] [--parity PARITY] [--stop-bits N]\n"
    "RECORDING: --record DIR|- [--record-size MB] [--record-time SECONDS]\n"
    "       [--record-interval SECONDS] [--record-files N] [--record-done CMD]\n"
    "       [--record-min-free MB] [--frame-gap N|Nus] [--frame-max BYTES]\n"
    "       [--no-screen [--notes FIFO]]\n";

const char kHelp[] =
    "KE-MIR listens passively on two serial lines (COM1 and COM2) and shows, records\n"
    "and saves every received byte with its time stamp. It never transmits, except with\n"
    "--tap: then it stands between an application and its device and passes every byte on.\n"
    "\n"
    "  --com1 DEVICE    tty used as COM1 (default: settings file [System] COM1, else /dev/ttyS0)\n"
    "  --com2 DEVICE    tty used as COM2 (default: settings file [System] COM2, else /dev/ttyS1)\n"
    "  --demo           run on two built-in simulated lines (pseudo-terminals)\n"
    "  --keep-driver-settings  leave the devices' drivers as they are (default: their\n"
    "                   lowest latency while monitored, put back at exit; also [System]\n"
    "                   DRIVER=keep)\n"
    "  --baud RATE      line rate of both ports: 300, 600, 1200, 2400, 4800, 9600, 19200,\n"
    "                   38400 or 115200 (default: settings file [User] Baudrate)\n"
    "  --data-bits N    7 or 8 data bits (default: [User] Datenbit)\n"
    "  --parity PARITY  odd, even or none (default: [User] Parität)\n"
    "  --stop-bits N    1 or 2 stop bits (default: [User] Stopbit)\n"
    "  --tap DEVICE     open DEVICE for an application and relay both ways unchanged: COM1 is\n"
    "                   what the application sends, COM2 what DEVICE answers\n"
    "  --link PATH      where the application finds its port with --tap: a link to a\n"
    "                   pseudo-terminal (default: settings file [System] LINK, else\n"
    "                   $XDG_RUNTIME_DIR/ke-mir/ttyUSB0 for DEVICE /dev/ttyUSB0)\n"
    "  --record DIR     write every event of both ports into journal files (pcapng, for\n"
    "                   Wireshark) in DIR, made when missing; \"-\": one stream on standard\n"
    "                   output, with --no-screen (default: settings file [System] RECORD,\n"
    "                   else no journal)\n"
    "  --record-size MB  begin the next file once a file holds MB megabytes (10^6 bytes)\n"
    "  --record-time SECONDS  begin the next file after SECONDS\n"
    "  --record-interval SECONDS  begin the next file at each multiple of SECONDS of the\n"
    "                   UTC clock (3600: on the hour)\n"
    "  --record-files N  keep the newest N complete journal files, delete older ones\n"
    "  --record-done CMD  run CMD (split at blanks, no shell) for every complete file,\n"
    "                   its path as the last argument\n"
    "  --record-min-free MB  write no journal while less than MB megabytes are free\n"
    "                   (default: the larger of 1 % of the file system and 64 MB)\n"
    "  --frame-gap N    a message ends after a silence of N character times (Nus: N\n"
    "                   microseconds; 0: a packet per byte; default 3.5, 1750us above\n"
    "                   19200 Bd), in the journal and for --messages and --stats\n"
    "  --frame-max BYTES  the longest message (default 1024)\n"
    "  --no-screen      run without a terminal, recording only (needs --record): a line\n"
    "                   on standard error at the start, at each new file and for each port\n"
    "                   that fails or is back; SIGUSR1 prints the counts, SIGTERM ends it\n"
    "  --notes FIFO     with --no-screen: each line written into FIFO (made with mkfifo)\n"
    "                   is a note in the journal at the moment it comes\n"
    "  --dump FILE...   print the events of capture files (.KMR) and journals (pcapng; a\n"
    "                   directory: its *.pcapng in name order), one line each; a journal's\n"
    "                   marks on lines of their own that begin with #\n"
    "  --time-base N    unit of --dump's relative times: 0 10 us, 1 1 ms, 2 200 ms, 3 1 s, 4 1 "
    "min\n"
    "  --messages FILE  print the messages of capture files and journals (as --dump reads\n"
    "                   them), one a line: number, time, port, the silence before it in\n"
    "                   us (an answer's reply time), length, bytes, check (ok, bad, -),\n"
    "                   summary; lines that are no message begin with #\n"
    "  --protocol NAME  how --messages and --stats decode: none, modbus-rtu, modbus-ascii,\n"
    "                   lines (text lines) or auto (default: the settings file's, else auto)\n"
    "  --master 1|2     the port of the Modbus master, whose messages are the requests\n"
    "                   (default: the port that speaks first after a silence)\n"
    "  --stats FILE     print the statistics of capture files and journals per port:\n"
    "                   bytes, messages, line errors, bad checks, exceptions, unanswered\n"
    "                   requests, reply times, the busiest second, the protocol\n"
    "  --listing FILE   print the listing of a capture file\n"
    "  --export FILE OUT  write the capture file FILE as a journal OUT (pcapng, for\n"
    "                   Wireshark); an existing OUT is never overwritten\n"
    "  --extcap-install  link the program into your own Wireshark extcap folders, so that\n"
    "                   Wireshark and tshark offer its interfaces ke-mir, ke-mir-tap and\n"
    "                   ke-mir-demo\n"
    "  --extcap-interfaces  and the other --extcap-... calls, --capture and --fifo: what\n"
    "                   Wireshark asks of a capture interface (see the man page, WIRESHARK)\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "Keys: F10 opens the menu bar; F1 help; F2 save; F3 print; F4 horizontal/vertical view;\n"
    "F5 follow; F6 hex/ASCII; F7 stop mode; F8 clear screen; F9 clear buffer;\n"
    "Alt-N a note into the recording at this moment;\n"
    "Alt-F4 end, Alt-F5 time base, Alt-F6 interface, Alt-F8 colours; where the desktop\n"
    "takes those, Shift-F4, Shift-F5, Shift-F6 and Shift-F8 do the same.\n";

// The section header's names of this run: the program, the system and the host.
JnlSession ExportSession() {
  JnlSession s = AppSessionNames();
  JnlLine line = JnlLineOfSettings();
  for (int i = 0; i < 2; ++i) {
    s.ports[i].device = i == 0 ? "COM1" : "COM2";  // a capture file names no device
    s.ports[i].line = line;
  }
  return s;
}

int Usage(FILE* err, const char* problem, const char* arg) {
  std::fprintf(err, "ke-mir: %s%s%s\n%s", problem, arg ? ": " : "", arg ? arg : "", kUsage);
  return 2;
}

// "12", "0.5": the number times scale, rounded down; false for anything else or too large.
bool Decimal(std::string_view text, uint64_t scale, uint64_t* value) {
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view part = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || (dot != std::string_view::npos && part.empty()) || whole.size() > 19 ||
      part.size() > 18)
    return false;
  unsigned __int128 w = 0, f = 0, unit = 1;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    w = w * 10 + static_cast<unsigned>(c - '0');
  }
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    f = f * 10 + static_cast<unsigned>(c - '0');
    unit *= 10;
  }
  unsigned __int128 v = w * scale + f * scale / unit;
  if (v > UINT64_MAX) return false;
  *value = static_cast<uint64_t>(v);
  return true;
}

// "20", "0.5", "1e3": megabytes as bytes, rounded down. A size beyond what any file can
// hold is the largest a file can have (the file system ends such a file first).
bool SizeBytes(std::string_view text, uint64_t* bytes) {
  using Wide = unsigned __int128;
  constexpr Wide kMost = INT64_MAX;
  int64_t power = 6;  // megabytes
  size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view x = text.substr(e + 1);
    bool minus = x.starts_with('-');
    if (minus || x.starts_with('+')) x.remove_prefix(1);
    if (x.empty() || x.find_first_not_of("0123456789") != std::string_view::npos) return false;
    int64_t v = 0;
    for (char c : x) v = std::min<int64_t>(v * 10 + (c - '0'), 1000);
    power += minus ? -v : v;
    text = text.substr(0, e);
  }
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view part = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || (dot != std::string_view::npos && part.empty()) ||
      text.find_first_not_of("0123456789.") != std::string_view::npos ||
      part.find('.') != std::string_view::npos)
    return false;
  Wide v = 0;
  for (char c : whole) {
    if (v > kMost)
      ++power;  // beyond the most already: the digit only makes it larger
    else
      v = v * 10 + static_cast<unsigned>(c - '0');
  }
  for (char c : part) {
    if (v > kMost) continue;
    v = v * 10 + static_cast<unsigned>(c - '0');
    --power;
  }
  for (; power > 0 && v != 0 && v <= kMost; --power) v *= 10;
  for (; power < 0 && v != 0; ++power) v /= 10;
  *bytes = static_cast<uint64_t>(std::min(v, kMost));
  return true;
}

// The journal's options that take a number: 0 when taken, 2 after the usage message, -1
// when a is none of them.
int RecordNumber(const char* a, const char* text, AppOptions* o, FILE* err) {
  struct Number {
    const char* name;
    uint64_t scale, least, most;
    uint64_t* into;
  };
  if (!std::strcmp(a, "--record-size")) {
    if (!text || !SizeBytes(text, &o->recordSizeBytes))
      return Usage(err, "a number of megabytes goes after", a);
    if (o->recordSizeBytes < JNL_MIN_FILE_BYTES)
      return Usage(err, "--record-size takes 0.01 megabytes or more", nullptr);
    return 0;
  }
  const Number numbers[] = {
      {"--record-time", 1, 1, 100u * 365 * 86400, &o->recordTimeS},
      {"--record-interval", 1, 1, 100u * 365 * 86400, &o->recordIntervalS},
      {"--record-files", 1, 1, 100000000, &o->recordFiles},
  };
  for (const Number& n : numbers) {
    if (std::strcmp(a, n.name) != 0) continue;
    uint64_t v = 0;
    bool ok = text && std::strchr(text, '.') == nullptr && Decimal(text, n.scale, &v) &&
              v >= n.least && v <= n.most;
    if (!ok) return Usage(err, "a positive number goes after", a);
    *n.into = v;
    return 0;
  }
  uint64_t v = 0;
  if (!std::strcmp(a, "--record-min-free")) {
    if (!text || !Decimal(text, 1000000, &v) || v > INT64_MAX)
      return Usage(err, "a number of megabytes goes after", a);
    o->recordMinFreeBytes = static_cast<int64_t>(v);
    return 0;
  }
  if (!std::strcmp(a, "--frame-gap")) {
    std::string_view t = text ? text : "";
    bool micro = t.ends_with("us");
    if (micro) t.remove_suffix(2);
    if (!Decimal(t, 1000, &v) || v > INT64_MAX)
      return Usage(err, "--frame-gap takes character times (3.5) or microseconds (1750us)",
                   nullptr);
    (micro ? o->frameGapNs : o->frameGapMilliChars) = static_cast<int64_t>(v);
    (micro ? o->frameGapMilliChars : o->frameGapNs) = -1;
    return 0;
  }
  if (!std::strcmp(a, "--frame-max")) {
    if (!text || std::strchr(text, '.') || !Decimal(text, 1, &v) || v < 1 || v > 65535)
      return Usage(err, "--frame-max takes 1 to 65535 bytes", nullptr);
    o->frameMax = static_cast<uint32_t>(v);
    return 0;
  }
  return -1;
}

}  // namespace

int AppParseCommandLine(int argc, char** argv, AppOptions* o, FILE* out, FILE* err) {
  std::string problem;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, out);
      std::fputs("\n", out);
      std::fputs(kHelp, out);
      return 0;
    } else if (!std::strcmp(a, "--version")) {
      std::fprintf(out, "ke-mir %s\n", AppVersion());
      return 0;
    } else if (!std::strcmp(a, "--demo")) {
      o->demo = true;
    } else if (!std::strcmp(a, "--keep-driver-settings")) {
      o->keepDrivers = true;
    } else if (!std::strcmp(a, "--com1")) {
      if (!value(&o->com1)) return Usage(err, "missing device after", a);
    } else if (!std::strcmp(a, "--com2")) {
      if (!value(&o->com2)) return Usage(err, "missing device after", a);
    } else if (!std::strcmp(a, "--tap")) {
      if (!value(&o->tapDevice)) return Usage(err, "missing device after", a);
    } else if (!std::strcmp(a, "--link")) {
      if (!value(&o->linkPath)) return Usage(err, "missing path after", a);
    } else if (!std::strcmp(a, "--dump")) {
      std::string file;
      if (!value(&file)) return Usage(err, "missing file after", a);
      o->dumpFiles.push_back(file);
      while (i + 1 < argc && argv[i + 1][0] != '-') o->dumpFiles.emplace_back(argv[++i]);
    } else if (!std::strcmp(a, "--messages")) {
      o->messages = true;
    } else if (!std::strcmp(a, "--stats")) {
      o->stats = true;
    } else if (!std::strcmp(a, "--protocol")) {
      CfgProtocol unused;
      if (!value(&o->protocol) || !AnaProtocolByName(o->protocol, &unused))
        return Usage(err, "--protocol takes none, modbus-rtu, modbus-ascii, lines or auto",
                     nullptr);
    } else if (!std::strcmp(a, "--master")) {
      std::string n;
      if (!value(&n) || (n != "1" && n != "2")) return Usage(err, "--master takes 1 or 2", nullptr);
      o->master = n[0] - '0';
    } else if (a[0] != '-') {
      o->files.emplace_back(a);
    } else if (!std::strcmp(a, "--export")) {
      if (!value(&o->exportFrom) || !value(&o->exportTo))
        return Usage(err, "--export takes a capture file and the journal to write", nullptr);
    } else if (!std::strcmp(a, "--listing")) {
      if (!value(&o->listingFile)) return Usage(err, "missing file after", a);
    } else if (!std::strcmp(a, "--record")) {
      if (!value(&o->record) || o->record.empty()) return Usage(err, "missing directory after", a);
    } else if (!std::strcmp(a, "--record-done")) {
      if (!value(&o->recordDone) || o->recordDone.find_first_not_of(" \t") == std::string::npos)
        return Usage(err, "missing command after", a);
    } else if (!std::strcmp(a, "--no-screen")) {
      o->noScreen = true;
    } else if (!std::strcmp(a, "--notes")) {
      if (!value(&o->notes) || o->notes.empty()) return Usage(err, "missing FIFO after", a);
    } else if (int r = RecordNumber(a, i + 1 < argc ? argv[i + 1] : nullptr, o, err); r >= 0) {
      if (r > 0) return r;
      ++i;
    } else if (int r =
                   AppParseLineOption(a, i + 1 < argc ? argv[i + 1] : nullptr, &o->line, &problem);
               r >= 0) {
      if (r > 0) return Usage(err, problem.c_str(), nullptr);
      ++i;
    } else if (int x = AppParseExtcapOption(argc, argv, &i, &o->extcap, &problem); x >= 0) {
      if (x > 0) return Usage(err, problem.c_str(), nullptr);
    } else if (!std::strcmp(a, "--time-base")) {
      std::string n;
      if (!value(&n) || n.size() != 1 || n[0] < '0' || n[0] > '4')
        return Usage(err, "--time-base takes 0 to 4", nullptr);
      o->timeBase = n[0] - '0';
    } else {
      return Usage(err, "unknown option", a);
    }
  }
  int fileCommands = static_cast<int>(!o->dumpFiles.empty()) +
                     static_cast<int>(!o->listingFile.empty()) +
                     static_cast<int>(!o->exportFrom.empty()) + static_cast<int>(o->messages) +
                     static_cast<int>(o->stats);
  if (fileCommands > 1)
    return Usage(err, "--dump, --listing, --export, --messages and --stats exclude each other",
                 nullptr);
  bool analysis = o->messages || o->stats;
  if (!o->files.empty() && !analysis) return Usage(err, "unknown option", o->files[0].c_str());
  if (analysis && o->files.empty())
    return Usage(err, "missing file after", o->messages ? "--messages" : "--stats");
  if ((!o->protocol.empty() || o->master) && !analysis)
    return Usage(err, "--protocol and --master go with --messages or --stats", nullptr);
  if (!o->linkPath.empty() && o->tapDevice.empty())
    return Usage(err, "--link goes with --tap", nullptr);
  if (!o->tapDevice.empty() && (!o->com1.empty() || !o->com2.empty() || o->demo))
    return Usage(err, "--tap excludes --com1, --com2 and --demo", nullptr);
  if (o->timeBase >= 0 && o->dumpFiles.empty())
    return Usage(err, "--time-base goes with --dump", nullptr);
  return -1;
}

namespace {

// The analysis settings of the settings file with the command line's over them.
CfgAnalysis AnalysisOf(const AppOptions& o) {
  CfgAnalysis a = cfgAnalysis;
  CfgProtocol protocol;
  if (AnaProtocolByName(o.protocol, &protocol)) a.protocol = protocol;
  if (o.master) a.master = static_cast<uint8_t>(o.master);
  if (o.frameGapMilliChars >= 0) {
    a.gapKind = CfgGapKind::Chars;
    a.gapValue = static_cast<uint32_t>(std::min<int64_t>(o.frameGapMilliChars, UINT32_MAX));
  } else if (o.frameGapNs >= 0) {
    a.gapKind = CfgGapKind::Micros;
    a.gapValue = static_cast<uint32_t>(std::min<int64_t>(o.frameGapNs / 1000, UINT32_MAX));
  }
  return a;
}

}  // namespace

int AppRunFileCommand(const AppOptions& o) {
  if (o.dumpFiles.empty() && o.listingFile.empty() && o.exportFrom.empty() && !o.messages &&
      !o.stats)
    return -1;
  CfgLoad();
  if (o.messages) return LstMessagesMain(o.files, AnalysisOf(o), o.frameMax);
  if (o.stats) return LstStatsMain(o.files, AnalysisOf(o), o.frameMax);
  if (!o.dumpFiles.empty()) return LstDumpFilesMain(o.dumpFiles, o.timeBase);
  if (!o.listingFile.empty()) return LstListingMain(o.listingFile.c_str());
  return JnlExportMain(o.exportFrom.c_str(), o.exportTo.c_str(), ExportSession());
}
