#include "platform/linux/sources/tap/tap_line_state.h"

void TapLineState::SetProgram(uint16_t divisor, uint8_t lcr) {
  std::lock_guard<std::mutex> g(mu_);
  programDivisor_ = divisor;
  programLcr_ = lcr;
  UpdateLocked();
}

void TapLineState::SetApplication(const TapAppLine& app) {
  std::lock_guard<std::mutex> g(mu_);
  appSet_ = true;
  appLine_ = app;
  UpdateLocked();
}

void TapLineState::Apply() {
  std::lock_guard<std::mutex> g(mu_);
  UpdateLocked();
}

void TapLineState::UpdateLocked() {
  TapLine line = TapLineOf(appSet_, appLine_, programDivisor_, programLcr_);
  device_.SetLine(line.device, line.charNs);
  app_.SetCharNs(line.charNs);
  if (appSet_) host_.SetUartLine(line.divisor, line.lcr, line.device.baud);
}
