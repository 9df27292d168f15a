// The table of protocols, in the order of CfgProtocol. Auto's row names it; protocol_auto.cpp
// does its work, taking the rows before it in this order.
#include "analysis/protocol.h"

const AnaProtocol anaProtocolAuto = {
    CfgProtocol::Auto, "auto",  "automatisch", AnaEnding::Gap, true,
    nullptr,           nullptr, nullptr,       nullptr,
};

namespace {

const AnaProtocol* const kProtocols[CFG_PROTOCOLS] = {
    &anaProtocolNone,  &anaProtocolModbusRtu, &anaProtocolModbusAscii,
    &anaProtocolLines, &anaProtocolAuto,
};

}  // namespace

const AnaProtocol& AnaProtocolOf(CfgProtocol id) {
  auto i = static_cast<size_t>(id);
  return i < CFG_PROTOCOLS ? *kProtocols[i] : anaProtocolNone;
}

bool AnaProtocolByName(std::string_view name, CfgProtocol* id) {
  for (const AnaProtocol* p : kProtocols) {
    if (name == p->name) {
      *id = p->id;
      return true;
    }
  }
  return false;
}

std::string AnaProtocolNames() {
  std::string names;
  for (const AnaProtocol* p : kProtocols) {
    if (!names.empty()) names += '|';
    names += p->name;
  }
  return names;
}
