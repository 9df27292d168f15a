// Auto: which protocol a message is, and which one a recording talks. A message is taken by
// the first protocol of the table whose fits holds (a Modbus RTU CRC, a Modbus ASCII LRC, a
// CR or LF at the end); the recording's pick is the first protocol that fits
// ANA_AUTO_FITS messages, or, once ANA_AUTO_MESSAGES messages have been seen (or the
// recording ends), the one that fitted most, none if none did. The session decodes a message
// that fits no protocol by the pick.
#pragma once

#include <cstdint>

#include "analysis/protocol.h"

constexpr uint32_t ANA_AUTO_FITS = 3;
constexpr uint32_t ANA_AUTO_MESSAGES = 16;

// The first protocol of the table that takes the message for its own, None if none does.
CfgProtocol AnaAutoClassify(AnaBytes bytes);

class AnaAutoPick {
 public:
  // A message's class; true when the pick is made with it.
  bool Count(CfgProtocol fit);
  // The protocol that fitted most (the first of the table among equals), None if none did.
  CfgProtocol Most() const;

 private:
  uint32_t fits_[CFG_PROTOCOLS] = {};
  uint32_t seen_ = 0;
};
