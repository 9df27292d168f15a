#include "pcapng/journal_names.h"

#include <cstdio>
#include <ctime>

namespace {

bool Digits(std::string_view s, uint64_t* value) {
  if (s.empty() || s.size() > 18) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// "YYYYmmddHHMMSS" to seconds since the epoch, UTC; false for a date that does not exist.
bool StampSeconds(std::string_view s, uint64_t* seconds) {
  uint64_t all;
  if (s.size() != 14 || !Digits(s, &all)) return false;
  auto part = [&](size_t at, size_t n) {
    uint64_t v = 0;
    Digits(s.substr(at, n), &v);
    return static_cast<int>(v);
  };
  tm want{};
  want.tm_year = part(0, 4) - 1900;
  want.tm_mon = part(4, 2) - 1;
  want.tm_mday = part(6, 2);
  want.tm_hour = part(8, 2);
  want.tm_min = part(10, 2);
  want.tm_sec = part(12, 2);
  tm t = want;  // timegm moves a day that does not exist into the next month
  time_t v = timegm(&t);
  tm back{};
  if (v < 0 || !gmtime_r(&v, &back) || back.tm_year != want.tm_year || back.tm_mon != want.tm_mon ||
      back.tm_mday != want.tm_mday || back.tm_hour != want.tm_hour || back.tm_min != want.tm_min ||
      back.tm_sec != want.tm_sec)
    return false;
  *seconds = static_cast<uint64_t>(v);
  return true;
}

}  // namespace

std::string JnlFileName(uint64_t number, uint64_t utcSeconds, bool part) {
  time_t t = static_cast<time_t>(utcSeconds);
  tm u{};
  gmtime_r(&t, &u);
  char name[96];
  std::snprintf(name, sizeof name, "%s%05llu_%04d%02d%02d%02d%02d%02d%s%s", JNL_NAME_PREFIX,
                static_cast<unsigned long long>(number), u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min, u.tm_sec, JNL_NAME_SUFFIX, part ? JNL_PART_SUFFIX : "");
  return name;
}

bool JnlParseName(std::string_view text, JnlName* name) {
  std::string_view prefix = JNL_NAME_PREFIX, suffix = JNL_NAME_SUFFIX, part = JNL_PART_SUFFIX;
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  JnlName n;
  if (text.ends_with(part)) {
    n.part = true;
    text.remove_suffix(part.size());
  }
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  size_t underscore = text.find('_');
  if (underscore == std::string_view::npos || underscore < 5) return false;
  if (!Digits(text.substr(0, underscore), &n.number) ||
      !StampSeconds(text.substr(underscore + 1), &n.utcSeconds))
    return false;
  *name = n;
  return true;
}

bool JnlNameBefore(std::string_view a, std::string_view b) {
  JnlName na, nb;
  bool oursA = JnlParseName(a, &na), oursB = JnlParseName(b, &nb);
  if (oursA != oursB) return oursA;
  if (oursA && na.number != nb.number) return na.number < nb.number;
  return a < b;
}
