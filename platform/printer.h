// The printer seam: the only way the listing reaches a printer. One printer (on Linux a
// command with the job on its standard input) is installed at start-up, as the machine is;
// these functions forward to it. One job at a time; without a printer no job starts.
//
//   PrnStart(commandLine)  starts a job: 0, or an errno value (ENODEV: no printer installed)
//   PrnWrite(bytes, n)     0, or the errno of the first write of the job that failed
//   PrnFinish()            ends the job: 0 when every byte was taken and the job ended well;
//                          else an errno value or the printer command's exit status
#pragma once

#include <cstddef>

class Printer {
 public:
  virtual ~Printer() = default;
  virtual int Start(const char* commandLine) = 0;
  virtual int Write(const void* bytes, size_t n) = 0;
  virtual int Finish() = 0;
};

// Installs the printer every Prn* call goes to (nullptr uninstalls).
void PrnInstall(Printer* printer);
Printer* PrnPrinter();

int PrnStart(const char* commandLine);
int PrnWrite(const void* bytes, size_t n);
int PrnFinish();
