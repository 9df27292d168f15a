// The interface, colour and time base windows of the option menu, built with the dialog
// engine. Each preselects the current settings and writes all its groups back into
// cfgSettings only when accepted; the interface window then re-programs both UARTs.
#pragma once

void DlgInterface();
void DlgColours();
void DlgTimeBase();
