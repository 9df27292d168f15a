// The journal's file names, as pure rules: "ke-mir_NNNNN_YYYYmmddHHMMSS.pcapng", the file's
// number (at least five digits) and the UTC second it was begun, as Wireshark's file sets
// have them; the file being written carries ".part" after that. Up to number 99999 the names
// sort by number and time; after it a number has more digits and sorts by name before the
// five-digit ones, so whatever lists the files in order (the ring, --dump of a directory)
// orders them by number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* JNL_NAME_PREFIX = "ke-mir_";
constexpr const char* JNL_NAME_SUFFIX = ".pcapng";
constexpr const char* JNL_PART_SUFFIX = ".part";

struct JnlName {
  uint64_t number = 0;
  uint64_t utcSeconds = 0;
  bool part = false;
};

// "ke-mir_00001_20240101120000.pcapng" (and ".part" after it for part).
std::string JnlFileName(uint64_t number, uint64_t utcSeconds, bool part);
// True for a name of ours, with its parts in *name.
bool JnlParseName(std::string_view text, JnlName* name);
// The order in which the files were written: names of ours by number (then by name), before
// any other name, those by name.
bool JnlNameBefore(std::string_view a, std::string_view b);
