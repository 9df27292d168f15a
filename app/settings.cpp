#include "app/settings.h"

CfgSettings cfgSettings;

void CfgReset() { cfgSettings = CfgSettings{}; }
