#include "core/ctrl_names.h"

const char DspCtrlNames[32][6] = {
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
    "<BS >", "<HT >", "<LF >", "<VT >", "<FF >", "<CR >", "<SO >", "<SI >",
    "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
    "<CAN>", "<EM >", "<SUB>", "<ESC>", "<FS >", "<GS >", "<RS >", "<US >",
};
