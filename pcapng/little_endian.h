// Little-endian numbers in byte buffers, one byte at a time, so that neither the host's
// order nor alignment matters: the journal's blocks are written so, and so is a capture file.
#pragma once

#include <cstdint>

inline uint16_t JnlLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t JnlLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t JnlLe64(const uint8_t* p) {
  return static_cast<uint64_t>(JnlLe32(p + 4)) << 32 | JnlLe32(p);
}

inline void JnlPutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void JnlPutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void JnlPutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
