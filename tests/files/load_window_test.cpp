#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "dialogs/error_box.h"
#include "files/capfile.h"
#include "files/files_fixture.h"
#include "platform/cp437.h"
#include "platform/kit/kbd_script.h"

namespace {

// The load window's interior starts at screen column 16, row 6; its input field is at
// interior column 2, row 3.
constexpr int kFieldCol = 18;
constexpr int kFieldRow = 9;

class LoadWindowTest : public FilesTest {
 protected:
  std::string oldCwd;
  KbdScript keys;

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
  // What the field shows at this point of the script.
  std::string field;
  void LookAtField() {
    keys.Then([this] { field = Field(); });
  }
};

TEST_F(LoadWindowTest, TypedNameGetsTheCaptureExtension) {
  Fill(3);
  ASSERT_EQ(CapFileWrite("mess.KMR"), 0);
  Fill(50, 9);
  keys.Type("mess.txt");
  LookAtField();
  keys.Push(13);
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_EQ(capStore.count, 3);
  EXPECT_EQ(field.substr(0, 9), "mess.txt ");
  EXPECT_EQ(keys.remaining(), 0);
  EXPECT_FALSE(keys.overrun());
}

TEST_F(LoadWindowTest, WindowShowsTitleLabelAndFieldAndRestoresTheScreen) {
  VioTextAttr(0, 9, std::string(80, 'x').c_str(), 0x1E);
  std::vector<VioCell> before = vioScreen.cells;
  std::string title, label;
  uint8_t fieldAttr = 0;
  keys.Then([&] {
    title = VioZeileText(5, 15, 50);
    label = VioZeileText(7, kFieldCol, 11);
    fieldAttr = VioZelle(kFieldCol + 40, kFieldRow).attr;
  });
  keys.Push(27);
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_NE(title.find(" Datei Laden "), std::string::npos) << title;
  EXPECT_EQ(label, "Dateiname :");
  EXPECT_EQ(fieldAttr, ClrInput);
  EXPECT_TRUE(vioScreen.cells == before);
}

TEST_F(LoadWindowTest, NameStopsAtFortyCharacters) {
  keys.Type((std::string(41, 'a') + "b").c_str());
  LookAtField();
  keys.Push(27);
  CapFileLoad();
  EXPECT_EQ(field, std::string(40, 'a') + " ");
}

TEST_F(LoadWindowTest, OnlyNameCharactersCanBeTyped) {
  // Blanks, wildcards and national letters are refused; an extended key (cursor left,
  // scan code 0x4B = "K") types nothing.
  keys.Type("a* ?").Push({0x84, 0x14B}).Type("Z9:\\./-_");
  LookAtField();
  keys.Push(27);
  CapFileLoad();
  EXPECT_EQ(field.substr(0, 11), "aZ9:\\./-_  ");
}

TEST_F(LoadWindowTest, BackspaceRemovesTheLastCharacterAndNothingWhenEmpty) {
  std::vector<std::vector<VioCell>> screens;
  auto look = [&] { screens.push_back(vioScreen.cells); };
  keys.Then(look).Push(8).Then(look).Type("ab").Push({8, 8, 8}).Then(look).Type("c").Push(27);
  CapFileLoad();
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_TRUE(screens[1] == screens[0]) << "Backspace on an empty name changes nothing";
  EXPECT_TRUE(screens[2] == screens[0]) << "a name typed and removed leaves the empty field";
}

TEST_F(LoadWindowTest, CursorStandsBehindTheName) {
  int col = -1, row = -1;
  keys.Type("abc").Then([&] {
    int shape;
    VioCursorLesen(&col, &row, &shape);
  });
  keys.Push(27);
  CapFileLoad();
  EXPECT_EQ(col, kFieldCol + 3);
  EXPECT_EQ(row, kFieldRow);
}

TEST_F(LoadWindowTest, EscAndUnopenableFilesKeepTheStore) {
  Fill(20);
  Snapshot before = Store();
  keys.Type("abc").Push(27);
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
  std::string box;
  keys.Type("cut\r").Then([&] { box = VioZeileText(20, 8, 66); }).Push(' ');
  EXPECT_EQ(CapFileLoad(), 0);
  EXPECT_EQ(capStore.count, 6);
  EXPECT_EQ(box.substr(0, std::strlen(DlgErrorText(ErrFileShort))), DlgErrorText(ErrFileShort));
  EXPECT_EQ(keys.remaining(), 0);
  EXPECT_FALSE(keys.overrun());
}

}  // namespace
