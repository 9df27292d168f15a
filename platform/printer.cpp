// The printer seam's forwarders; see printer.h.
#include "platform/printer.h"

#include <cerrno>

namespace {
Printer* gPrinter = nullptr;
}

void PrnInstall(Printer* printer) {
  gPrinter = printer;
}
Printer* PrnPrinter() {
  return gPrinter;
}

int PrnStart(const char* commandLine) {
  return gPrinter ? gPrinter->Start(commandLine) : ENODEV;
}
int PrnWrite(const void* bytes, size_t n) {
  return gPrinter ? gPrinter->Write(bytes, n) : ENODEV;
}
int PrnFinish() {
  return gPrinter ? gPrinter->Finish() : ENODEV;
}
