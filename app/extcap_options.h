// Wireshark's extcap calls on the command line, as Wireshark's extcap documentation gives
// them, and --extcap-install. They go with the program's own options (the interface's
// arguments are those); app/extcap.h answers them.
#pragma once

#include <string>

struct AppExtcapOptions {
  bool interfaces = false;  // --extcap-interfaces
  std::string version;      // --extcap-version=X: Wireshark's own version
  std::string interface;    // --extcap-interface IFACE
  bool dlts = false;        // --extcap-dlts
  bool config = false;      // --extcap-config
  std::string reload;       // --extcap-reload-option ARG: only that argument's values
  bool capture = false;     // --capture
  std::string fifo;         // --fifo PATH
  bool filterGiven = false;
  std::string filter;      // --extcap-capture-filter FILTER
  std::string controlIn;   // --extcap-control-in PATH: Wireshark's toolbar writes here
  std::string controlOut;  // --extcap-control-out PATH: we write here
  bool install = false;    // --extcap-install
  bool Any() const {
    return interfaces || !interface.empty() || dlts || config || capture || !fifo.empty() ||
           filterGiven || install;
  }
};

// argv[*i] is an option: -1 when it is none of these; 0 when taken, *i moved past its value;
// 1 when its value is missing, told in *problem.
int AppParseExtcapOption(int argc, char** argv, int* i, AppExtcapOptions* options,
                         std::string* problem);
