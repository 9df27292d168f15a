#include "platform/linux/sources/tap/tap_input.h"

#include <initializer_list>

namespace {

TapAppInput Bytes(std::initializer_list<uint8_t> b) {
  TapAppInput in;
  for (uint8_t x : b) in.bytes[in.size++] = x;
  return in;
}

// A mark goes through only where the slave takes bytes raw and strips nothing.
bool MarksPass(tcflag_t iflag, tcflag_t lflag) {
  return (lflag & EXTPROC) && !(iflag & ISTRIP);
}

TapAppInput Marked(uint8_t byte, tcflag_t iflag, tcflag_t lflag) {
  if (MarksPass(iflag, lflag)) return Bytes({0xFF, 0x00, byte});
  TapAppInput in = Bytes({0x00});
  in.exact = false;
  return in;
}

TapAppInput Data(uint8_t b, tcflag_t iflag, tcflag_t lflag) {
  // Without EXTPROC the slave does what n_tty does for a device.
  if (!(lflag & EXTPROC)) return Bytes({b});
  // With it the slave only strips (ISTRIP) and lowers (IUCLC); the rest is left to us,
  // looking at the byte as n_tty does, after stripping.
  uint8_t c = (iflag & ISTRIP) ? b & 0x7F : b;
  if (c == '\r') {
    if (iflag & IGNCR) return Bytes({});
    if (iflag & ICRNL) return Bytes({'\n'});
  } else if (c == '\n' && (iflag & INLCR)) {
    return Bytes({'\r'});
  }
  if (c == 0xFF && (iflag & PARMRK)) return Bytes({0xFF, 0xFF});
  return Bytes({b});
}

}  // namespace

TapAppInput TapAppInputFor(LineEvent event, uint8_t byte, tcflag_t iflag, tcflag_t lflag) {
  switch (event) {
    case LineEvent::Data:
      return Data(byte, iflag, lflag);
    case LineEvent::Break: {
      if (iflag & IGNBRK) return Bytes({});
      if (iflag & BRKINT) {
        TapAppInput in;
        in.interrupt = true;
        in.flushInput = !(lflag & NOFLSH);
        return in;
      }
      if (iflag & PARMRK) return Marked(0x00, iflag, lflag);
      return Bytes({0x00});
    }
    case LineEvent::Framing:
    case LineEvent::Parity:
      // The driver reports a bad byte only with INPCK; without it, it is data.
      if (!(iflag & INPCK)) return Data(byte, iflag, lflag);
      if (iflag & IGNPAR) return Bytes({});
      if (iflag & PARMRK) return Marked(byte, iflag, lflag);
      return Bytes({0x00});
    case LineEvent::Overrun:
    case LineEvent::Modem:  // a pseudo-terminal carries no modem lines
      break;
  }
  return Bytes({});
}

bool TapAppTakesDataAsIs(tcflag_t iflag, tcflag_t lflag) {
  if (!(lflag & EXTPROC)) return true;
  bool doubles = (iflag & PARMRK) && !(iflag & ISTRIP);
  return !doubles && !(iflag & (IGNCR | ICRNL | INLCR));
}
