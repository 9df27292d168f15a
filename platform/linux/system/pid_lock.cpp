#include "platform/linux/system/pid_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The pid a holder wrote into the lock file, 0 when there is none to read.
long HolderPid(int fd) {
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

}  // namespace

int LnxPidLock::Take(int dirFd, const std::string& name, int mode, long* holder) {
  Release();
  *holder = 0;
  // A lock file removed by its holder while this one opened it is not the lock any more:
  // the look at the name after the lock tells, and a new one is opened.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      if (err == EWOULDBLOCK) *holder = HolderPid(fd);
      close(fd);
      return err == EWOULDBLOCK ? EBUSY : err;
    }
    struct stat held, now;
    if (fstat(fd, &held) == 0 && fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      std::string pid = std::to_string(getpid()) + "\n";
      // The pid only helps the message of a second monitor; the lock holds without it.
      bool written = ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) > 0;
      (void)written;
      fd_ = fd;
      dirFd_ = dirFd;
      name_ = name;
      return 0;
    }
    close(fd);
  }
  return EAGAIN;
}

void LnxPidLock::Release() {
  if (fd_ < 0) return;
  unlinkat(dirFd_, name_.c_str(), 0);  // still held: nobody else has it open as the lock
  close(fd_);
  fd_ = -1;
  name_.clear();
}
