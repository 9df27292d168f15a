// The serial devices this machine has, for Wireshark's choice of a port: the stable names
// in /dev/serial/by-id first (each with the node it points at), then the ttyUSB, ttyACM and
// ttyS nodes; a ttyS node only where a UART answers (its sysfs type is not 0, "unknown"),
// since the kernel makes ttyS0 to ttyS31 whatever the board has. Names that the extcap
// sentences cannot carry (a brace, a control character) are left out.
#pragma once

#include <string>
#include <vector>

struct ExtcapDevice {
  std::string path;     // what the option gets
  std::string display;  // what the dialog shows
};

// root: a tree in place of / (tests); "" is the machine's own.
std::vector<ExtcapDevice> ExtcapSerialDevices(const std::string& root = "");
// Whether text may stand in an extcap sentence's value.
bool ExtcapSentenceSafe(const std::string& text);
