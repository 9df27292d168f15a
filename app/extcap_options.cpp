#include "app/extcap_options.h"

#include <cstring>

int AppParseExtcapOption(int argc, char** argv, int* i, AppExtcapOptions* o, std::string* problem) {
  const char* a = argv[*i];
  struct Flag {
    const char* name;
    bool AppExtcapOptions::*field;
  };
  constexpr Flag kFlags[] = {
      {"--extcap-interfaces", &AppExtcapOptions::interfaces},
      {"--extcap-dlts", &AppExtcapOptions::dlts},
      {"--extcap-config", &AppExtcapOptions::config},
      {"--capture", &AppExtcapOptions::capture},
      {"--extcap-install", &AppExtcapOptions::install},
  };
  for (const Flag& f : kFlags) {
    if (std::strcmp(a, f.name) != 0) continue;
    o->*f.field = true;
    return 0;
  }
  // Wireshark gives its version as "--extcap-version=4.0".
  constexpr const char kVersion[] = "--extcap-version";
  if (std::strncmp(a, kVersion, sizeof kVersion - 1) == 0 &&
      (a[sizeof kVersion - 1] == '\0' || a[sizeof kVersion - 1] == '=')) {
    o->version = a[sizeof kVersion - 1] == '=' ? a + sizeof kVersion : "";
    return 0;
  }
  struct Value {
    const char* name;
    std::string AppExtcapOptions::*field;
  };
  constexpr Value kValues[] = {
      {"--extcap-interface", &AppExtcapOptions::interface},
      {"--extcap-reload-option", &AppExtcapOptions::reload},
      {"--fifo", &AppExtcapOptions::fifo},
      {"--extcap-capture-filter", &AppExtcapOptions::filter},
      {"--extcap-control-in", &AppExtcapOptions::controlIn},
      {"--extcap-control-out", &AppExtcapOptions::controlOut},
  };
  for (const Value& v : kValues) {
    if (std::strcmp(a, v.name) != 0) continue;
    if (*i + 1 >= argc) {
      *problem = std::string("missing value after ") + a;
      return 1;
    }
    o->*v.field = argv[++*i];
    if (v.field == &AppExtcapOptions::filter) o->filterGiven = true;
    return 0;
  }
  return -1;
}
