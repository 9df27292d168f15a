// Any byte string as a capture file: the loader takes only whole records, never more than
// the store holds, and never touches the store when there is no event; the listing of
// whatever was loaded is written without fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "capture/store.h"
#include "files/capfile.h"
#include "files/listing.h"

namespace {

int SetUpOnce() {
  if (CapStoreAlloc() != 0) std::abort();
  return 0;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static int once = SetUpOnce();
  (void)once;
  static int fd = memfd_create("capfile", MFD_CLOEXEC);
  static char path[64];
  if (fd < 0) std::abort();
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size))
    std::abort();

  // A marker store: a load that yields nothing must leave it exactly.
  capStore.count = 1;
  capStore.data[0] = 0xA5;
  capStore.flags[0] = 0x5A5A;
  capStore.timer[0] = 0x1234;

  CapLoadResult r = CapFileLoadFrom(path);
  uint64_t whole = size >= 4 ? (size - 4) / CAP_RECORD_BYTES : 0;
  uint64_t announced =
      size >= 4
          ? (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint64_t>(bytes[3]) << 24)
          : 0;
  uint64_t want = announced < CAP_STORE_MAX ? announced : CAP_STORE_MAX;
  uint64_t expect = whole < want ? whole : want;
  Check(r.loaded == static_cast<int32_t>(expect));
  if (expect == 0) {
    Check(r.status == CapLoadStatus::NoData);
    Check(capStore.count == 1 && capStore.data[0] == 0xA5 && capStore.flags[0] == 0x5A5A &&
          capStore.timer[0] == 0x1234);
    return 0;
  }
  Check(capStore.count == r.loaded);
  for (int32_t i = 0; i < r.loaded; ++i) {
    const uint8_t* rec = bytes + 4 + CAP_RECORD_BYTES * i;
    Check(capStore.data[i] == rec[0]);
    Check(capStore.flags[i] == (rec[1] | rec[2] << 8));
    Check(capStore.timer[i] == (rec[3] | rec[4] << 8));
  }
  Check(r.status == (expect < want               ? CapLoadStatus::Short
                     : announced > CAP_STORE_MAX ? CapLoadStatus::TooLarge
                                                 : CapLoadStatus::Ok));

  static FILE* sink = std::fopen("/dev/null", "wb");
  std::tm when{};
  Check(LstWriteListing(sink, (bytes[0] & 1) != 0, when));
  return 0;
}
