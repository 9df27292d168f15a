#include "platform/linux/ports/tty_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/ports/crash_slots.h"

namespace {

// What a crash handler needs to put a port back.
struct PortSaved {
  int fd = -1;
  termios saved{};
  int modem = 0;
  bool modemSaved = false;
};
CrashSlots<PortSaved, 8> gPorts;

// Only tcsetattr and ioctl: safe in a signal handler.
void PutBack(const PortSaved& p) {
  tcsetattr(p.fd, TCSANOW, &p.saved);
  if (p.modemSaved) ioctl(p.fd, TIOCMSET, &p.modem);
}

bool NoModemLines(int err) {
  return err == ENOTTY || err == EINVAL;
}

}  // namespace

int TtyPort::Open(const std::string& path, TtyAccess access) {
  Close();
  int mode = access == TtyAccess::ReadWrite ? O_RDWR : O_RDONLY;
  int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  // Exclusive: a second opener (another monitor, a getty) would steal bytes.
  if (ioctl(fd, TIOCEXCL) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  int modem = 0;
  bool modemSaved = ioctl(fd, TIOCMGET, &modem) == 0;

  termios raw = saved;
  TtyMakeRaw(&raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    int err = errno;
    tcsetattr(fd, TCSANOW, &saved);
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    return err;
  }
  fd_ = fd;
  saved_ = saved;
  savedModem_ = modem;
  modemSaved_ = modemSaved;
  slot_ = gPorts.Claim();
  if (slot_ >= 0) {
    gPorts[slot_] = {fd, saved, modem, modemSaved};
    gPorts.Arm(slot_);
  }
  return 0;
}

void TtyPort::Close() {
  if (fd_ < 0) return;
  // A crash handler that got here first has restored the port already.
  bool restore = slot_ < 0 || gPorts.Release(slot_);
  slot_ = -1;
  if (restore) PutBack({fd_, saved_, savedModem_, modemSaved_});
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

int TtyPort::ApplyLine(uint16_t divisor, uint8_t lcr, termios* kept) {
  return ApplyLine(TtyLineOf(divisor, lcr), kept);
}

int TtyPort::ApplyLine(const TtyLine& line, termios* kept) {
  if (fd_ < 0) return EBADF;
  termios t;
  if (tcgetattr(fd_, &t) != 0) return errno;
  TtyApplyLine(line, &t);
  // The whole line with its rate in one call, at once (TCSAFLUSH would throw away bytes not
  // yet read): a failed part can no longer leave the rate behind.
  int err = TtySetCflag(fd_, t.c_cflag, line.speed == B0 ? line.baud : 0);
  // The call succeeds when any part was taken; what holds is what reads back.
  if (kept && tcgetattr(fd_, kept) != 0) return errno;
  return err;
}

int TtyPort::ApplyModem(bool dtr, bool rts) {
  if (fd_ < 0) return EBADF;
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (set && ioctl(fd_, TIOCMBIS, &set) != 0 && !NoModemLines(errno)) return errno;
  if (clear && ioctl(fd_, TIOCMBIC, &clear) != 0 && !NoModemLines(errno)) return errno;
  return 0;
}

int TtyPort::ModemLines() const {
  int modem = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCMGET, &modem) != 0) return -1;
  return modem;
}

unsigned TtyPort::TxFifoChars() const {
  serial_struct ss{};
  if (fd_ < 0 || ioctl(fd_, TIOCGSERIAL, &ss) != 0 || ss.xmit_fifo_size < 0) return 0;
  return static_cast<unsigned>(ss.xmit_fifo_size);
}

bool TtyPort::ReadCounters(TtyCounters* counters) const {
  serial_icounter_struct ic{};
  if (fd_ < 0 || ioctl(fd_, TIOCGICOUNT, &ic) != 0) return false;
  counters->brk = static_cast<uint32_t>(ic.brk);
  counters->frame = static_cast<uint32_t>(ic.frame);
  counters->parity = static_cast<uint32_t>(ic.parity);
  counters->overrun = static_cast<uint32_t>(ic.overrun) + static_cast<uint32_t>(ic.buf_overrun);
  return true;
}

void TtyRestoreAllFromSignal() {
  gPorts.PutBackAll(PutBack);
}
