#include "files/dump.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "display/list_view.h"
#include "display/time_base.h"
#include "files/capfile.h"
#include "files/journal_file.h"
#include "files/journal_store.h"
#include "files/listing.h"
#include "pcapng/journal_names.h"

namespace {

// The unit name without the blanks that align it in the list.
std::string UnitName(int timeBase) {
  std::string name = DspTimeUnitName(timeBase);
  size_t first = name.find_first_not_of(' ');
  size_t last = name.find_last_not_of(' ');
  return first == std::string::npos ? "" : name.substr(first, last - first + 1);
}

void PrintEvent(FILE* out, uint64_t n, double seconds, bool atLeast, DspRel rel, uint16_t flags,
                uint8_t data, const char* unit) {
  char relText[16];
  if (rel.overflow) {
    std::strcpy(relText, "overflow");
  } else {
    std::snprintf(relText, sizeof relText, "%u", static_cast<unsigned>(rel.value));
  }
  char hex[8];
  if (flags & CAP_BREAK) {
    std::strcpy(hex, "BR");
  } else if (data < 32) {
    std::memcpy(hex, DspCtrlNames[data], 6);
  } else {
    std::snprintf(hex, sizeof hex, "%02X", data);
  }
  std::fprintf(out, "%lu\t%s\t%s\t%c\t%s\t%s\n", static_cast<unsigned long>(n),
               LstSecondsText(seconds, atLeast).c_str(), relText, (flags & CAP_COM2) ? '2' : '1',
               hex, unit);
}

void DumpStore(FILE* out, const char* unit) {
  DspTickSumReset();
  for (int32_t n = 0; n < capStore.count; ++n) {
    DspTimes t = DspEventTimes(n);
    PrintEvent(out, static_cast<uint64_t>(n), t.seconds, t.atLeast, {t.rel, t.overflow},
               capStore.flags[n], capStore.data[n], unit);
  }
}

// Journals as one recording: the store's numbering and time sums carried on across files.
// What the reader passed over is told at the recording's end, once per kind.
class JournalDump {
 public:
  JournalDump(FILE* out, int timeBase, const char* unit)
      : out_(out), rel_(DspRelTime[timeBase]), unit_(unit) {}
  JournalDump(const JournalDump&) = delete;
  JournalDump& operator=(const JournalDump&) = delete;
  ~JournalDump() { TellSkipped(); }

  bool Take(const JnlItem& item) {
    conv_.Section(item.epochNs);  // files of another run go on along the wall clock
    if (item.isMark) {
      Mark(item.mark);
    } else {
      CapEvent e;
      const JnlEvent& ev = item.event;
      if (conv_.Take(ev.com, ev.ns, ev.event, ev.byte, &e)) Event(e);
    }
    return !std::ferror(out_);
  }

  // What a file's reader passed over, for the lines at the end (as many kinds as one
  // reader tells at most, the rest as one more).
  void Skipped(const std::string& path, const std::vector<JnlSkipped>& skipped) {
    for (const JnlSkipped& s : skipped) {
      auto it = std::find_if(skipped_.begin(), skipped_.end(),
                             [&](const Skip& k) { return k.what == s.what; });
      if (it == skipped_.end() && skipped_.size() >= JNL_MAX_SKIP_KINDS) {
        it = std::find_if(skipped_.begin(), skipped_.end(),
                          [](const Skip& k) { return k.what == kOtherKinds; });
        if (it == skipped_.end()) it = skipped_.insert(it, {kOtherKinds, path, 0, false});
      }
      if (it == skipped_.end()) {
        skipped_.push_back({s.what, path, s.count, false});
      } else {
        it->count += s.count;
        it->moreFiles = it->moreFiles || it->firstFile != path;
      }
    }
  }

 private:
  static constexpr const char* kOtherKinds = JNL_SKIPPED_OTHERS;
  struct Skip {
    std::string what, firstFile;
    uint64_t count;
    bool moreFiles;
  };

  // "#", the recording's last seconds, "-", the kind, where it was met and how often.
  void TellSkipped() {
    std::string seconds =
        LstSecondsText(n_ > 0 ? static_cast<double>(sum_) / DSP_TICKS_PER_S : 0, atLeast_);
    for (const Skip& k : skipped_) {
      std::fprintf(out_, "#\t%s\t-\tskipped %s (%s %s): %" PRIu64 "\n", seconds.c_str(),
                   k.what.c_str(), k.moreFiles ? "first in" : "in", k.firstFile.c_str(), k.count);
    }
    skipped_.clear();
  }

