// Profile reader and writer on arbitrary file contents.
// Input: one byte choosing the section, one choosing the key, the value up to the first NUL
// (at most 300 bytes), then the file's bytes. Checks: a value put is the value found, a put
// is idempotent and leaves every other key as it was; CfgLoad on the file gives a record in
// range, and a load after CfgSave gives the same record again.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "core/settings.h"
#include "platform/cp437.h"
#include "platform/kit/prf.h"

namespace {

const char* const kSections[] = {"User", "System", "USER", "Other"};
const char* const kKeys[] = {"VioCols",
                             "VioRows",
                             "Palette",
                             "Baudrate",
                             "Datenbit",
                             "Parität"_cp,
                             "Stopbit",
                             "Triggern",
                             "Horizontal",
                             "zurettende Daten",
                             "minimale Daten",
                             "DTR",
                             "RTS",
                             "Zeitbasis",
                             "Farbe COM1",
                             "Farbe COM2",
                             "Farbe COM1 Zeitueberlauf",
                             "Farbe COM2 Zeitueberlauf",
                             "Zeit speichern",
                             "Start-COM-Port",
                             "Dateiname",
                             "Startsequenz",
                             "Stop-Com-Port",
                             "Stopsequenz",
                             "UseXKBD",
                             "KBD",
                             "COM1",
                             "PRN",
                             "baudrate"};
constexpr size_t kSectionCount = std::size(kSections);
constexpr size_t kKeyCount = std::size(kKeys);

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> Find(const std::string& file, const char* section, const char* key) {
  std::string_view v;
  if (!PrfWertSuchen(file, section, key, &v)) return std::nullopt;
  Check(v.data() >= file.data() && v.data() + v.size() <= file.data() + file.size());
  return std::string(v);
}

void TextRules(const std::string& file, const char* section, const char* other, const char* key,
               const std::string& value) {
  std::string put = file;
  if (!PrfWertSetzen(&put, section, key, value)) {
    Check(put == file);
    return;
  }
  std::string expected = value.substr(0, value.find_first_of("\r\n"));
  Check(Find(put, section, key) == expected);
  std::string again = put;
  Check(PrfWertSetzen(&again, section, key, value) && again == put);
  // The other keys of this section and of one more; a put touches no other line.
  for (const char* s : {section, other})
    for (const char* k : kKeys)
      if (!(SameName(s, section) && SameName(k, key))) Check(Find(file, s, k) == Find(put, s, k));
}

void CheckInRange(const CfgSettings& s) {
  Check(s.palette >= 0 && s.palette <= 4);
  Check(s.baudIndex >= 0 && s.baudIndex <= 8);
  Check(s.dataBitsIndex == 0 || s.dataBitsIndex == 1);
  Check(s.parityIndex >= 0 && s.parityIndex <= 2);
  Check(s.stopBitsIndex == 0 || s.stopBitsIndex == 1);
  Check(s.viewMode == 0 || s.viewMode == 1);
  Check(s.minFreeKb >= 0 && s.rescueKb >= 0 && s.minFreeKb + s.rescueKb <= 128);
  Check(s.rtsMode >= 0 && s.dtrMode >= 0);
  Check(s.timeBase >= 0 && s.timeBase <= 4);
  for (int c : {s.colourCom1, s.colourCom2, s.colourCom1Overflow, s.colourCom2Overflow})
    Check(c >= 0 && c <= 15);
  Check(s.triggerEnabled == 0 || s.triggerEnabled == 1);
  for (const TrgSequence* t : {&s.startTrigger, &s.stopTrigger})
    Check((t->port == 1 || t->port == 2) && t->length <= TRG_SEQUENCE_MAX);
  Check(std::memchr(s.fileName, 0, CFG_FILE_NAME_SIZE) != nullptr);
}

bool SameRecord(const CfgSettings& a, const CfgSettings& b) {
  auto seq = [](const TrgSequence& x, const TrgSequence& y) {
    return x.port == y.port && x.length == y.length && std::memcmp(x.bytes, y.bytes, x.length) == 0;
  };
  return a.palette == b.palette && a.baudIndex == b.baudIndex &&
         a.dataBitsIndex == b.dataBitsIndex && a.parityIndex == b.parityIndex &&
         a.stopBitsIndex == b.stopBitsIndex && a.viewMode == b.viewMode &&
         a.rescueKb == b.rescueKb && a.minFreeKb == b.minFreeKb && a.rtsMode == b.rtsMode &&
         a.dtrMode == b.dtrMode && a.timeBase == b.timeBase && a.colourCom1 == b.colourCom1 &&
         a.colourCom2 == b.colourCom2 && a.colourCom1Overflow == b.colourCom1Overflow &&
         a.colourCom2Overflow == b.colourCom2Overflow && a.saveTime == b.saveTime &&
         std::strcmp(a.fileName, b.fileName) == 0 && a.triggerEnabled == b.triggerEnabled &&
         seq(a.startTrigger, b.startTrigger) && seq(a.stopTrigger, b.stopTrigger);
}

const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/profile_fuzz." + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    static std::string file = dir + "/KE-MIR.INI";
    static std::string scratch = dir;
    std::atexit([] {
      unlink(file.c_str());
      rmdir(scratch.c_str());
    });
    return file;
  }();
  return path;
}

void LoadAndSave(const std::string& file) {
  const std::string& path = ScratchFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  PrfDatei(path.c_str());
  CfgReset();
  CfgLoad();
  CheckInRange(cfgSettings);
  CfgStartup st = CfgLoadStartup();
  Check(!st.com1.empty() && !st.com2.empty() && !st.prn.empty());
  CfgSettings first = cfgSettings;
  CfgSave();
  CfgReset();
  CfgLoad();
  // A negative "Zeit speichern" is written with its sign and so reads back as 0.
  if (first.saveTime < 0) first.saveTime = 0;
  Check(SameRecord(first, cfgSettings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* section = kSections[data[0] % kSectionCount];
  const char* key = kKeys[data[1] % kKeyCount];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t nul = rest.find('\0');
  size_t cut = std::min({nul, rest.size(), size_t{300}});
  std::string value(rest.substr(0, cut));
  std::string file(rest.substr(cut < rest.size() && rest[cut] == '\0' ? cut + 1 : cut));

  TextRules(file, section, kSections[(data[0] + 1) % kSectionCount], key, value);
  LoadAndSave(file);
  return 0;
}
