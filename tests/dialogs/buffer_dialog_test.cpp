#include "dialogs/buffer_dialog.h"

#include <gtest/gtest.h>

#include "dialogs/console_dialog_fixture.h"
#include "dialogs/error_box.h"

namespace {

// Fields at interior (2, 2) and (2, 7) of the window at column 13, row 4.
std::string First() {
  return VioZeileText(7, 16, 3);
}
std::string Second() {
  return VioZeileText(12, 16, 3);
}

class BufferDialogTest : public ConsoleDialogTest {
 protected:
  int16_t minFree = 0;
  int16_t rescue = 0;
  std::vector<std::string> boxes;  // messages shown, in order

  // Types text into the dialog, noting every error box that waits for a key.
  void Run(const std::string& text) {
    Script(text, [this] {
      if (BoxOpen()) boxes.push_back(BoxLine().substr(0, BoxLine().find_last_not_of(' ') + 1));
    });
    DlgBufferParams(&minFree, &rescue);
    EXPECT_EQ(keys.remaining(), 0);
    EXPECT_FALSE(keys.overrun());
  }
};

TEST_F(BufferDialogTest, ShowsBothValuesInInputCells) {
  minFree = 20;
  rescue = 5;
  std::string text[2], question;
  uint8_t attrs[2] = {};
  Script("\x1b", [&] {
    text[0] = First();
    text[1] = Second();
    attrs[0] = VioZelle(18, 7).attr;
    attrs[1] = VioZelle(16, 12).attr;
    question =
        VioZeileText(5, 16, 34) + "|" + VioZeileText(7, 21, 2) + "|" + VioZeileText(11, 16, 48);
  });
  DlgBufferParams(&minFree, &rescue);
  EXPECT_EQ(text[0], "20 ");
  EXPECT_EQ(text[1], "5  ");
  EXPECT_EQ(attrs[0], ClrInput);
  EXPECT_EQ(attrs[1], ClrInput);
  EXPECT_EQ(question,
            "Ab wieviel minimalem Speicher soll|KB|"
            "Wieviel des alten Puffers soll gerettet werden ?");
}

TEST_F(BufferDialogTest, FittingValuesAreTaken) {
  Run("100\t20\r");
  EXPECT_EQ(minFree, 100);
  EXPECT_EQ(rescue, 20);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(BufferDialogTest, ValuesThatDoNotFitAreRefusedWithEachMessage) {
  struct Case {
    const char* keys;
    std::vector<std::string> messages;
  } cases[] = {
      {"100\t30\r \x1b", {"Restbuffer und minimaler Speicher ueberschneiden sich"}},
      {"200\t0\r  \x1b",
       {"minimaler Speicher ist zu gross",
        "Restbuffer und minimaler Speicher ueberschneiden sich"}},
      {"999\t999\r   \x1b",
       {"minimaler Speicher ist zu gross", "Restbuffer ist zu gross",
        "Restbuffer und minimaler Speicher ueberschneiden sich"}},
  };
  for (const Case& c : cases) {
    boxes.clear();
    minFree = 7;
    rescue = 3;
    Run(c.keys);
    EXPECT_EQ(boxes, c.messages) << c.keys;
    EXPECT_EQ(minFree, 7) << "refused values leave the settings";
    EXPECT_EQ(rescue, 3);
  }
}

TEST_F(BufferDialogTest, RefusedValuesCanBeCorrected) {
  Run("200\t0\r  \t050\r");  // two boxes, closed by two keys
  EXPECT_EQ(minFree, 50);
  EXPECT_EQ(rescue, 0);
}

TEST_F(BufferDialogTest, DigitsOverwriteFromTheLeftAndScrollFromTheFourth) {
  rescue = 20;
  std::vector<std::string> shown;
  Script("1234\t5\x1b", [&] { shown.push_back(First() + "|" + Second()); });
  DlgBufferParams(&minFree, &rescue);
  EXPECT_EQ(shown, (std::vector<std::string>{"0  |20 ", "1  |20 ", "12 |20 ", "123|20 ", "234|20 ",
                                             "234|20 ", "234|50 "}));
}

TEST_F(BufferDialogTest, TabKeepsEachFieldsPosition) {
  Run("1\t9\t2\t8\r");
  EXPECT_EQ(minFree, 12);
  EXPECT_EQ(rescue, 98);
}

TEST_F(BufferDialogTest, EscKeepsTheValues) {
  minFree = 64;
  rescue = 32;
  Run("1\t1\x1b");
  EXPECT_EQ(minFree, 64);
  EXPECT_EQ(rescue, 32);
}

TEST_F(BufferDialogTest, OtherKeysAreIgnored) {
  // Letters, Backspace and extended keys (scan code 0x31 is "1") change nothing.
  keys.Type("a\b-").Push({0x131, 0x148});
  Run("5\r");
  EXPECT_EQ(minFree, 5);
  EXPECT_EQ(rescue, 0);
}

}  // namespace
