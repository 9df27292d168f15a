#include "platform/linux/sources/tap/link_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/linux/sources/tap/tap_link.h"

namespace {

std::string Reason(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string TapLockName(const std::string& linkPath) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : linkPath) h = (h ^ c) * 1099511628211ull;
  std::string name = linkPath.substr(linkPath.find_last_of('/') + 1);
  if (name.size() > 64) name.resize(64);
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "." + name + "-" + hex + ".lock";
}

int LinkLock::Take(const std::string& linkPath, std::string* message) {
  Release();
  std::string dir = DirOf(TapDefaultLinkPath("x", std::getenv("XDG_RUNTIME_DIR"), getuid()));
  if (int err = TapMakeLinkDir(dir + "/x", message)) return err;
  std::string path = dir + "/" + TapLockName(linkPath);
  long holder = 0;
  int err = lock_.Take(AT_FDCWD, path, 0600, &holder);
  if (err == EBUSY) {
    if (message)
      *message = linkPath + ": in use by another monitor" +
                 (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string());
  } else if (err == EAGAIN) {
    if (message) *message = path + ": keeps changing";
  } else if (err && message) {
    *message = Reason(path, err);
  }
  return err;
}

void LinkLock::Release() {
  lock_.Release();
}

int TapCheckLinkDir(const std::string& linkPath, std::string* message) {
  std::string dir = DirOf(linkPath);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX);
  bool foreignOwner = st.st_uid != geteuid() && st.st_uid != 0 && (st.st_mode & S_IWUSR);
  if (!othersWrite && !foreignOwner) return 0;
  if (message)
    *message = dir +
               (othersWrite ? ": others may write to it, and it has no sticky bit"
                            : ": belongs to another user") +
               " (they could replace the link); choose another directory";
  return EPERM;
}
