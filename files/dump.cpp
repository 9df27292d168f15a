#include "files/dump.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "display/list_view.h"
#include "display/time_base.h"
#include "files/capfile.h"
#include "files/listing.h"

namespace {

// The store for one headless run: allocated here unless the program already has one.
class HeadlessStore {
 public:
  HeadlessStore() : owned_(capStore.data == nullptr) {
    if (owned_) ok_ = CapStoreAlloc() == 0;
  }
  ~HeadlessStore() {
    if (owned_ && ok_) CapStoreFree();
  }
  bool Ok() const { return ok_; }

 private:
  bool owned_;
  bool ok_ = true;
};

// Loads path into the store; false after a message on stderr.
bool LoadForOutput(const char* path) {
  CapLoadResult r = CapFileLoadFrom(path);
  switch (r.status) {
    case CapLoadStatus::Ok:
      return true;
    case CapLoadStatus::OpenFailed:
      std::fprintf(stderr, "ke-mir: cannot read %s: %s\n", path, std::strerror(r.sysError));
      return false;
    case CapLoadStatus::TooLarge:
      std::fprintf(stderr,
                   "ke-mir: %s: announces %" PRIu32 " events, more than a capture holds (%d)\n",
                   path, r.announced, static_cast<int>(CAP_STORE_MAX));
      return false;
    case CapLoadStatus::NoData:
      if (r.countRead && r.announced == 0) {
        capStore.count = 0;  // a well-formed capture without events
        return true;
      }
      if (!r.countRead) {
        std::fprintf(stderr, "ke-mir: %s: not a capture file (shorter than its count)\n", path);
        return false;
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
      return false;
  }
  return false;
}

// The unit name without the blanks that align it in the list.
std::string UnitName(int timeBase) {
  std::string name = DspTimeUnitName(timeBase);
  size_t first = name.find_first_not_of(' ');
  size_t last = name.find_last_not_of(' ');
  return first == std::string::npos ? "" : name.substr(first, last - first + 1);
}

void DumpEvent(FILE* out, int32_t n, const char* unit) {
  uint16_t flags = capStore.flags[n];
  uint8_t data = capStore.data[n];
  DspTimes t = DspEventTimes(n);
  char rel[16];
  if (t.overflow) {
    std::strcpy(rel, "overflow");
  } else {
    std::snprintf(rel, sizeof rel, "%u", static_cast<unsigned>(t.rel));
  }
  char hex[8];
  if (flags & CAP_BREAK) {
    std::strcpy(hex, "BR");
  } else if (data < 32) {
    std::memcpy(hex, DspCtrlNames[data], 6);
  } else {
    std::snprintf(hex, sizeof hex, "%02X", data);
  }
  std::fprintf(out, "%lu\t%.2f\t%s\t%c\t%s\t%s\n", static_cast<unsigned long>(n), t.seconds, rel,
               (flags & CAP_COM2) ? '2' : '1', hex, unit);
}

int FinishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ke-mir: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int LstDumpMain(const char* path, int timeBase) {
  if (timeBase < 0) timeBase = cfgSettings.timeBase;
  if (timeBase < 0 || timeBase > 4) {
    std::fprintf(stderr, "ke-mir: the time base is 0 to 4\n");
    return 2;
  }
  HeadlessStore store;
  if (!store.Ok()) {
    std::fprintf(stderr, "ke-mir: not enough memory for the capture store\n");
    return 1;
  }
  if (!LoadForOutput(path)) return 1;
  int8_t savedBase = cfgSettings.timeBase;
  cfgSettings.timeBase = static_cast<int8_t>(timeBase);
  std::string unit = UnitName(timeBase);
  DspTickSumReset();
  for (int32_t n = 0; n < capStore.count; ++n) DumpEvent(stdout, n, unit.c_str());
  cfgSettings.timeBase = savedBase;
  return FinishOutput();
}

int LstListingMain(const char* path) {
  HeadlessStore store;
  if (!store.Ok()) {
    std::fprintf(stderr, "ke-mir: not enough memory for the capture store\n");
    return 1;
  }
  if (!LoadForOutput(path)) return 1;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  LstWriteListing(stdout, false, local);
  return FinishOutput();
}
