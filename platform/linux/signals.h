// Signals of the program. SIGINT, SIGTERM and SIGHUP are blocked in every thread and read
// from a signalfd by the main loop, so that the normal shutdown and the exit handler run.
// Crash signals (SEGV, BUS, FPE, ILL, ABRT) run one async-signal-safe restore routine on an
// alternate stack, then end the program with the default action. SIGPIPE is ignored, so a
// printer command that ends early is a write error (EPIPE), not the end of the program.
#pragma once

// Blocks SIGINT, SIGTERM, SIGHUP in the calling thread (call before any thread starts, so
// all inherit it) and returns a signalfd for them, or -1. Ignores SIGPIPE process-wide.
int SigOpenQuitFd();
// The signal waiting on the fd (0 when none); reads it.
int SigTakeQuit(int fd);
// Whether the fd has a signal waiting, without reading it.
bool SigQuitPending(int fd);
// Installs restore for the crash signals; restore must be async-signal-safe.
void SigInstallCrashHandler(void (*restore)());
