#include "platform/linux/journal/journal_ring.h"

#include <algorithm>

uint64_t JnlNextNumber(const std::vector<std::string>& names) {
  uint64_t highest = 0;
  JnlName n;
  for (const std::string& s : names)
    if (JnlParseName(s, &n)) highest = std::max(highest, n.number);
  return highest + 1;
}

std::vector<std::string> JnlRingExcess(const std::vector<std::string>& names, uint64_t keep) {
  struct Ours {
    uint64_t number;
    const std::string* name;
  };
  std::vector<Ours> complete;
  JnlName n;
  for (const std::string& s : names)
    if (JnlParseName(s, &n) && !n.part) complete.push_back({n.number, &s});
  std::vector<std::string> excess;
  if (keep == 0 || complete.size() <= keep) return excess;
  // Newest first by number, then by name for the same number (never made by us).
  std::sort(complete.begin(), complete.end(), [](const Ours& a, const Ours& b) {
    return a.number != b.number ? a.number > b.number : *a.name > *b.name;
  });
  for (size_t i = keep; i < complete.size(); ++i) excess.push_back(*complete[i].name);
  return excess;
}

uint64_t JnlNextBoundaryNs(uint64_t utcNs, uint64_t intervalS) {
  if (intervalS == 0) return UINT64_MAX;
  uint64_t period = intervalS * JNL_NS_PER_S;
  return (utcNs / period + 1) * period;
}

bool JnlRotateDue(const JnlRotation& rule, uint64_t bytes, uint64_t beganNs, uint64_t beganUtcNs,
                  uint64_t nowNs, uint64_t nowUtcNs) {
  if (rule.sizeBytes && bytes >= rule.sizeBytes) return true;
  if (rule.timeS && nowNs >= beganNs && nowNs - beganNs >= rule.timeS * JNL_NS_PER_S) return true;
  return rule.intervalS && nowUtcNs >= JnlNextBoundaryNs(beganUtcNs, rule.intervalS);
}
