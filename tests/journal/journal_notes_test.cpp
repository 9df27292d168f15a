// The user's notes on their way into the journal: the note store's bounds and its numbers,
// taken in any order; through the seam and the writer, each note in its file at its time
// with its text, UTF-8 whatever came, and a message it falls in left whole.
#include "platform/linux/journal/journal_notes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/note_text.h"
#include "pcapng/journal_fixture.h"
#include "platform/journal.h"
#include "writer_fixture.h"

namespace {

constexpr uint64_t kMs = 1000000;

TEST(JnlNoteStore, BoundedInNotesAndBytesAndFreedInOrderWhateverOrderTheyAreTaken) {
  JnlNoteStore store;
  uint32_t numbers[JnlNoteStore::SLOTS];
  for (uint32_t i = 0; i < JnlNoteStore::SLOTS; ++i)
    ASSERT_TRUE(store.Put("note " + std::to_string(i), &numbers[i]));
  uint32_t n = 0;
  EXPECT_FALSE(store.Put("one too many", &n));
  // The second taken first: its slot waits for the first.
  EXPECT_EQ(store.Take(numbers[1]), "note 1");
  EXPECT_FALSE(store.Put("still full", &n));
  EXPECT_EQ(store.Take(numbers[0]), "note 0");
  ASSERT_TRUE(store.Put("again", &n));
  ASSERT_TRUE(store.Put("and again", &n));
  EXPECT_FALSE(store.Put("full once more", &n));
  for (uint32_t i = 2; i < JnlNoteStore::SLOTS; ++i)
    EXPECT_EQ(store.Take(numbers[i]), "note " + std::to_string(i));
  EXPECT_EQ(store.Take(n - 1), "again");
  EXPECT_EQ(store.Take(n), "and again");

  std::string big(JnlNoteStore::MAX_BYTES / 2, 'x');
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(store.Put(std::string(big), &a));
  ASSERT_TRUE(store.Put(std::string(big), &b));
  EXPECT_FALSE(store.Put("y", &n));  // the bytes are used up, not the slots
  EXPECT_EQ(store.Take(a).size(), big.size());
  EXPECT_TRUE(store.Put("y", &n));
}

class NotesTest : public WriterTest {
 protected:
  void TearDown() override {
    JnlInstall(nullptr);
    WriterTest::TearDown();
  }
};

TEST_F(NotesTest, EachNoteIsInTheFileAtItsTimeWithItsTextAndCutsNoMessage) {
  Make();
  JnlInstall(sink.get());
  Start();
  uint64_t t0 = board.ClockNs() + 1000 * kMs;
  for (int i = 0; i < 4; ++i) {
    Feed(1, t0 + i * kMs, static_cast<uint8_t>(0x30 + i));  // one message at 115200 Bd
    if (i == 1) {
      EXPECT_TRUE(
          JnlPutNote("Ventil \xF6"
                     "ffnet\t!",
                     t0 + i * kMs + kMs / 2));
    }
  }
  // Stamped when the user began it, a while before the bytes taken since.
  EXPECT_TRUE(JnlPutNote("\xE2\x82\xAC seit t0", t0 + kMs / 4));
  for (int i = 0; i < 2; ++i) Feed(2, t0 + 50 * kMs + i * kMs, static_cast<uint8_t>(0x40 + i));
  StopAll();
  std::vector<JnlItem> items = ReadAll();
  std::vector<std::string> order;
  for (const JnlItem& i : items)
    order.push_back(i.isMark ? i.mark.text : std::string(1, static_cast<char>(i.event.byte)));
  // Read back by their times, among the bytes of the message they fell in ...
  EXPECT_EQ(order, (std::vector<std::string>{"0", "\xE2\x82\xAC seit t0", "1",
                                             "Ventil \xEF\xBF\xBD"
                                             "ffnet\t!",
                                             "2", "3", "@", "A"}));
  // ... which is one packet all the same.
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(path + "/" + files[0], std::ios::binary);
  std::vector<TestPacket> packets =
      TestPackets(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].payload, (std::vector<uint8_t>{'0', '1', '2', '3'}));
  std::vector<JnlMark> marks = MarksOf(items);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].kind, JnlMarkKind::Note);
  EXPECT_EQ(marks[0].ns, t0 + kMs / 4);
  EXPECT_EQ(marks[1].ns, t0 + kMs + kMs / 2);
  EXPECT_EQ(sink->NotesLost(), 0u);
}

TEST_F(NotesTest, NotesBeyondTheStoreAreRefusedAndCountedTheOthersAllGoIn) {
  Make();
  JnlInstall(sink.get());
  uint64_t before = board.ClockNs();
  uint64_t now = JnlNowNs();  // the board's clock
  EXPECT_GE(now, before);
  EXPECT_LE(now, board.ClockNs());
  for (uint32_t i = 0; i < JnlNoteStore::SLOTS; ++i)
    EXPECT_TRUE(JnlPutNote("n" + std::to_string(i))) << i;  // no writer yet: they wait
  EXPECT_FALSE(JnlPutNote("refused"));
  EXPECT_FALSE(JnlPutNote(std::string(NOTE_MAX_BYTES + 1, 'x')));  // longer than a note may be
  EXPECT_EQ(sink->NotesLost(), 1u);
  Start();
  ASSERT_TRUE(TestUntil([&] { return sink->Queue().Used() == 0; }));
  EXPECT_TRUE(JnlPutNote("after"));
  StopAll();
  std::vector<JnlMark> marks = MarksOf(ReadAll());
  ASSERT_EQ(marks.size(), JnlNoteStore::SLOTS + 1);
  for (uint32_t i = 0; i < JnlNoteStore::SLOTS; ++i)
    EXPECT_EQ(marks[i].text, "n" + std::to_string(i));
  EXPECT_EQ(marks.back().text, "after");
  JnlInstall(nullptr);
  EXPECT_FALSE(JnlPutNote("no journal"));
  EXPECT_EQ(JnlNowNs(), 0u);
}

}  // namespace
