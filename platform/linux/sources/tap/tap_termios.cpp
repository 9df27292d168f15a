// TCGETS2 on the master: the slave's termios with the rates a BOTHER setting holds. Its
// header clashes with <termios.h>, so this is a source file of its own.
#include "platform/linux/sources/tap/tap_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

static_assert(TAP_BOTHER == BOTHER);

int TapReadAppTermios(int masterFd, TapAppTermios* out) {
  struct termios2 t;
  if (ioctl(masterFd, TCGETS2, &t) != 0) return errno;
  out->iflag = t.c_iflag;
  out->oflag = t.c_oflag;
  out->cflag = t.c_cflag;
  out->lflag = t.c_lflag;
  out->ispeed = t.c_ispeed;
  out->ospeed = t.c_ospeed;
  return 0;
}
