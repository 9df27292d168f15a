// Modbus RTU framing for the demo lines: the CRC-16 of core/modbus_check.h, appended low
// byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/modbus_check.h"

void ModbusAppendCrc(std::vector<uint8_t>& frame);
// At least address, function and CRC, and the CRC matches.
bool ModbusFrameValid(const uint8_t* frame, size_t n);
