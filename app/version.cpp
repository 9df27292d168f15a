#include "app/version.h"

const char* AppVersion() {
  return "0.1.0";
}
