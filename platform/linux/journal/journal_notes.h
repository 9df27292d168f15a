// JnlNoteStore: the texts of the user's notes beside the journal's queue, whose items are 16
// bytes each. A note's item carries its number here; the writer takes the text by that
// number when it takes the item. One producer at a time (whoever holds the CPU lock, as for
// the queue) and one consumer (the writer); neither waits for the other. Bounded in notes
// and in bytes: a note that finds it full is refused, and the caller counts and tells it.
//
// The writer may take texts out of their order (an item held for the next section while a
// later one goes on): a slot is free again once every note before it was taken too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class JnlNoteStore {
 public:
  static constexpr uint32_t SLOTS = 64;                 // notes on their way at most
  static constexpr size_t MAX_BYTES = size_t{1} << 20;  // their texts' bytes at most

  // --- The producer. ---
  // Keeps text and gives its number; false (text left as it was) when there is no room.
  bool Put(std::string&& text, uint32_t* number);

  // --- The consumer. ---
  // The text of a number Put gave, once.
  std::string Take(uint32_t number);

 private:
  std::string texts_[SLOTS];
  // Producer side.
  uint32_t next_ = 0;
  // Consumer side: the first number not yet taken, and which of those after it were.
  uint32_t first_ = 0;
  bool taken_[SLOTS] = {};
  // Shared: where the consumer has freed up to, and the bytes held.
  std::atomic<uint32_t> freed_{0};
  std::atomic<size_t> bytes_{0};
};
