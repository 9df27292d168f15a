#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "dialogs/error_box.h"
#include "files/capfile.h"
#include "files/files_fixture.h"
#include "files/key_script.h"
#include "platform/cp437.h"

namespace {

// The load window's interior starts at screen column 16, row 6; its input field is at
// interior column 2, row 3.
constexpr int kFieldCol = 18;
constexpr int kFieldRow = 9;

class LoadWindowTest : public FilesTest {
 protected:
  std::string oldCwd;
  KeyScript keys;

  void SetUp() override {
    FilesTest::SetUp();
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd);
    FilesTest::TearDown();
  }
  static std::string Field() { return VioZeileText(kFieldRow, kFieldCol, 41); }
  // The field as it was shown before each key was taken.
  std::vector<std::string> fieldBeforeKey;
  void RecordField() {
    keys.OnKey([this](int) { fieldBeforeKey.push_back(Field()); });
  }
};

TEST_F(LoadWindowTest, TypedNameGetsTheCaptureExtension) {
  Fill(3);
  ASSERT_EQ(CapFileWrite("mess.KMR"), 0);
  Fill(50, 9);
  keys.Type("mess.txt\r");
  RecordField();
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_EQ(capStore.count, 3);
  EXPECT_EQ(fieldBeforeKey.back().substr(0, 9), "mess.txt ");
  EXPECT_EQ(keys.Left(), 0u);
}

TEST_F(LoadWindowTest, WindowShowsTitleLabelAndFieldAndRestoresTheScreen) {
  VioTextAttr(0, 9, std::string(80, 'x').c_str(), 0x1E);
  std::vector<VioCell> before = vioScreen.cells;
  keys.Keys({27});
  std::string title, label;
  uint8_t fieldAttr = 0;
  keys.OnKey([&](int) {
    title = VioZeileText(5, 15, 50);
    label = VioZeileText(7, kFieldCol, 11);
    fieldAttr = VioZelle(kFieldCol + 40, kFieldRow).attr;
  });
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_NE(title.find(" Datei Laden "), std::string::npos) << title;
  EXPECT_EQ(label, "Dateiname :");
  EXPECT_EQ(fieldAttr, ClrInput);
  EXPECT_TRUE(vioScreen.cells == before);
}

TEST_F(LoadWindowTest, NameStopsAtFortyCharacters) {
  keys.Type(std::string(41, 'a') + "b");
  keys.Keys({27});
  RecordField();
  CapFileLoad();
  EXPECT_EQ(fieldBeforeKey.back(), std::string(40, 'a') + " ");
}

TEST_F(LoadWindowTest, OnlyNameCharactersCanBeTyped) {
  // Blanks, wildcards and national letters are refused; an extended key (cursor left,
  // scan code 0x4B = "K") types nothing.
  keys.Type("a* ?");
  keys.Keys({0x84, 0x14B});
  keys.Type("Z9:\\./-_");
  keys.Keys({27});
  RecordField();
  CapFileLoad();
  EXPECT_EQ(fieldBeforeKey.back().substr(0, 11), "aZ9:\\./-_  ");
}

TEST_F(LoadWindowTest, BackspaceRemovesTheLastCharacterAndNothingWhenEmpty) {
  keys.Keys({8});
  keys.Type("ab");
  keys.Keys({8, 8, 8});
  keys.Type("c");
  keys.Keys({27});
  std::vector<std::vector<VioCell>> screens;
  keys.OnKey([&](int) { screens.push_back(vioScreen.cells); });
  CapFileLoad();
  ASSERT_EQ(screens.size(), 8u);
  EXPECT_TRUE(screens[1] == screens[0]) << "Backspace on an empty name changes nothing";
  EXPECT_TRUE(screens[6] == screens[0]) << "a name typed and removed leaves the empty field";
}

TEST_F(LoadWindowTest, CursorStandsBehindTheName) {
  keys.Type("abc");
  keys.Keys({27});
  int col = -1, row = -1;
  keys.OnKey([&](int taken) {
    if (taken == 3) {
      int shape;
      VioCursorLesen(&col, &row, &shape);
    }
  });
  CapFileLoad();
  EXPECT_EQ(col, kFieldCol + 3);
  EXPECT_EQ(row, kFieldRow);
}

TEST_F(LoadWindowTest, EscAndUnopenableFilesKeepTheStore) {
  Fill(20);
  Snapshot before = Store();
  keys.Type("abc");
  keys.Keys({27});
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_EQ(Store(), before);

  keys.Type("missing\r");
  EXPECT_EQ(CapFileLoad(), ErrFileOpen);
  EXPECT_EQ(Store(), before);

  Write("empty.KMR", "");
  keys.Type("empty\r");
  EXPECT_EQ(CapFileLoad(), ErrFileNoData);
  EXPECT_EQ(Store(), before);
}

// A file cut short loads its whole records, and the user is told before the load returns.
TEST_F(LoadWindowTest, TruncatedFileIsLoadedAndReported) {
  Fill(10);
  ASSERT_EQ(CapFileWrite("cut"), 0);
  std::filesystem::resize_file("cut.KMR", 4 + 5 * 6 + 2);
  keys.Type("cut\r");
  keys.Keys({' '});
  std::string box;
  keys.OnKey([&](int taken) {
    if (taken == 4) box = VioZeileText(20, 8, 66);
  });
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_EQ(capStore.count, 6);
  EXPECT_EQ(box.substr(0, std::strlen(DlgErrorText(ErrFileShort))), DlgErrorText(ErrFileShort));
  EXPECT_EQ(keys.Left(), 0u);
}

}  // namespace
