#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The process umask without changing it (umask(2) can only be read by setting it).
mode_t CurrentUmask() {
  FILE* f = std::fopen("/proc/self/status", "r");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "Umask:", 6) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// A symbolic link is followed, so the file it points to is replaced, not the link.
std::string ResolveLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return path;
  return resolved;
}

}  // namespace

std::string PathDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string PathBase(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

int AtomicFile::Open(const std::string& path) {
  Discard();
  target_ = ResolveLink(path);
  struct stat st;
  bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    stream_ = std::fopen(target_.c_str(), "wb");
    return stream_ ? 0 : errno;
  }
  std::string name = PathDirectory(target_) + "/." + PathBase(target_) + ".XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  temp_ = name;
  // The new file gets the old one's mode, or what a plain create would have given it.
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  // Failures are not fatal: the file is ours, only its mode or owner differ from the old one.
  (void)!fchmod(fd, mode);
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()))
    (void)!fchown(fd, st.st_uid, st.st_gid);
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    int e = errno;
    close(fd);
    Discard();
    return e;
  }
  return 0;
}

int AtomicFile::Commit(bool sync) {
  if (!stream_) return EBADF;
  int e = 0;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) e = errno ? errno : EIO;
  if (e == 0 && sync && !temp_.empty() && fsync(fileno(stream_)) != 0) e = errno;
  FILE* s = stream_;
  stream_ = nullptr;
  if (std::fclose(s) != 0 && e == 0) e = errno;
  if (e == 0 && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
  if (e == 0) temp_.clear();
  Discard();
  return e;
}

AppendFile::~AppendFile() {
  if (stream_) std::fclose(stream_);
}

int AppendFile::Open(const std::string& path) {
  if (stream_) std::fclose(stream_);
  stream_ = std::fopen(path.c_str(), "ab");
  if (!stream_) return errno;
  path_ = path;
  struct stat st;
  oldSize_ = fstat(fileno(stream_), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  return 0;
}

int AppendFile::Close() {
  if (!stream_) return EBADF;
  int e = 0;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) e = errno ? errno : EIO;
  // If even the cut fails, the write error is what gets reported.
  if (e != 0 && oldSize_ >= 0) (void)!ftruncate(fileno(stream_), oldSize_);
  if (std::fclose(stream_) != 0 && e == 0) {
    e = errno;
    if (oldSize_ >= 0) (void)!truncate(path_.c_str(), oldSize_);
  }
  stream_ = nullptr;
  return e;
}
