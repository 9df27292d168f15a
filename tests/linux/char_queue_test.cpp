// The per-port queue between reader and delivery: order across block edges, its bound,
// memory that goes back once the consumer is through, and memory the system refuses.
#include "platform/linux/machine/char_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

bool PopInOrder(CharQueue* q, uint64_t from, uint64_t n);

CharItem Item(uint64_t i) {
  return {i * 1000, i % 7 == 0 ? LineEvent::Break : LineEvent::Data, static_cast<uint8_t>(i)};
}

TEST(CharQueueTest, KeepsOrderAndFieldsAcrossBlockEdges) {
  CharQueue q(4 * CharQueue::BLOCK_CHARS);
  const uint64_t n = 2 * CharQueue::BLOCK_CHARS + 5;
  for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(q.Push(Item(i))) << i;
  EXPECT_EQ(q.Size(), n);
  for (uint64_t i = 0; i < n; ++i) {
    const CharItem* f = q.Front();
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f->ns, Item(i).ns);
    EXPECT_EQ(f->event, Item(i).event);
    EXPECT_EQ(f->byte, Item(i).byte);
    q.Pop();
  }
  EXPECT_EQ(q.Front(), nullptr);
  EXPECT_TRUE(q.Empty());
}

TEST(CharQueueTest, RefusesAtItsBoundAndTakesMoreOnceTheConsumerMadeRoom) {
  const size_t bound = CharQueue::BLOCK_CHARS + 10;
  CharQueue q(bound);
  for (size_t i = 0; i < bound; ++i) ASSERT_TRUE(q.Push(Item(i)));
  EXPECT_EQ(q.Room(), 0u);
  EXPECT_FALSE(q.Push(Item(bound)));
  q.Front();
  q.Pop();
  EXPECT_EQ(q.Room(), 1u);
  EXPECT_TRUE(q.Push(Item(bound)));
  EXPECT_FALSE(q.Push(Item(bound + 1)));
}

TEST(CharQueueTest, MemoryGoesBackWhenTheBacklogIsGone) {
  CharQueue q(64 * CharQueue::BLOCK_CHARS);
  const size_t one = CharQueue::BLOCK_BYTES;  // BytesHeld counts whole blocks
  const uint64_t n = 20 * CharQueue::BLOCK_CHARS;
  for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(q.Push(Item(i)));
  EXPECT_GE(q.BytesHeld(), 20 * one);
  for (uint64_t i = 0; i < n; ++i) {
    ASSERT_NE(q.Front(), nullptr);
    q.Pop();
  }
  // The block in use and one spare.
  EXPECT_LE(q.BytesHeld(), 2 * one);
}

// Producer and consumer on two threads, as reader and delivery: every item once, in order.
TEST(CharQueueTest, TwoThreadsSeeEveryItemInOrder) {
  CharQueue q(CharQueue::BLOCK_CHARS + CharQueue::BLOCK_CHARS / 2);
  const uint64_t n = 5 * CharQueue::BLOCK_CHARS;
  std::thread producer([&] {
    for (uint64_t i = 0; i < n;)
      if (q.Push(Item(i))) ++i;
  });
  uint64_t next = 0;
  while (next < n) {
    const CharItem* f = q.Front();
    if (!f) continue;
    ASSERT_EQ(f->ns, Item(next).ns);
    ASSERT_EQ(f->byte, Item(next).byte);
    q.Pop();
    ++next;
  }
  producer.join();
  EXPECT_TRUE(q.Empty());
}

// The lead runs ahead across block edges while the position behind stays: the bound and the
// memory go by the position behind, which then takes the same items in the same order.
TEST(CharQueueTest, TheLeadRunsAheadAndThePositionBehindFollows) {
  const uint64_t n = 3 * CharQueue::BLOCK_CHARS + 7;
  CharQueue q(n);
  for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(q.Push(Item(i)));
  for (uint64_t i = 0; i < 2 * CharQueue::BLOCK_CHARS + 3; ++i) {
    const CharItem* f = q.LeadFront();
    ASSERT_NE(f, nullptr) << i;
    ASSERT_EQ(f->ns, Item(i).ns) << i;
    q.LeadPop();
  }
  EXPECT_EQ(q.Room(), 0u);
  EXPECT_GE(q.BytesHeld(), 4 * CharQueue::BLOCK_BYTES);
  // Behind takes some, the lead goes on to the end; then behind takes the rest.
  for (uint64_t i = 0; i < CharQueue::BLOCK_CHARS + 1; ++i) {
    ASSERT_EQ(q.Front()->ns, Item(i).ns) << i;
    q.Pop();
  }
  EXPECT_EQ(q.Ahead(), CharQueue::BLOCK_CHARS + 2);
  for (uint64_t i = 2 * CharQueue::BLOCK_CHARS + 3; i < n; ++i) {
    ASSERT_EQ(q.LeadFront()->ns, Item(i).ns) << i;
    q.LeadPop();
  }
  EXPECT_EQ(q.LeadFront(), nullptr);
  EXPECT_TRUE(PopInOrder(&q, CharQueue::BLOCK_CHARS + 1, n - CharQueue::BLOCK_CHARS - 1));
  EXPECT_EQ(q.Ahead(), 0u);
  EXPECT_LE(q.BytesHeld(), 2 * CharQueue::BLOCK_BYTES);
  // Caught up, the lead is the front again.
  ASSERT_TRUE(q.Push(Item(n)));
  ASSERT_NE(q.LeadFront(), nullptr);
  EXPECT_EQ(q.LeadFront()->ns, Item(n).ns);
}

