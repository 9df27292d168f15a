#include "analysis/protocol_auto.h"

CfgProtocol AnaAutoClassify(AnaBytes bytes) {
  for (int i = 0; i < CFG_PROTOCOLS; ++i) {
    const AnaProtocol& p = AnaProtocolOf(static_cast<CfgProtocol>(i));
    if (p.id != CfgProtocol::Auto && p.fits && p.fits(bytes)) return p.id;
  }
  return CfgProtocol::None;
}

bool AnaAutoPick::Count(CfgProtocol fit) {
  ++seen_;
  if (fit != CfgProtocol::None && ++fits_[static_cast<int>(fit)] >= ANA_AUTO_FITS) return true;
  return seen_ >= ANA_AUTO_MESSAGES;
}

CfgProtocol AnaAutoPick::Most() const {
  auto most = CfgProtocol::None;
  for (int i = 0; i < CFG_PROTOCOLS; ++i)
    if (fits_[i] > fits_[static_cast<int>(most)]) most = static_cast<CfgProtocol>(i);
  return most;
}
