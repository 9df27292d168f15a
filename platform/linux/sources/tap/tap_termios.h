// The application's termios as the pseudo-terminal's master sees them. Plain numbers with
// <termios.h>'s flag values, so that this header goes with both that and <asm/termbits.h>,
// whose TCGETS2 gives the exact rates of a BOTHER setting.
#pragma once

#include <cstdint>

// <asm/termbits.h>'s BOTHER, which <termios.h> lacks: a cflag whose rate code is this has its
// exact rate in ispeed and ospeed.
constexpr uint32_t TAP_BOTHER = 0010000;

// TCGETS2 on the master: the slave's termios.
struct TapAppTermios {
  uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  uint32_t ispeed = 0, ospeed = 0;
};
// 0 or an errno value.
int TapReadAppTermios(int masterFd, TapAppTermios* out);
