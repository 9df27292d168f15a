// --export: a saved capture file as a journal file. One section with both interfaces; the
// events at the machine times that give the capture's words again (JnlFromStore), framed
// with each port's default gap for the interface settings in force (the settings file's,
// else the program's defaults); the epoch such that the last event lies at the capture
// file's modification time, which a save sets just after it.
//
// The journal is written beside its name under a temporary name and linked into place when
// complete: an existing file (or one made meanwhile) is never overwritten, and a failure
// leaves nothing behind.
#pragma once

#include "pcapng/journal_types.h"

// The program's version, the system and the host for the section header; the line of both
// ports for their interfaces. 0, or 1 after a one-line message on standard error.
int JnlExportMain(const char* capturePath, const char* journalPath, const JnlSession& session);
