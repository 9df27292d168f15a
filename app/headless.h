// The monitor without a screen (--no-screen): under systemd, in a container, over ssh without
// a terminal. The machine and the journal run; no terminal is opened and no UART logic runs
// (the UARTs get the interface settings of the settings file, so the devices have that line;
// nothing reads the receive ring). One line on standard error at the start, at each new file
// (the journal's own), for each port that fails or is back; notes from a FIFO with --notes
// (app/note_fifo.h); SIGUSR1 prints the counts;
// SIGINT, SIGTERM and SIGHUP end it with every file closed and synced and the ports put back
// as found. The settings file is read, never written.
#pragma once

#include <string>

#include "app/cmdline.h"
#include "app/config.h"
#include "platform/linux/journal/journal_config.h"
#include "platform/linux/linux_machine.h"

// What the run tells, and to whom. Without a watch its lines go to standard error; a run
// for Wireshark (app/extcap.h) gives its own, since Wireshark takes any line on standard
// error for an error, and its control pipes want waiting on beside the signals.
enum class AppTold { Line, PortFailed, PortBack };
class AppHeadlessWatch {
 public:
  virtual ~AppHeadlessWatch() = default;
  // The ports as opened, before the machine starts: false ends the run with 1 (the watch
  // has told why on standard error).
  virtual bool PortsOpened(const LinuxMachine& machine) = 0;
  // A line of the run (without "ke-mir: ").
  virtual void Tell(AppTold kind, const std::string& line) = 0;
  // An fd to wait on beside the signals (-1: none); Look runs after each wait, at least
  // every 250 ms.
  virtual int Fd() const = 0;
  virtual void Look() = 0;
};

// The exit code: 0, 1 after a start-up failure, 128 + the signal that ended the run, or
// 128 + SIGPIPE when the journal's stream on standard output ended (its reader went away,
// also while nothing was written).
int AppRunHeadless(const AppOptions& options, const CfgStartup& startup, const JnlConfig& config,
                   AppHeadlessWatch* watch = nullptr);
