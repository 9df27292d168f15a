// The checks of Modbus serial frames: RTU's CRC-16 (polynomial 0xA001, the reflected 0x8005;
// initial value 0xFFFF; sent low byte first) and ASCII's LRC (the two's complement of the
// sum of the bytes). The demo lines make them and the analysis checks them: one rule.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t ModbusCrc(const uint8_t* data, size_t n);
uint8_t ModbusLrc(const uint8_t* data, size_t n);
