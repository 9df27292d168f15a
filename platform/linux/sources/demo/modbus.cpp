#include "platform/linux/sources/demo/modbus.h"

void ModbusAppendCrc(std::vector<uint8_t>& frame) {
  uint16_t crc = ModbusCrc(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool ModbusFrameValid(const uint8_t* frame, size_t n) {
  if (n < 4) return false;
  uint16_t crc = ModbusCrc(frame, n - 2);
  return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}