  void Event(const CapEvent& e) {
    DspRel rel{0, 0};
    double seconds = 0.0;
    uint16_t delta = e.flags & CAP_DELTA_MASK;
    if (n_ > 0) {
      sum_ += delta;
      if (delta == CAP_DELTA_SATURATED) atLeast_ = true;
      seconds = static_cast<double>(sum_) / DSP_TICKS_PER_S;
      rel = rel_(prevTimer_, delta, e.timer);
    }
    PrintEvent(out_, n_, seconds, atLeast_, rel, e.flags, e.data, unit_);
    prevTimer_ = e.timer;
    ++n_;
  }
  // A mark lies at its own time: after the last event by the tick delta the next event
  // would get there, or before it (a trigger mark filed after later events) by its distance.
  void Mark(const JnlMark& m) {
    int64_t at = 0;
    bool atLeast = atLeast_;
    if (n_ > 0) {
      int64_t ticks = conv_.TicksTo(m.ns);
      if (ticks >= CAP_DELTA_SATURATED) {
        ticks = CAP_DELTA_SATURATED;
        atLeast = true;
      }
      at = std::max<int64_t>(0, sum_ + ticks);
    }
    char port = m.com == 1 || m.com == 2 ? static_cast<char>('0' + m.com) : '-';
    std::fprintf(out_, "#\t%s\t%c\t%s\n",
                 LstSecondsText(static_cast<double>(at) / DSP_TICKS_PER_S, atLeast).c_str(), port,
                 JnlMarkLine(m).c_str());
  }

  FILE* out_;
  DspRelRoutine rel_;
  const char* unit_;
  JnlToStore conv_;
  uint64_t n_ = 0;
  int64_t sum_ = 0;
  bool atLeast_ = false;  // a saturated delta lay before: the sums are lower bounds
  uint16_t prevTimer_ = 0;
  std::vector<Skip> skipped_;
};

// One journal file; false after a message on stderr (what came before it was dumped).
bool DumpJournal(const std::string& path, JournalDump* dump) {
  std::vector<JnlSkipped> skipped;
  bool ok = LstReadJournal(
      path, [&](const JnlItem& item) { return dump->Take(item); }, &skipped);
  dump->Skipped(path, skipped);
  return ok;
}

}  // namespace

std::string LstSecondsText(double seconds, bool atLeast) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%.2f", atLeast ? ">=" : "", seconds);
  return text;
}

namespace {

// False after a message on standard error for a file that could not be read whole.
bool Reported(const std::string& path, JnlFileResult&& r, std::vector<JnlSkipped>* skipped) {
  if (skipped) *skipped = std::move(r.skipped);
  if (r.stopped) return false;  // the output failed: told once at the end
  if (r.sysError) {
    std::fprintf(stderr, "ke-mir: cannot read %s: %s\n", path.c_str(), std::strerror(r.sysError));
    return false;
  }
  if (!r.problem.empty()) {
    std::fprintf(stderr, "ke-mir: %s: %s\n", path.c_str(), r.problem.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool LstReadJournal(const std::string& path, const std::function<bool(const JnlItem&)>& take,
                    std::vector<JnlSkipped>* skipped) {
  return Reported(path, JnlReadFile(path.c_str(), take), skipped);
}

bool LstReadJournalBatches(const std::string& path,
                           const std::function<bool(const JnlBatch&)>& take) {
  return Reported(path, JnlReadFileBatches(path.c_str(), take), nullptr);
}

bool LstExpandPath(const std::string& path, std::vector<std::string>* files) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    files->push_back(path);
    return true;
  }
  std::vector<std::string> found;
  std::filesystem::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code entry;  // a link to nothing is no journal, and no reason to stop
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".pcapng") == 0 &&
        it->is_regular_file(entry))
      found.push_back(it->path().string());
  }
  if (ec) {
    std::fprintf(stderr, "ke-mir: cannot read %s: %s\n", path.c_str(), ec.message().c_str());
    return false;
  }
  if (found.empty()) {
    std::fprintf(stderr, "ke-mir: %s holds no journal files (*.pcapng)\n", path.c_str());
    return false;
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return JnlNameBefore(std::filesystem::path(a).filename().string(),
                         std::filesystem::path(b).filename().string());
  });
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

