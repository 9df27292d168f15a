// AtomicFile: writes a file so that the old contents survive every failure. The new
// contents go to a temporary file in the same directory, which is flushed to disk and
// renamed over the old one on Commit. A path that names something other than a regular
// file (a device, a pipe) cannot be replaced by a rename and is written in place.
#pragma once

#include <cstdio>
#include <string>

// Directory part of a path ("." without a slash, "/" for the root).
std::string PathDirectory(const std::string& path);
// Last component of a path.
std::string PathBase(const std::string& path);

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // an uncommitted file is removed, the old one stays

  // 0, or the errno of the failure; the stream is then null.
  int Open(const std::string& path);
  FILE* Stream() const { return stream_; }
  // Flushes, syncs (unless sync is false) and renames; 0, or the errno of the failure (the
  // old file stays). Without the sync the rename is still atomic for every reader and for a
  // crash of the process; only a crash of the system could then lose the new contents.
  int Commit(bool sync = true);

 private:
  void Discard();

  std::string target_;
  std::string temp_;  // empty when writing in place
  FILE* stream_ = nullptr;
};

// Appends to a file and takes the appended part back if it cannot be written completely.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  int Open(const std::string& path);  // 0 or errno
  FILE* Stream() const { return stream_; }
  // 0, or the errno of the failure; then the file is cut back to its old length.
  int Close();

 private:
  FILE* stream_ = nullptr;
  std::string path_;
  long oldSize_ = -1;  // -1: not a regular file, nothing to cut back
};
