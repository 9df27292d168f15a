// No protocol: framing only, no check, no summary, no pairing.
#include "analysis/protocol.h"

namespace {

AnaDecoded Decode(AnaBytes, AnaRole) {
  return {};
}

void Summary(AnaBytes, AnaRole, std::string*) {}

void Fields(AnaBytes, AnaRole, std::vector<std::string>*) {}

}  // namespace

const AnaProtocol anaProtocolNone = {
    CfgProtocol::None, "none", "keines", AnaEnding::Gap, false, nullptr, Decode, Summary, Fields,
};
