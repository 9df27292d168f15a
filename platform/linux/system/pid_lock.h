// A lock a monitor holds for its whole run on something it must not share with a second one
// (tap mode's link, the journal's directory): an flock on a lock file that names the
// holder's pid, so that the second is refused and told whom to look for. The kernel lets go
// when the holder ends, also after SIGKILL: a lock file whose lock is free is a stale one,
// taken over. Release removes the file while it is still held.
#pragma once

#include <string>

class LnxPidLock {
 public:
  LnxPidLock() = default;
  ~LnxPidLock() { Release(); }
  LnxPidLock(const LnxPidLock&) = delete;
  LnxPidLock& operator=(const LnxPidLock&) = delete;

  // Takes the lock file `name` in the directory dirFd (AT_FDCWD: name is a path), made with
  // mode when missing; no symbolic link is followed. 0; EBUSY when another holds it, with
  // *holder its pid (0 when it wrote none); or another errno value.
  int Take(int dirFd, const std::string& name, int mode, long* holder);
  // Removes the lock file and lets go. Does nothing when not held.
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int dirFd_ = -1;
  std::string name_;
};
