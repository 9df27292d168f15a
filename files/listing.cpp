#include "files/listing.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "capture/event.h"
#include "capture/store.h"
#include "dialogs/error_box.h"
#include "files/capfile.h"
#include "platform/atomic_file.h"
#include "platform/kit/prf.h"
#include "platform/printer.h"

namespace {

constexpr const char* kPrinter = "PRN";
constexpr int kCommandSize = 512;

// The two lines of the block starting at event j, without line ends.
struct BlockLines {
  char com1[LST_LINE_CHARS + 1];
  char com2[LST_LINE_CHARS + 1];
};

void BuildBlock(int32_t j, BlockLines* b) {
  static const char kHex[] = "0123456789ABCDEF";
  const CapStore& s = capStore;
  std::memcpy(b->com1, "->COM1   ", 9);
  std::memcpy(b->com2, "->COM2   ", 9);
  std::memset(b->com1 + 9, ' ', 50);
  std::memset(b->com2 + 9, ' ', 50);
  std::memset(b->com1 + 59, '.', 16);
  std::memset(b->com2 + 59, '.', 16);
  b->com1[LST_LINE_CHARS] = b->com2[LST_LINE_CHARS] = '\0';
  for (int k = 0; k < LST_BLOCK_EVENTS && j + k < s.count; ++k) {
    uint16_t flags = s.flags[j + k];
    uint8_t data = s.data[j + k];
    char* line = (flags & CAP_COM2) ? b->com2 : b->com1;
    char* hex = line + 9 + 3 * k;
    if (flags & CAP_BREAK) {
      hex[0] = 'B';
      hex[1] = 'R';
    } else {
      hex[0] = kHex[data >> 4];
      hex[1] = kHex[data & 15];
    }
    // A break's cell shows whatever its data slot holds.
    if (data > 31) line[59 + k] = static_cast<char>(data);
  }
}

// The listing, handed to put(bytes, n) a line at a time.
template <typename Put>
void WriteListing(Put&& put, bool printer, const std::tm& now) {
  const char* margin = printer ? "  " : "";
  char when[48];
  std::snprintf(when, sizeof when, "%02u.%02u.%u   %02u:%02u:%02u",
                static_cast<unsigned>(now.tm_mday), static_cast<unsigned>(now.tm_mon + 1),
                static_cast<unsigned>(now.tm_year + 1900), static_cast<unsigned>(now.tm_hour),
                static_cast<unsigned>(now.tm_min), static_cast<unsigned>(now.tm_sec));
  char line[160];
  // snprintf's length, cut to what the buffer holds (a line is far shorter).
  auto putLine = [&](int n) {
    if (n > 0) put(line, std::min(static_cast<size_t>(n), sizeof line - 1));
  };
  int blockCount = 1;
  unsigned page = 1;
  BlockLines b;
  for (int32_t j = 0; j < capStore.count; j += LST_BLOCK_EVENTS) {
    if (blockCount == 1)
      putLine(std::snprintf(line, sizeof line,
                            "%s%s                                     Seite %u\r\n\r\n", margin,
                            when, page));
    BuildBlock(j, &b);
    putLine(std::snprintf(line, sizeof line, "%s%s\r\n", margin, b.com1));
    putLine(std::snprintf(line, sizeof line, "%s%s\r\n\n", margin, b.com2));
    ++blockCount;
    if (printer && blockCount > LST_PAGE_BLOCKS) {
      blockCount = 1;
      ++page;
      put("\f", 1);
    }
  }
  // The last page is ejected; after a page that filled exactly the form feed is already out.
  if (printer && blockCount != 1) put("\f", 1);
}

// The job goes to the printer installed at start-up; its command line is the setting "PRN".
int PrintListing() {
  char command[kCommandSize];
  PrfLeseText("System", "PRN", "lp", command, sizeof command);
  if (PrnStart(command) != 0) return ErrPrint;
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  int writeError = 0;  // after the first failed write the rest would fail alike
  WriteListing(
      [&](const char* bytes, size_t n) {
        if (writeError == 0) writeError = PrnWrite(bytes, n);
      },
      true, now);
  int finishError = PrnFinish();
  return writeError == 0 && finishError == 0 ? 0 : ErrPrint;
}

int AppendListing(const char* target) {
  AppendFile file;
  if (file.Open(target) != 0) return ErrFileOpen;
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  LstWriteListing(file.Stream(), false, now);
  return file.Close() == 0 ? 0 : ErrFileWrite;
}

}  // namespace

bool LstWriteListing(FILE* out, bool printer, const std::tm& now) {
  WriteListing([out](const char* bytes, size_t n) { std::fwrite(bytes, 1, n, out); }, printer, now);
  return !std::ferror(out);
}

LstSaveResult LstSaveTo(const char* target) {
  LstSaveResult r;
  if (capStore.count == 0) return r;
  if (std::strcmp(target, kPrinter) == 0) {
    r.listingError = PrintListing();
    return r;
  }
  r.captureError = CapFileWrite(target);
  r.listingError = AppendListing(target);
  return r;
}

void LstSave(const char* target) {
  LstSaveResult r = LstSaveTo(target);
  if (r.captureError) DlgErrorBox(r.captureError);
  // Both files failing alike (a missing directory) is told once.
  if (r.listingError && r.listingError != r.captureError) DlgErrorBox(r.listingError);
}
