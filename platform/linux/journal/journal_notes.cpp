#include "platform/linux/journal/journal_notes.h"

#include <utility>

bool JnlNoteStore::Put(std::string&& text, uint32_t* number) {
  // The acquire pairs with Take's release: a slot's text has been moved out before it is
  // written again.
  if (next_ - freed_.load(std::memory_order_acquire) >= SLOTS) return false;
  size_t bytes = text.size();
  if (bytes_.load(std::memory_order_relaxed) + bytes > MAX_BYTES) return false;
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  texts_[next_ % SLOTS] = std::move(text);
  *number = next_++;
  return true;
}

std::string JnlNoteStore::Take(uint32_t number) {
  uint32_t slot = number % SLOTS;
  std::string text = std::move(texts_[slot]);
  texts_[slot] = std::string();  // its memory goes with the text
  bytes_.fetch_sub(text.size(), std::memory_order_relaxed);
  taken_[slot] = true;
  while (taken_[first_ % SLOTS]) {
    taken_[first_ % SLOTS] = false;
    ++first_;
  }
  freed_.store(first_, std::memory_order_release);
  return text;
}
