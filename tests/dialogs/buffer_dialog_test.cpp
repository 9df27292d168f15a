#include "dialogs/buffer_dialog.h"

#include <gtest/gtest.h>

#include "dialogs/dialogs_fixture.h"
#include "dialogs/error_box.h"

namespace {

// Fields at interior (2, 2) and (2, 7) of the window at column 13, row 4.
std::string First() { return VioZeileText(7, 16, 3); }
std::string Second() { return VioZeileText(12, 16, 3); }

class BufferDialogTest : public ConsoleDialogTest {
 protected:
  int16_t minFree = 0;
  int16_t rescue = 0;
  std::vector<std::string> boxes;  // messages shown, in order

  void Run() {
    keys.OnKey([this](int) {
      if (BoxOpen()) boxes.push_back(BoxLine().substr(0, BoxLine().find_last_not_of(' ') + 1));
    });
    DlgBufferParams(&minFree, &rescue);
  }
};

TEST_F(BufferDialogTest, ShowsBothValuesInInputCells) {
  minFree = 20;
  rescue = 5;
  keys.Keys({27});
  std::string text[2], question;
  uint8_t attrs[2] = {};
  keys.OnKey([&](int) {
    text[0] = First();
    text[1] = Second();
    attrs[0] = VioZelle(18, 7).attr;
    attrs[1] = VioZelle(16, 12).attr;
    question = VioZeileText(5, 16, 34) + "|" + VioZeileText(7, 21, 2);
  });
  DlgBufferParams(&minFree, &rescue);
  EXPECT_EQ(text[0], "20 ");
  EXPECT_EQ(text[1], "5  ");
  EXPECT_EQ(attrs[0], ClrInput);
  EXPECT_EQ(attrs[1], ClrInput);
  EXPECT_EQ(question, "Ab wieviel minimalem Speicher soll|KB");
}

TEST_F(BufferDialogTest, FittingValuesAreTaken) {
  keys.Type("100\t20\r");
  Run();
  EXPECT_EQ(minFree, 100);
  EXPECT_EQ(rescue, 20);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(BufferDialogTest, ValuesThatDoNotFitAreRefusedWithEachMessage) {
  struct Case {
    const char* keys;
    std::vector<std::string> messages;
  } cases[] = {
      {"100\t30\r", {"Restbuffer und minimaler Speicher ueberschneiden sich"}},
      {"200\t0\r",
       {"minimaler Speicher ist zu gross",
        "Restbuffer und minimaler Speicher ueberschneiden sich"}},
      {"999\t999\r",
       {"minimaler Speicher ist zu gross", "Restbuffer ist zu gross",
        "Restbuffer und minimaler Speicher ueberschneiden sich"}},
  };
  for (const Case& c : cases) {
    boxes.clear();
    minFree = 7;
    rescue = 3;
    keys.Type(c.keys);
    for (size_t i = 0; i < c.messages.size(); ++i) keys.Keys({' '});  // close each box
    keys.Keys({27});
    Run();
    EXPECT_EQ(boxes, c.messages) << c.keys;
    EXPECT_EQ(minFree, 7) << "refused values leave the settings";
    EXPECT_EQ(rescue, 3);
    EXPECT_EQ(keys.Left(), 0u);
  }
}

TEST_F(BufferDialogTest, RefusedValuesCanBeCorrected) {
  keys.Type("200\t0\r  ");  // two boxes, two keys
  keys.Type("\t050\r");
  Run();
  EXPECT_EQ(minFree, 50);
  EXPECT_EQ(rescue, 0);
}

TEST_F(BufferDialogTest, DigitsOverwriteFromTheLeftAndScrollFromTheFourth) {
  rescue = 20;
  std::vector<std::string> shown;
  keys.Type("1234\t5");
  keys.Keys({27});
  keys.OnKey([&](int) { shown.push_back(First() + "|" + Second()); });
  DlgBufferParams(&minFree, &rescue);
  EXPECT_EQ(shown, (std::vector<std::string>{"0  |20 ", "1  |20 ", "12 |20 ", "123|20 ",
                                             "234|20 ", "234|20 ", "234|50 "}));
}

TEST_F(BufferDialogTest, TabKeepsEachFieldsPosition) {
  keys.Type("1\t9\t2\t8\r");
  Run();
  EXPECT_EQ(minFree, 12);
  EXPECT_EQ(rescue, 98);
  // 12 + 98 is not above 128: taken.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(BufferDialogTest, EscKeepsTheValues) {
  minFree = 64;
  rescue = 32;
  keys.Type("1\t1");
  keys.Keys({27});
  Run();
  EXPECT_EQ(minFree, 64);
  EXPECT_EQ(rescue, 32);
}

TEST_F(BufferDialogTest, OtherKeysAreIgnored) {
  // Letters, Backspace and extended keys (scan code 0x31 is "1") change nothing.
  keys.Type("a\b-");
  keys.Keys({0x131, 0x148});
  keys.Type("5\r");
  Run();
  EXPECT_EQ(minFree, 5);
  EXPECT_EQ(rescue, 0);
}

}  // namespace
