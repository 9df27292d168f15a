// ke-mir --extcap-install: a link to this program in the user's own extcap folders, so
// that Wireshark offers its interfaces. Wireshark 4.0 reads $XDG_CONFIG_HOME/wireshark/extcap
// (default ~/.config/wireshark/extcap), 4.2 and later ~/.local/lib/wireshark/extcap; the
// link goes into both (a Wireshark reads one of them, and the global folder's tool of the
// same name gives way to the user's). A link of ours there that points elsewhere (an older
// build) is replaced in one step; anything else of that name is left alone and told.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct ExtcapFolder {
  std::string dir;
  const char* readBy;  // which Wireshark reads it
};

// From HOME and XDG_CONFIG_HOME (a relative one is ignored, as the XDG rules say).
std::vector<ExtcapFolder> ExtcapPersonalFolders(const std::string& home, const char* xdgConfigHome);
// dir/ke-mir -> target, dir made when missing. True with *told what was done, false with
// *told why not.
bool ExtcapLinkInto(const std::string& dir, const std::string& target, std::string* told);
// Every folder, told on out; a failure on err with exit code 1.
int AppExtcapInstall(FILE* out, FILE* err);
