#include "core/analysis_settings.h"

CfgAnalysis cfgAnalysis;

void CfgAnalysisReset() {
  cfgAnalysis = CfgAnalysis{};
}
