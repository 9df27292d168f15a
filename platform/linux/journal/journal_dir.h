// The journal's directory, held by one recorder at a time: a lock for the whole run (a lock
// file in it naming the holder's pid; a second recorder is refused), files made there only
// under new names, locked while they are written, renamed only onto names that do not exist
// (and the directory synced, so that a power cut keeps the name), removed only where they are
// regular files of this user's whose lock is free; and the `.part` files a killed run left,
// cut back to their whole blocks and renamed. Every call works on the directory's fd, so a
// directory renamed or a working directory changed meanwhile changes nothing, and no
// symbolic link in it is followed. Files are made 0640 and the directory 0750 (less the
// umask): a recording of a line may hold what others on the machine are not to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/system/pid_lock.h"

// The lock file in the directory (hidden, and no name of the journal's).
constexpr const char* JNL_LOCK_NAME = ".ke-mir.lock";

class JnlDir {
 public:
  JnlDir() = default;
  ~JnlDir();
  JnlDir(const JnlDir&) = delete;
  JnlDir& operator=(const JnlDir&) = delete;

  // Opens the directory, made (one level) when missing, and takes its lock: 0 or an errno
  // value (ENOTDIR for something else of that name, EACCES for one this user may not write
  // in, EBUSY for one another recorder holds: Holder() is its pid, 0 when unknown).
  int Open(const std::string& path);
  long Holder() const { return holder_; }
  // Lets the lock go: the run is over.
  void Release() { lock_.Release(); }
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  std::string PathOf(const std::string& name) const;

  // The names in it; empty when it cannot be read.
  std::vector<std::string> Names() const;
  // A new file to write, locked until its fd is closed: its fd, or -errno (EEXIST when the
  // name is taken).
  int Create(const std::string& name) const;
  // from renamed to to, which must not exist: 0 or an errno value (EEXIST).
  int Rename(const std::string& from, const std::string& to) const;
  // The directory's entries to disk (after a rename): 0 or an errno value.
  int Sync() const;
  // Removes a regular file that this user owns and nobody holds the lock of: 0 or an errno
  // value (EPERM for another's, EBUSY for one being written).
  int Remove(const std::string& name) const;
  // Space this user may still write, and the file system's size, in bytes.
  bool Space(uint64_t* freeBytes, uint64_t* totalBytes) const;

 private:
  int fd_ = -1;
  std::string path_;
  LnxPidLock lock_;
  long holder_ = 0;
};

// What became of one file a killed run left.
struct JnlRepaired {
  std::string from, to;  // to: "" when it was left as it is, or removed (empty)
  uint64_t size = 0;     // bytes it had
  uint64_t kept = 0;     // bytes of whole blocks it keeps
  int error = 0;         // errno of what failed (EBUSY: another monitor writes it)
  int syncError = 0;     // renamed, but the directory could not be synced: why
};

// Each `.part` file of ours whose lock is free: cut back to its whole blocks by their lengths
// (a block KE-MIR does not understand is kept; only a torn end is cut), synced and renamed
// without `.part` (a file with no whole block and no bytes is removed, one with bytes but no
// whole block left alone).
std::vector<JnlRepaired> JnlRepairParts(const JnlDir& dir);
