#include "platform/linux/sources/tap/tap_line_state.h"

void TapLineState::SetProgram(uint16_t divisor, uint8_t lcr) {
  std::lock_guard<std::mutex> g(mu_);
  programDivisor_ = divisor;
  programLcr_ = lcr;
  UpdateLocked(false);
}

void TapLineState::SetApplication(const TapAppLine& app) {
  std::lock_guard<std::mutex> g(mu_);
  appSet_ = true;
  appSetSeen_.store(true, std::memory_order_release);
  appLine_ = app;
  UpdateLocked(true);
}

void TapLineState::Apply() {
  std::lock_guard<std::mutex> g(mu_);
  UpdateLocked(true);
}

void TapLineState::UpdateLocked(bool byApplication) {
  TapLine line = TapLineOf(appSet_, appLine_, programDivisor_, programLcr_);
  device_.SetLine(line.device, line.charNs);
  app_.SetCharNs(line.charNs);
  if (appSet_) host_.SetUartLine(line.divisor, line.lcr, line.device.baud, byApplication);
}
