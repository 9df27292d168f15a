// The terminal key decoder on arbitrary input: every key it gives is a real key code, at most
// two per input, and no Esc stays held after a flush.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/term/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TermKeyDecoder d(data[0] & 1 ? TermProfile::kLinuxConsole : TermProfile::kXterm);
  uint16_t out[2];
  for (size_t i = 1; i + 2 < size; i += 3) {
    uint32_t v = data[i + 1] | (static_cast<uint32_t>(data[i + 2]) << 8);
    TermInput in{(data[i] & 1) != 0, (data[i] & 2) ? v + 0x100 : v};
    int n = d.Feed(in, out);
    if (n < 0 || n > 2) std::abort();
    for (int k = 0; k < n; ++k)
      if (out[k] == 0) std::abort();
    if (data[i] & 4) {
      n = d.Flush(out);
      if (n > 1 || d.pending()) std::abort();
    }
  }
  return 0;
}
