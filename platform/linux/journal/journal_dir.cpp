#include "platform/linux/journal/journal_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pcapng/journal_blocks.h"
#include "platform/linux/journal/journal_ring.h"
#include "platform/linux/system/owned_fd.h"

namespace {

constexpr size_t kReadChunk = 1 << 16;

// Bytes of the whole blocks at the start of the file, by their lengths alone.
int WholeBytes(int fd, uint64_t* whole) {
  JnlBlockWalk walk(true);
  std::vector<uint8_t> chunk(kReadChunk);
  while (!walk.Stopped()) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    walk.Feed({chunk.data(), static_cast<size_t>(n)});
  }
  *whole = walk.WholeBytes();
  return 0;
}

// Locked while it is repaired: a file another monitor writes (its lock held) is left alone.
int LockToRepair(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EBUSY : errno;
}

void RepairOne(const JnlDir& dir, const std::string& name, JnlRepaired* r) {
  int dfd = dir.Fd();
  struct stat st;
  if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    r->error = errno;
    return;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    r->error = EPERM;
    return;
  }
  LnxOwnedFd f(openat(dfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) {
    r->error = errno;
    return;
  }
  if ((r->error = LockToRepair(f.fd)) != 0) return;
  if (fstat(f.fd, &st) != 0) {
    r->error = errno;
    return;
  }
  r->size = static_cast<uint64_t>(st.st_size);
  if (int e = WholeBytes(f.fd, &r->kept)) {
    r->error = e;
    return;
  }
  if (r->kept == 0) {
    if (r->size == 0) r->error = unlinkat(dfd, name.c_str(), 0) == 0 ? 0 : errno;
    return;
  }
  if ((r->kept < r->size && ftruncate(f.fd, static_cast<off_t>(r->kept)) != 0) ||
      fsync(f.fd) != 0) {
    r->error = errno;
    return;
  }
  std::string to = name.substr(0, name.size() - std::char_traits<char>::length(JNL_PART_SUFFIX));
  r->error = dir.Rename(name, to);
  if (r->error) return;
  r->to = to;
  r->syncError = dir.Sync();
}

}  // namespace

JnlDir::~JnlDir() {
  lock_.Release();  // its name is relative to fd_
  if (fd_ >= 0) close(fd_);
}

int JnlDir::Open(const std::string& path) {
  path_ = path;
  if (mkdir(path.c_str(), 0750) != 0 && errno != EEXIST) return errno;
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  // Told at the start rather than found at the first file.
  if (faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return lock_.Take(fd_, JNL_LOCK_NAME, 0640, &holder_);
}

std::string JnlDir::PathOf(const std::string& name) const {
  if (path_.empty() || path_.back() == '/') return path_ + name;
  return path_ + "/" + name;
}

std::vector<std::string> JnlDir::Names() const {
  std::vector<std::string> names;
  int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);  // closedir closes it; the directory's own stays
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return names;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int JnlDir::Create(const std::string& name) const {
  int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return -errno;
  flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else has it open to hold its lock
  return fd;
}

int JnlDir::Rename(const std::string& from, const std::string& to) const {
  if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system without the no-replace rename: a hard link refuses an existing name too.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return errno;
  unlinkat(fd_, from.c_str(), 0);
  return 0;
}

int JnlDir::Sync() const {
  return fsync(fd_) == 0 ? 0 : errno;
}

int JnlDir::Remove(const std::string& name) const {
  struct stat st;
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return EPERM;
  LnxOwnedFd f(openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return errno;
  if (flock(f.fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  return unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

bool JnlDir::Space(uint64_t* freeBytes, uint64_t* totalBytes) const {
  struct statvfs v;
  if (fstatvfs(fd_, &v) != 0) return false;
  *freeBytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  *totalBytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
  return true;
}

std::vector<JnlRepaired> JnlRepairParts(const JnlDir& dir) {
  std::vector<JnlRepaired> done;
  JnlName n;
  for (const std::string& name : dir.Names()) {
    if (!JnlParseName(name, &n) || !n.part) continue;
    JnlRepaired r;
    r.from = name;
    RepairOne(dir, name, &r);
    done.push_back(r);
  }
  return done;
}
