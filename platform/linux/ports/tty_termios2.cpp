// A tty's line through termios2 (TCGETS2/TCSETS2), which carries any rate (BOTHER). Its header
// clashes with <termios.h>, so this is a source file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

int TtySetCflag(int fd, uint32_t cflag, uint32_t otherBaud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // The input rate follows the output's: a CIBAUD left from an earlier rate would keep it.
  t.c_cflag = cflag & ~CIBAUD;
  if (otherBaud != 0) {
    t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
    t.c_ispeed = otherBaud;
    t.c_ospeed = otherBaud;
  }
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int TtySetOtherBaud(int fd, uint32_t baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  return TtySetCflag(fd, t.c_cflag, baud);
}
