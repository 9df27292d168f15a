#include "files/journal_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pcapng/journal_blocks.h"

namespace {

constexpr size_t kChunk = 1 << 16;

// Closes the stream on every path.
struct File {
  explicit File(const char* path) : f(std::fopen(path, "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* f;
};

}  // namespace

bool JnlFileIsJournal(const char* path) {
  File file(path);
  uint8_t head[4];
  if (!file.f || std::fread(head, 1, 4, file.f) != 4) return false;
  return head[0] == 0x0A && head[1] == 0x0D && head[2] == 0x0D && head[3] == 0x0A;
}

JnlFileResult JnlReadFileBatches(const char* path,
                                 const std::function<bool(const JnlBatch&)>& take) {
  JnlFileResult r;
  errno = 0;
  File file(path);
  if (!file.f) {
    r.sysError = errno ? errno : EIO;
    return r;
  }
  JnlReader reader;
  std::vector<uint8_t> chunk(kChunk);
  JnlBatch batch;
  for (;;) {
    JnlStep step = reader.NextBatch(&batch);
    if (step == JnlStep::Item) {
      if (!take(batch)) {
        r.stopped = true;
        return r;
      }
      continue;
    }
    if (step == JnlStep::End) break;
    size_t got = std::fread(chunk.data(), 1, chunk.size(), file.f);
    if (got > 0) reader.Feed(chunk.data(), got);
    if (got < chunk.size()) {
      // What was read before a read error is still given out; the error is told after it.
      if (std::ferror(file.f)) r.sysError = errno ? errno : EIO;
      reader.Finish();
    }
  }
  r.problem = reader.Problem();
  r.skipped = reader.Skipped();
  return r;
}

JnlFileResult JnlReadFile(const char* path, const std::function<bool(const JnlItem&)>& take) {
  return JnlReadFileBatches(path, [&](const JnlBatch& batch) {
    if (batch.IsMark()) return take(batch.mark);
    for (size_t i = 0; i < batch.events.size(); ++i)
      if (!take(batch.Item(i))) return false;
    return true;
  });
}
