// The lock a monitor holds on its link's path for the whole run, so that a second monitor
// started with the same link is refused instead of taking the first one's live link over.
// It is an flock on a file in the user's private directory (the default links' directory),
// named after the link's path, with the holder's pid in it; so it holds for every monitor of
// the user, whatever directory the link is in. The kernel lets go of it when the holder ends,
// also after SIGKILL: a link whose lock is free is a stale one.
#pragma once

#include <string>

#include "platform/linux/system/pid_lock.h"

class LinkLock {
 public:
  LinkLock() = default;
  ~LinkLock() = default;
  LinkLock(const LinkLock&) = delete;
  LinkLock& operator=(const LinkLock&) = delete;

  // Takes the lock of linkPath (an absolute path). 0, or EBUSY when another monitor holds
  // it (*message names its pid), or another errno value with *message.
  int Take(const std::string& linkPath, std::string* message);
  // Removes the lock file and lets go. Does nothing when not held.
  void Release();
  bool Held() const { return lock_.Held(); }

 private:
  LnxPidLock lock_;
};

// The lock file's name for a link path: its last component (for whoever looks) and a hash
// of the whole path.
std::string TapLockName(const std::string& linkPath);

// Refuses a link in a directory that someone else may write to: one that others may write
// to without the sticky bit, or one of another user (not root). Another user could replace
// the link there and lead the application to a pseudo-terminal of theirs. 0, or EPERM with
// *message; a directory that cannot be looked at is left to the link's own making.
int TapCheckLinkDir(const std::string& linkPath, std::string* message);
