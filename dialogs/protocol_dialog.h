// The protocol window " Protokoll ": how the analysis makes and reads messages (the protocol
// or auto, the frame gap, the master's port or auto, the answer timeout). It preselects
// cfgAnalysis and writes it back only when accepted with values in their ranges; a value out
// of range is named in the error box and the window stays open at its field.
#pragma once

#include <cstdint>

// True when accepted (cfgAnalysis changed: the caller starts the analysis afresh).
bool DlgProtocol();

// The frame gaps the window and the settings file take: up to 1000 character times or 60 s.
constexpr uint64_t DLG_GAP_CHARS_MAX = 1000 * 1000;  // thousandths of a character time
constexpr uint64_t DLG_GAP_US_MAX = 60 * 1000000;
