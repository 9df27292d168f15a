#include "platform/hw.h"

namespace hw_detail {
Machine* gMachine = nullptr;
}

void HwInstall(Machine* machine) {
  hw_detail::gMachine = machine;
}
Machine* HwMachine() {
  return hw_detail::gMachine;
}
