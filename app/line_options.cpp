#include "app/line_options.h"

#include <cstring>
#include <iterator>
#include <string>

#include "core/settings.h"

namespace {

constexpr uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 115200};
constexpr const char* kParity[] = {"odd", "even", "none"};
constexpr const char* kDataBits[] = {"7", "8"};
constexpr const char* kStopBits[] = {"1", "2"};

// The index of text among words, -1 when it is none of them.
template <size_t N>
int IndexOf(const char* const (&words)[N], const char* text) {
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(words[i], text) == 0) return static_cast<int>(i);
  return -1;
}

int RateIndex(const char* text) {
  for (size_t i = 0; i < std::size(kRates); ++i)
    if (std::to_string(kRates[i]) == text) return static_cast<int>(i);
  return -1;
}
int ParityIndex(const char* text) {
  return IndexOf(kParity, text);
}
int DataBitsIndex(const char* text) {
  return IndexOf(kDataBits, text);
}
int StopBitsIndex(const char* text) {
  return IndexOf(kStopBits, text);
}

struct LineOption {
  const char* name;
  int AppLineOptions::*field;
  int (*index)(const char* text);
  const char* takes;
};
constexpr LineOption kOptions[] = {
    {"--baud", &AppLineOptions::baudIndex, RateIndex,
     "--baud takes 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 or 115200"},
    {"--data-bits", &AppLineOptions::dataBitsIndex, DataBitsIndex, "--data-bits takes 7 or 8"},
    {"--parity", &AppLineOptions::parityIndex, ParityIndex, "--parity takes odd, even or none"},
    {"--stop-bits", &AppLineOptions::stopBitsIndex, StopBitsIndex, "--stop-bits takes 1 or 2"},
};

}  // namespace

std::span<const uint32_t> AppLineRates() {
  return kRates;
}

std::span<const char* const> AppParityWords() {
  return kParity;
}

int AppParseLineOption(const char* a, const char* value, AppLineOptions* o, std::string* problem) {
  for (const LineOption& opt : kOptions) {
    if (std::strcmp(a, opt.name) != 0) continue;
    int index = value ? opt.index(value) : -1;
    if (index < 0) {
      *problem = opt.takes;
      return 1;
    }
    o->*opt.field = index;
    return 0;
  }
  return -1;
}

void AppApplyLineOptions(const AppLineOptions& o) {
  CfgSettings& s = cfgSettings;
  if (o.baudIndex >= 0) s.baudIndex = static_cast<int16_t>(o.baudIndex);
  if (o.dataBitsIndex >= 0) s.dataBitsIndex = static_cast<int16_t>(o.dataBitsIndex);
  if (o.parityIndex >= 0) s.parityIndex = static_cast<int16_t>(o.parityIndex);
  if (o.stopBitsIndex >= 0) s.stopBitsIndex = static_cast<int16_t>(o.stopBitsIndex);
}
