// What a port's line gives: a data byte, a break, a byte with a framing or a parity error,
// or an overrun. The UART model latches them, the sources make them, the journal keeps them.
#pragma once

enum class LineEvent { Data, Break, Framing, Parity, Overrun };
