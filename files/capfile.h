// Capture files (".KMR"): the store's count as 4 bytes, then one 5-byte record per event
// (data, flags, timer; little-endian), nothing else. Anything behind the announced records
// (a listing appended to the same file) is ignored by the loader.
//
// A save replaces the file only once the new one is complete (written beside it, then
// renamed), so a failing save never destroys the previous capture. A load fills the store
// only with whole records that were read, never beyond its capacity, and leaves it as it
// was when the file yields no event.
#pragma once

#include <cstdint>
#include <string>

constexpr int CAP_RECORD_BYTES = 5;
constexpr int CAP_FILE_NAME_MAX = 40;  // characters typed in the load window

// The capture-file name of a target: its last path component cut at its first "." (a dot
// in a directory name never cuts), then ".KMR". "mess.txt" gives "mess.KMR".
std::string CapFileName(const char* target);

// Writes the store to CapFileName(target). Returns 0, or the ErrCode of the failure
// (ErrFileOpen: cannot be created; ErrFileWrite: cannot be written completely). The store is
// never changed.
int CapFileWrite(const char* target);

enum class CapLoadStatus {
  Ok,          // every announced record loaded
  NoData,      // no event in the file (fewer than 4 bytes, count 0, or no whole record)
  OpenFailed,  // missing, unreadable, a directory
  Short,       // fewer records than announced: the whole ones loaded
  TooLarge,    // more records than the store holds: the first CAP_STORE_MAX loaded
};

struct CapLoadResult {
  CapLoadStatus status = CapLoadStatus::OpenFailed;
  bool countRead = false;  // the file has its 4-byte count
  uint32_t announced = 0;  // the file's count
  int32_t loaded = 0;      // events now in the store (0: the store was left as it was)
  int sysError = 0;        // errno of an open or read failure
};

// Loads the file at path into the store (which must be allocated). The store changes only
// when at least one event was read.
CapLoadResult CapFileLoadFrom(const char* path);

// The load window " Datei Laden ": asks for a name (letters, digits, ":", "\", ".", "/",
// "-", "_"; at most 40), loads its capture file. 0 after a load or Esc (a partly loaded
// file has been reported already); ErrFileOpen or ErrFileNoData when the store was left as
// it was; ErrNoWindow when the window cannot be opened.
int16_t CapFileLoad();
