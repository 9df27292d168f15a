// Time stamps in tap mode. Pure: times in, times out.
//
//   COM1 (what the application sends): each byte at the time it was written to the device,
//   or one character time after the previous byte on that line, whichever is later; a burst
//   written at once shows at the line's pace.
//   COM2 (what the device answers): as in the passive mode, spread back from the read by the
//   character time, never before the port was last seen empty nor before its previous
//   character (TtySpreadTimes); a chunk read before that previous character is due follows
//   it at the line's pace.
//   Turns: the two sides of a tapped link mostly take turns. A chunk that begins a message
//   (its first character more than three character times after its line's previous one) no
//   later than the other line's last character is laid after that character, at its line's
//   pace. Through pseudo-terminals a device answers as soon as the request is written, before
//   the request's stamps (at the line's pace) are over; on a real line the answer comes after
//   the request anyway, and nothing moves.
#pragma once

#include <cstddef>
#include <cstdint>

// Times of k bytes written at writeNs; lastNs: the line's previous byte (0: none).
void TapWriteTimes(uint64_t writeNs, uint64_t lastNs, uint64_t charNs, size_t k, uint64_t* out);

// Times of k characters read at readNs; floorNs: the later of the moment the port was last
// seen empty and its previous character's time, lastNs.
void TapReadTimes(uint64_t readNs, uint64_t floorNs, uint64_t lastNs, uint64_t charNs, size_t k,
                  uint64_t* out);

// The turn rule on the k times of one chunk (non-decreasing), given the time of its line's
// previous character and of the other line's last one (0: none). True when they moved.
bool TapTakeTurn(uint64_t* times, size_t k, uint64_t ownLastNs, uint64_t otherLastNs,
                 uint64_t charNs);

// The relay's alarm: when it is to go off, given the time it is set for (0: none), the first
// time a queued character waits for (UINT64_MAX: none), which may be seen up to lateNs after
// it, and the first time that is kept to the nanosecond (a line change's next look, a retry;
// UINT64_MAX: none). The time set still serves as long as it is within that; else the latest
// that does (0: none needed; one set goes off once for nothing). A timer costs microseconds to
// set (some 2 us on a virtual machine): a steady stream sets it once per lateNs, not once a
// round, and what comes last waits at most lateNs longer to be delivered (the stamps stay).
uint64_t TapAlarmNs(uint64_t armedNs, uint64_t dueNs, uint64_t exactNs, uint64_t lateNs);
