// The buffer parameter dialog " Puffer-Parameter ": two three-digit number fields for the
// overflow rule's minimum free room and rescued part, in KB of the store. RETURN accepts
// only values that fit the store, alone and together; ESC keeps the old values.
#pragma once

#include <cstdint>

void DlgBufferParams(int16_t* minFreeKb, int16_t* rescueKb);
