// Saves that cannot be completed: every failure is reported, the store stays as it was,
// the previous capture file survives and the failing file gets no partial data.
#include <gtest/gtest.h>

#include "dialogs/error_box.h"
#include "files/capfile.h"
#include "files/files_fixture.h"
#include "files/listing.h"
#include "platform/cp437.h"
#include "platform/kit/kbd_script.h"

namespace {

using SaveFailureTest = FilesTest;

TEST_F(SaveFailureTest, MissingDirectory) {
  Fill(50);
  Snapshot before = Store();
  LstSaveResult r = LstSaveTo(Path("none/m.txt").c_str());
  EXPECT_EQ(r.captureError, ErrFileOpen);
  EXPECT_EQ(r.listingError, ErrFileOpen);
  EXPECT_EQ(Store(), before);
  EXPECT_TRUE(DirNames().empty());
}

TEST_F(SaveFailureTest, ReadOnlyDirectoryKeepsTheOldFiles) {
  std::filesystem::create_directory(Path("ro"));
  Fill(3, 8);
  ASSERT_EQ(CapFileWrite(Path("ro/m.txt").c_str()), 0);
  Write(Path("ro/m.txt"), "old listing\r\n");
  std::string oldCapture = Read(Path("ro/m.KMR"));
  chmod(Path("ro").c_str(), 0555);
  Fill(50);
  Snapshot before = Store();
  AsUnprivileged([&] {
    LstSaveResult r = LstSaveTo(Path("ro/m.txt").c_str());
    return r.captureError == ErrFileOpen && r.listingError == ErrFileOpen && Store() == before;
  });
  EXPECT_EQ(Read(Path("ro/m.KMR")), oldCapture);
  EXPECT_EQ(Read(Path("ro/m.txt")), "old listing\r\n");
  chmod(Path("ro").c_str(), 0755);
  EXPECT_EQ(std::filesystem::directory_entry(Path("ro")).exists(), true);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("ro")), {}), 2)
      << "no temporary file left";
}

TEST_F(SaveFailureTest, FullDevice) {
  Fill(50);
  Snapshot before = Store();
  std::filesystem::create_symlink("/dev/full", Path("cap.KMR"));
  LstSaveResult r = LstSaveTo(Path("cap.txt").c_str());
  EXPECT_EQ(r.captureError, ErrFileWrite);
  EXPECT_EQ(r.listingError, 0) << "the listing's own file is fine";
  EXPECT_TRUE(std::filesystem::is_symlink(Path("cap.KMR"))) << "a device is written in place";

  std::filesystem::create_symlink("/dev/full", Path("lst.txt"));
  r = LstSaveTo(Path("lst.txt").c_str());
  EXPECT_EQ(r.captureError, 0);
  EXPECT_EQ(r.listingError, ErrFileWrite);
  EXPECT_EQ(Store(), before);
}

// A disk that fills up during the save: the old capture file and the old listing stay as
// they were.
TEST_F(SaveFailureTest, DiskFullMidwayKeepsTheOldFiles) {
  Fill(3, 8);
  ASSERT_EQ(CapFileWrite(Path("m.txt").c_str()), 0);
  Write(Path("m.txt"), "old listing\r\n");
  std::string oldCapture = Read(Path("m.KMR"));
  Fill(2000);
  Snapshot before = Store();
  LstSaveResult r;
  WithFileSizeLimit(6000, [&] { r = LstSaveTo(Path("m.txt").c_str()); });
  EXPECT_EQ(r.captureError, ErrFileWrite);
  EXPECT_EQ(r.listingError, ErrFileWrite);
  EXPECT_EQ(Read(Path("m.KMR")), oldCapture);
  EXPECT_EQ(Read(Path("m.txt")), "old listing\r\n");
  EXPECT_EQ(DirNames(), (std::vector<std::string>{"m.KMR", "m.txt"}));
  EXPECT_EQ(Store(), before);
}

TEST_F(SaveFailureTest, FailureIsShownInTheErrorBoxOnce) {
  Fill(5);
  KbdScript keys;
  std::vector<std::string> shown;
  auto look = [&] { shown.push_back(VioZeileText(20, 8, 24)); };
  keys.Then(look).Push(' ').Then(look).Push(' ');
  LstSave(Path("none/m.txt").c_str());
  EXPECT_EQ(shown, std::vector<std::string>{"Fehler beim Datei öffnen"_cp});
  EXPECT_EQ(keys.remaining(), 1);
}

}  // namespace
