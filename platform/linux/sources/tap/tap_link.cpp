#include "platform/linux/sources/tap/tap_link.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/ports/crash_slots.h"

namespace {

// What a crash handler needs to remove a link.
struct LinkSaved {
  char path[PATH_MAX];
  char target[64];
};
CrashSlots<LinkSaved, 4> gLinks;

// A slot for the link to target at path, armed; -1 when none is free or the names do not fit
// (such a link is removed on the normal paths only).
int ClaimSlot(const std::string& path, const std::string& target) {
  if (path.size() >= PATH_MAX || target.size() >= sizeof(LinkSaved::target)) return -1;
  int i = gLinks.Claim();
  if (i < 0) return -1;
  std::memcpy(gLinks[i].path, path.c_str(), path.size() + 1);
  std::memcpy(gLinks[i].target, target.c_str(), target.size() + 1);
  gLinks.Arm(i);
  return i;
}

// Async-signal-safe: readlink, strlen, memcmp, unlink.
void RemoveIfPointsAt(const char* path, const char* target) {
  char buf[64];
  ssize_t n = readlink(path, buf, sizeof buf);
  size_t len = std::strlen(target);
  if (n == static_cast<ssize_t>(len) && std::memcmp(buf, target, len) == 0) unlink(path);
}

// What is at a link's path: nothing, a link into /dev/pts, or something else (a file, a
// directory, a link elsewhere), which is never ours to replace.
enum class PathIs { Missing, PtsLink, Taken };

// A link of ours names a pseudo-terminal slave exactly: /dev/pts/ and a number.
bool IsPtsName(const char* target, size_t n) {
  constexpr char kPts[] = "/dev/pts/";
  constexpr size_t kLen = sizeof kPts - 1;
  if (n <= kLen || std::memcmp(target, kPts, kLen) != 0) return false;
  for (size_t i = kLen; i < n; ++i)
    if (target[i] < '0' || target[i] > '9') return false;
  return true;
}

// 0 or an errno value.
int LookAtPath(const std::string& path, PathIs* is) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    *is = PathIs::Missing;
    return 0;
  }
  *is = PathIs::Taken;
  if (!S_ISLNK(st.st_mode)) return 0;
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n > 0 && IsPtsName(buf, static_cast<size_t>(n))) *is = PathIs::PtsLink;
  return 0;
}

// A new link to target beside path (same directory, so that a rename can move it over).
int MakeTempLink(const std::string& target, const std::string& path, std::string* tmp) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    *tmp = path + ".ke-mir-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (symlink(target.c_str(), tmp->c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

std::string Reason(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

int MakeLink(const std::string& target, const std::string& path) {
  // A path that changes under our feet is looked at again, a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (symlink(target.c_str(), path.c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
    PathIs is = PathIs::Taken;
    int err = LookAtPath(path, &is);
    if (err != 0) return err;
    if (is == PathIs::Missing) continue;
    if (is == PathIs::Taken) return EEXIST;
    err = TapReplaceStaleLink(target, path);
    if (err != ENOENT) return err;
  }
  return EEXIST;
}

}  // namespace

int TapReplaceStaleLink(const std::string& target, const std::string& path) {
  std::string tmp;
  int err = MakeTempLink(target, path, &tmp);
  if (err != 0) return err;
  PathIs is = PathIs::Taken;
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (LookAtPath(tmp, &is) == 0 && is == PathIs::PtsLink) {
      unlink(tmp.c_str());
      return 0;
    }
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
      unlink(tmp.c_str());  // the new link, back at the temporary name
    return EEXIST;
  }
  err = errno;
  if (err == EINVAL) {
    // A filesystem without the exchange: look once more, then rename over it.
    err = LookAtPath(path, &is);
    if (err == 0 && is == PathIs::Missing) err = ENOENT;
    if (err == 0 && is == PathIs::Taken) err = EEXIST;
    if (err == 0 && rename(tmp.c_str(), path.c_str()) == 0) return 0;
    if (err == 0) err = errno;
  }
  unlink(tmp.c_str());
  return err;
}

int TapLink::Open(const std::string& linkPath, std::string* message) {
  Close();
  auto fail = [&](int err, const std::string& text) {
    if (message) *message = text;
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
    slavePath_.clear();
    lock_.Release();
    return err;
  };
  // The errno of the call that just failed, named after what.
  auto failed = [&](const std::string& what) {
    int err = errno;
    return fail(err, Reason(what, err));
  };
  std::string text;
  if (int err = TapCheckLinkDir(linkPath, &text)) return fail(err, text);
  if (int err = lock_.Take(AbsolutePath(linkPath), &text)) return fail(err, text);
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    return failed("pseudo-terminal");
  slave_ = ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return failed("pseudo-terminal");
  char name[64];
  int err = ptsname_r(master_, name, sizeof name);
  if (err != 0) return fail(err, Reason("pseudo-terminal", err));
  slavePath_ = name;

  // Raw as a serial port should start, and EXTPROC, which makes the master hear of every
  // tcsetattr. No hang-up on close: the application may close and come back.
  termios t;
  if (tcgetattr(slave_, &t) != 0) return failed(slavePath_);
  cfmakeraw(&t);
  t.c_lflag |= EXTPROC;
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~HUPCL;
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return failed(slavePath_);
  // Packet mode after the slave's setting, so that the setting itself makes no status.
  int one = 1;
  if (ioctl(master_, TIOCPKT, &one) != 0) return failed("pseudo-terminal");

  // Nobody can have opened the slave by its link yet. Without the watch (no inotify left),
  // the application counts as always there.
  presence_.Watch(slavePath_);
  err = MakeLink(slavePath_, linkPath);
  if (err == EEXIST) return fail(err, linkPath + ": exists and is not a link of ours");
  if (err != 0) return fail(err, Reason(linkPath, err));
  linkPath_ = linkPath;
  slot_ = ClaimSlot(linkPath_, slavePath_);
  return 0;
}

void TapLink::Close() {
  if (master_ < 0) return;
  // A crash handler that got here first has removed it already.
  bool remove = slot_ >= 0 ? gLinks.Release(slot_) : !linkPath_.empty();
  slot_ = -1;
  // The link first, so that nobody opens a port that is going away.
  if (remove) RemoveIfPointsAt(linkPath_.c_str(), slavePath_.c_str());
  ::close(slave_);
  ::close(master_);
  slave_ = master_ = -1;
  slavePath_.clear();
  lock_.Release();
  linkPath_.clear();
}

void TapRemoveLinksFromSignal() {
  gLinks.PutBackAll([](const LinkSaved& s) { RemoveIfPointsAt(s.path, s.target); });
}

std::string TapDefaultLinkPath(const std::string& device, const char* runtimeDir, unsigned uid) {
  std::string name = device.substr(device.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") name = "tap";
  std::string dir = runtimeDir && runtimeDir[0] == '/' ? std::string(runtimeDir) + "/ke-mir"
                                                       : "/tmp/ke-mir-" + std::to_string(uid);
  return dir + "/" + name;
}

int TapMakeLinkDir(const std::string& linkPath, std::string* message) {
  size_t slash = linkPath.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0               ? std::string("/")
                                               : linkPath.substr(0, slash);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    if (message) *message = Reason(dir, err);
    return err;
  }
  // In a shared directory such as /tmp, someone else may have made it first.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    int err = errno;
    if (message) *message = Reason(dir, err);
    return err;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    if (message) *message = dir + ": exists and is not a private directory of this user";
    return EEXIST;
  }
  return 0;
}
