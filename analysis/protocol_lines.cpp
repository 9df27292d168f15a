// Text lines: messages end at CR, LF or CR LF; shown as text with the control characters
// named as the views name them. No check; a line on the master's port is a request, the
// next line of the other port its answer.
#include <cstdio>

#include "analysis/protocol.h"
#include "core/ctrl_names.h"

namespace {

bool Fits(AnaBytes b) {
  return !b.empty() && (b.back() == '\r' || b.back() == '\n');
}

AnaDecoded Decode(AnaBytes, AnaRole) {
  return {};
}

// Control characters by their names ("<CR >"), every other byte as it is (code page 437).
void Summary(AnaBytes b, AnaRole, std::string* out) {
  for (uint8_t c : b) {
    if (c < 0x20)
      out->append(DspCtrlNames[c], 5);
    else
      out->push_back(static_cast<char>(c));
  }
}

void Fields(AnaBytes b, AnaRole role, std::vector<std::string>* out) {
  std::string text = "text ";
  Summary(b, role, &text);
  out->push_back(std::move(text));
  char count[48];
  std::snprintf(count, sizeof count, "%zu characters", b.size());
  out->push_back(count);
}

}  // namespace

const AnaProtocol anaProtocolLines = {
    CfgProtocol::Lines, "lines", "Textzeilen", AnaEnding::Line, true, Fits, Decode, Summary, Fields,
};