bool LstEachFile(const std::vector<std::string>& paths,
                 const std::function<bool(const std::string&)>& visit) {
  bool ok = true;
  for (const std::string& arg : paths) {
    std::vector<std::string> files;
    if (!LstExpandPath(arg, &files)) {
      ok = false;
      continue;
    }
    for (const std::string& path : files)
      if (!visit(path)) return ok;
  }
  return ok;
}

namespace {

int FinishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ke-mir: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// Runs the dump with the time base given; false when a file failed.
bool DumpFiles(const std::vector<std::string>& paths, int timeBase) {
  std::string unit = UnitName(timeBase);
  bool ok = true;
  std::unique_ptr<JournalDump> journal;
  ok = LstEachFile(paths,
                   [&](const std::string& path) {
                     if (JnlFileIsJournal(path.c_str())) {
                       if (!journal)
                         journal = std::make_unique<JournalDump>(stdout, timeBase, unit.c_str());
                       ok = DumpJournal(path, journal.get()) && ok;
                       return true;
                     }
                     journal.reset();  // a capture file is a store of its own
                     LstLoad load = LstLoadCapture(path.c_str());
                     if (load != LstLoad::Failed) DumpStore(stdout, unit.c_str());
                     ok = load == LstLoad::Whole && ok;
                     return true;
                   }) &&
       ok;
  return ok;
}

}  // namespace

LstHeadlessStore::LstHeadlessStore() : owned_(capStore.data == nullptr) {
  if (owned_) ok_ = CapStoreAlloc() == 0;
}

LstHeadlessStore::~LstHeadlessStore() {
  if (owned_ && ok_) CapStoreFree();
}

LstLoad LstLoadCapture(const char* path) {
  CapLoadResult r = CapFileLoadFrom(path);
  switch (r.status) {
    case CapLoadStatus::Ok:
      return LstLoad::Whole;
    case CapLoadStatus::OpenFailed:
      std::fprintf(stderr, "ke-mir: cannot read %s: %s\n", path, std::strerror(r.sysError));
      return LstLoad::Failed;
    case CapLoadStatus::TooLarge:
      std::fprintf(stderr,
                   "ke-mir: %s: announces %" PRIu32 " events, more than a capture holds (%d)\n",
                   path, r.announced, static_cast<int>(CAP_STORE_MAX));
      return LstLoad::Failed;
    case CapLoadStatus::NoData:
      if (r.countRead && r.announced == 0) {
        capStore.count = 0;  // a well-formed capture without events
        return LstLoad::Whole;
      }
      if (!r.countRead) {
        std::fprintf(stderr, "ke-mir: %s: not a capture file (shorter than its count)\n", path);
        return LstLoad::Failed;
      }
      [[fallthrough]];
    case CapLoadStatus::Short:
      if (r.sysError) {
        std::fprintf(stderr, "ke-mir: cannot read %s: %s\n", path, std::strerror(r.sysError));
      } else {
        std::fprintf(
            stderr, "ke-mir: %s: truncated capture file (announces %" PRIu32 " events, holds %d)\n",
            path, r.announced, static_cast<int>(r.loaded));
      }
      // The store holds the whole records read, none when there were none.
      return r.loaded > 0 ? LstLoad::CutShort : LstLoad::Failed;
  }
  return LstLoad::Failed;
}

bool LstLoadForOutput(const char* path) {
  return LstLoadCapture(path) == LstLoad::Whole;
}

int LstDumpMain(const char* path, int timeBase) {
  return LstDumpFilesMain({path}, timeBase);
}

int LstDumpFilesMain(const std::vector<std::string>& paths, int timeBase) {
  if (timeBase < 0) timeBase = cfgSettings.timeBase;
  if (timeBase < 0 || timeBase > 4) {
    std::fprintf(stderr, "ke-mir: the time base is 0 to 4\n");
    return 2;
  }
  LstHeadlessStore store;
  if (!store.Ok()) {
    std::fprintf(stderr, "ke-mir: not enough memory for the capture store\n");
    return 1;
  }
  int8_t savedBase = cfgSettings.timeBase;
  cfgSettings.timeBase = static_cast<int8_t>(timeBase);
  bool ok = DumpFiles(paths, timeBase);
  cfgSettings.timeBase = savedBase;
  int written = FinishOutput();
  return ok ? written : 1;
}

int LstListingMain(const char* path) {
  LstHeadlessStore store;
  if (!store.Ok()) {
    std::fprintf(stderr, "ke-mir: not enough memory for the capture store\n");
    return 1;
  }
  if (!LstLoadForOutput(path)) return 1;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  LstWriteListing(stdout, false, local);
  return FinishOutput();
}
