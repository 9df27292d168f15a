#include "files/capfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/store.h"
#include "core/state.h"
#include "dialogs/error_box.h"
#include "display/time_base.h"
#include "pcapng/little_endian.h"
#include "platform/atomic_file.h"
#include "platform/kit/kbd.h"
#include "platform/kit/win.h"

namespace {

// Records move through a buffer of whole records, so a short read never leaves half an
// event in the store.
constexpr int kChunkRecords = 4096;

void PutRecord(uint8_t* p, int32_t i) {
  const CapStore& s = capStore;
  p[0] = s.data[i];
  JnlPutLe16(p + 1, s.flags[i]);
  JnlPutLe16(p + 3, s.timer[i]);
}

void GetRecord(const uint8_t* p, int32_t i) {
  CapStore& s = capStore;
  s.data[i] = p[0];
  s.flags[i] = JnlLe16(p + 1);
  s.timer[i] = JnlLe16(p + 3);
}

bool WriteRecords(FILE* f) {
  int32_t count = capStore.count;
  uint8_t head[4];
  JnlPutLe32(head, static_cast<uint32_t>(count));
  if (std::fwrite(head, 1, 4, f) != 4) return false;
  uint8_t chunk[kChunkRecords * CAP_RECORD_BYTES];
  for (int32_t i = 0; i < count;) {
    int32_t n = count - i < kChunkRecords ? count - i : kChunkRecords;
    for (int32_t k = 0; k < n; ++k) PutRecord(chunk + k * CAP_RECORD_BYTES, i + k);
    if (std::fwrite(chunk, CAP_RECORD_BYTES, n, f) != static_cast<size_t>(n)) return false;
    i += n;
  }
  return true;
}

// Reads up to want records into the store from index 0; returns how many whole records
// arrived. The store's arrays are written only for those.
int32_t ReadRecords(FILE* f, int32_t want, int* sysError) {
  uint8_t chunk[kChunkRecords * CAP_RECORD_BYTES];
  int32_t loaded = 0;
  while (loaded < want) {
    int32_t n = want - loaded < kChunkRecords ? want - loaded : kChunkRecords;
    size_t got = std::fread(chunk, CAP_RECORD_BYTES, n, f);
    for (size_t k = 0; k < got; ++k)
      GetRecord(chunk + k * CAP_RECORD_BYTES, loaded + static_cast<int32_t>(k));
    loaded += static_cast<int32_t>(got);
    if (got < static_cast<size_t>(n)) {
      if (std::ferror(f)) *sysError = errno ? errno : EIO;
      break;
    }
  }
  return loaded;
}

bool Typeable(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '\\' || c == '.' || c == '/' || c == '-' || c == '_';
}

// The name typed in the load window; false on Esc.
bool AskName(char* name) {
  int len = 0;
  name[0] = '\0';
  for (;;) {
    int key = DlgReadKey();
    if (key == 27 || key < 0) return false;
    if (key == 13) return true;
    if (Typeable(key)) {
      if (len < CAP_FILE_NAME_MAX) {
        name[len++] = static_cast<char>(key);
        name[len] = '\0';
        WinText(2, 3, name);
      }
    } else if (key == 8) {
      if (len > 0) name[--len] = '\0';
      WinZelle(2 + len, 3, ' ', ClrInput);
      WinText(2, 3, name);
    }
    WinCursor(2 + len, 3);
  }
}

int LoadResultCode(const CapLoadResult& r) {
  switch (r.status) {
    case CapLoadStatus::Ok:
      return 0;
    case CapLoadStatus::OpenFailed:
      return ErrFileOpen;
    case CapLoadStatus::NoData:
      return ErrFileNoData;
    case CapLoadStatus::Short:
      return ErrFileShort;
    case CapLoadStatus::TooLarge:
      return ErrFileTooLarge;
  }
  return ErrFileOpen;
}

}  // namespace

std::string CapFileName(const char* target) {
  std::string name = target;
  size_t base = name.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = name.find('.', base);
  if (dot != std::string::npos) name.resize(dot);
  return name + ".KMR";
}

int CapFileWrite(const char* target) {
  AtomicFile file;
  if (file.Open(CapFileName(target)) != 0) return ErrFileOpen;
  if (!WriteRecords(file.Stream())) return ErrFileWrite;
  if (file.Commit() != 0) return ErrFileWrite;
  return 0;
}

CapLoadResult CapFileLoadFrom(const char* path) {
  CapLoadResult r;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    r.sysError = errno;
    return r;
  }
  uint8_t head[4];
  errno = 0;
  size_t got = std::fread(head, 1, 4, f);
  if (got < 4) {
    // A directory opens, and only its read fails.
    if (std::ferror(f)) {
      r.sysError = errno ? errno : EIO;
    } else {
      r.status = CapLoadStatus::NoData;
    }
    std::fclose(f);
    return r;
  }
  r.countRead = true;
  r.announced = JnlLe32(head);
  int32_t want = r.announced > static_cast<uint32_t>(CAP_STORE_MAX)
                     ? CAP_STORE_MAX
                     : static_cast<int32_t>(r.announced);
  int32_t loaded = ReadRecords(f, want, &r.sysError);
  std::fclose(f);

  if (loaded == 0) {
    r.status = CapLoadStatus::NoData;
    return r;
  }
  CapStoreLoaded(loaded);
  DspTickSumReset();  // the running sum belonged to the events replaced
  r.loaded = loaded;
  if (loaded < want) {
    r.status = CapLoadStatus::Short;
  } else if (r.announced > static_cast<uint32_t>(CAP_STORE_MAX)) {
    r.status = CapLoadStatus::TooLarge;
  } else {
    r.status = CapLoadStatus::Ok;
  }
  return r;
}

int16_t CapFileLoad() {
  WinHandle w = WinErstellen(15, 5, 50, 7);
  if (!w) return ErrNoWindow;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, " Datei Laden ");
  WinAktivieren(w);
  KbdCursorEin();
  WinAttribut(2, 3, 41, 1, ClrInput);
  WinCursor(2, 3);
  WinText(2, 1, "Dateiname :");

  char name[CAP_FILE_NAME_MAX + 1];
  bool confirmed = AskName(name);
  KbdCursorAus();
  if (!confirmed) {
    WinSchliessen(w);
    return 0;
  }
  CapLoadResult r = CapFileLoadFrom(CapFileName(name).c_str());
  WinSchliessen(w);
  int code = LoadResultCode(r);
  if (r.loaded > 0 && code != 0) {
    // The store holds the file's start: the load counts as done, the user hears why it is
    // not all of it.
    DlgErrorBox(code);
    return 0;
  }
  return static_cast<int16_t>(code);
}