// ---- Out of memory: RLIMIT_AS in a forked child, so that the test keeps its own limits ----

// What a child saw; filled without allocating (the limit is low meanwhile).
struct Seen {
  uint64_t pushed = 0, refused = 0;
  uint64_t roomShort = 0;          // Room() right after the first refusal
  uint64_t refusedWithMemory = 0;  // refused once the limit is lifted, no block back yet
  uint64_t roomBack = 0;           // Room() once a block came back (or the queue ran empty)
  uint64_t pushedBack = 0;         // pushed after that
  uint64_t bytesBefore = 0, bytesAfter = 0;
  uint64_t inOrder = 0;  // every item popped in the order pushed
  uint64_t ok = 0;       // the child got through
};

// The address space in use now, in bytes.
uint64_t AddressSpace() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %lu kB", &kb) == 1) break;
  std::fclose(f);
  return static_cast<uint64_t>(kb) * 1024;
}

// Runs body in a child (which sets its own RLIMIT_AS with Limit) and gives what it saw.
template <typename Body>
Seen InChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Seen seen;
    body(&seen);
    seen.ok = 1;
    ssize_t n = write(fds[1], &seen, sizeof seen);
    _exit(n == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
  }
  close(fds[1]);
  Seen seen;
  EXPECT_EQ(read(fds[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return seen;
}

// Room for that many more blocks in the address space; no limit for a negative number.
void Limit(double blocks) {
  rlimit r{RLIM_INFINITY, RLIM_INFINITY};
  if (blocks >= 0)
    r.rlim_cur = AddressSpace() + static_cast<rlim_t>(blocks * CharQueue::BLOCK_BYTES);
  setrlimit(RLIMIT_AS, &r);
}

// Pops n items from item `from` on; false when one is missing or out of order.
bool PopInOrder(CharQueue* q, uint64_t from, uint64_t n) {
  for (uint64_t i = from; i < from + n; ++i) {
    const CharItem* f = q->Front();
    if (!f || f->ns != Item(i).ns || f->byte != Item(i).byte) return false;
    q->Pop();
  }
  return true;
}

// A block the system refuses counts as the bound: Room() says none, so the reader pauses the
// port and the kernel holds the rest; no mapping is tried again for every character; the
// block the consumer gives back when it is through one is taken without mapping.
TEST(CharQueueMemory, AFailedBlockPausesUntilTheConsumerGivesOneBack) {
  constexpr uint64_t kBlock = CharQueue::BLOCK_CHARS;
  Seen seen = InChild([](Seen* s) {
    CharQueue q(8 * kBlock);
    Limit(0.5);  // no further block: the queue has its first one and the spare
    uint64_t i = 0;
    for (; i < 3 * kBlock; ++i) {
      if (!q.Push(Item(i))) break;
      ++s->pushed;
    }
    s->roomShort = q.Room();
    for (int k = 0; k < 100000; ++k) s->refused += !q.Push(Item(i));
    Limit(-1);
    s->refusedWithMemory = !q.Push(Item(i));
    s->bytesBefore = q.BytesHeld();
    s->inOrder = PopInOrder(&q, 0, kBlock + 1);  // into the second block: the first comes back
    s->roomBack = q.Room();
    for (uint64_t k = 0; k < 10; ++k) s->pushedBack += q.Push(Item(i + k));
    s->bytesAfter = q.BytesHeld();
    s->inOrder = s->inOrder && PopInOrder(&q, kBlock + 1, kBlock - 1) && PopInOrder(&q, i, 10) &&
                 q.Front() == nullptr;
  });
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.pushed, 2 * kBlock);
  EXPECT_EQ(seen.roomShort, 0u);
  EXPECT_EQ(seen.refused, 100000u);
  EXPECT_EQ(seen.refusedWithMemory, 1u) << "a mapping was tried for a single character";
  EXPECT_GE(seen.roomBack, 4 * kBlock);
  EXPECT_EQ(seen.pushedBack, 10u);
  EXPECT_EQ(seen.bytesAfter, seen.bytesBefore) << "the block given back is reused, not mapped";
  EXPECT_TRUE(seen.inOrder);
}

// Without a spare from the start (memory short already), a consumer that empties the queue
// gives no block back: the queue takes characters again rather than pause the port for good,
// and maps again for a character stamped RETRY_NS after the failure.
TEST(CharQueueMemory, AnEmptiedQueueTriesAgainAfterTheRetryTime) {
  constexpr uint64_t kBlock = CharQueue::BLOCK_CHARS;
  Seen seen = InChild([](Seen* s) {
    Limit(1.5);  // the first block, not the spare
    CharQueue q(8 * kBlock);
    Limit(0.5);
    for (uint64_t i = 0; i <= kBlock; ++i) s->pushed += q.Push(Item(i));
    s->roomShort = q.Room();
    s->inOrder = PopInOrder(&q, 0, kBlock);
    s->roomBack = q.Room();
    Limit(-1);
    CharItem soon = Item(kBlock), later = soon;
    later.ns += CharQueue::RETRY_NS;
    s->refusedWithMemory = !q.Push(soon);
    s->pushedBack = q.Push(later);
    const CharItem* f = q.Front();
    s->inOrder = s->inOrder && f && f->ns == later.ns;
  });
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.pushed, kBlock);
  EXPECT_EQ(seen.roomShort, 0u);
  EXPECT_EQ(seen.roomBack, 8 * kBlock);
  EXPECT_EQ(seen.refusedWithMemory, 1u);
  EXPECT_EQ(seen.pushedBack, 1u);
  EXPECT_TRUE(seen.inOrder);
}

}  // namespace
