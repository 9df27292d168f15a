// KE-MIR as a capture interface of Wireshark (extcap). Wireshark runs every executable in
// its extcap folders and asks it (doc/extcap.adoc of Wireshark):
//   --extcap-interfaces [--extcap-version=X]     the interfaces and the toolbar's controls
//   --extcap-interface IFACE --extcap-dlts      the link type: RTAC serial (250)
//   --extcap-interface IFACE --extcap-config    the dialog's arguments, whose calls are the
//                                               program's own options, defaults from KE-MIR.INI
//   --extcap-interface IFACE [its options] --capture --fifo PATH
//        [--extcap-capture-filter F] [--extcap-control-in P --extcap-control-out P]
// The interfaces: ke-mir (two ports, passive), ke-mir-tap (tap mode), ke-mir-demo (the
// demo lines). A capture is the run without a screen with its journal as one stream
// (--record - --no-screen) into the FIFO: until Wireshark ends it (SIGTERM, or the FIFO's
// reader gone), then the ports are put back as at every exit. Wireshark shows what comes on
// standard error as an error, so only what ends the capture goes there (a device that
// cannot be opened, a link that is taken; a non-zero exit); the rest of the run's lines go
// to the toolbar's log window, and a port that fails or is back to the status bar too.
// A capture filter is taken and does nothing: the journal keeps every event.
#pragma once

#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/config.h"
#include "app/extcap_devices.h"
#include "core/settings.h"

// The answer to the extcap calls in the options: its exit code, or -1 when there is none.
// After the program's paths are known (the settings file is read from them).
int AppRunExtcap(const AppOptions& options);

// The texts Wireshark reads (one sentence a line): the interfaces; the link types; the
// dialog's arguments of an interface from the settings and the devices found (reload: only
// the values of the argument of that name, e.g. "com1"). Empty for an unknown interface.
std::string AppExtcapInterfacesText();
std::string AppExtcapDltsText(const std::string& interface);
std::string AppExtcapConfigText(const std::string& interface, const CfgStartup& startup,
                                const CfgSettings& settings,
                                const std::vector<ExtcapDevice>& devices,
                                const std::string& reload = "");
