#include "core/settings.h"

CfgSettings cfgSettings;

void CfgReset() {
  cfgSettings = CfgSettings{};
}
