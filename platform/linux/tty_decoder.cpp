#include "platform/linux/tty_decoder.h"

size_t TtyDecode(TtyDecoder& decoder, const uint8_t* in, size_t n, TtyChar* out) {
  size_t k = 0;
  uint8_t state = decoder.state;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (state) {
      case 0:
        if (b == 0xFF)
          state = 1;
        else
          out[k++] = {b, false};
        break;
      case 1:
        if (b == 0xFF) {
          out[k++] = {0xFF, false};
          state = 0;
        } else if (b == 0x00) {
          state = 2;
        } else {
          // Not a sequence the kernel makes; keep both bytes rather than lose one.
          out[k++] = {0xFF, false};
          out[k++] = {b, false};
          state = 0;
        }
        break;
      default:
        out[k++] = {b, true};
        state = 0;
        break;
    }
  }
  decoder.state = state;
  return k;
}

LineEvent TtyClassifyMark(uint8_t byte, TtyErrorCredit& credit) {
  if (credit.available) {
    if (byte == 0 && credit.brk > 0) {
      --credit.brk;
      return LineEvent::Break;
    }
    if (credit.frame > 0) {
      --credit.frame;
      return LineEvent::Framing;
    }
    if (credit.parity > 0) {
      --credit.parity;
      return LineEvent::Parity;
    }
  }
  return byte == 0 ? LineEvent::Break : LineEvent::Framing;
}

void TtySpreadTimes(uint64_t readNs, uint64_t floorNs, uint64_t charNs, size_t k, uint64_t* out) {
  if (readNs < floorNs) readNs = floorNs;
  uint64_t room = readNs - floorNs;
  for (size_t i = 0; i < k; ++i) {
    uint64_t back = static_cast<uint64_t>(k - 1 - i);
    // back * charNs would overflow only for absurd chunks; the floor holds them anyway.
    out[i] = (charNs != 0 && back > room / charNs) ? floorNs
             : readNs - back * charNs;
  }
}
