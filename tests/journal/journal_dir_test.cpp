// The journal's directory: new names only, no symbolic link followed, only our own files
// removed; the files a killed run left cut back to their last whole block and renamed.
#include "platform/linux/journal/journal_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/journal_file.h"
#include "pcapng/journal_fixture.h"
#include "writer_fixture.h"

namespace {

class DirTest : public ::testing::Test {
 protected:
  std::string path;
  JnlDir dir;
  void SetUp() override {
    path = TestTempDir("kemir_dir");
    ASSERT_EQ(dir.Open(path), 0);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(path + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  uintmax_t Size(const std::string& name) { return std::filesystem::file_size(path + "/" + name); }
  bool Exists(const std::string& name) {
    return std::filesystem::exists(std::filesystem::symlink_status(path + "/" + name));
  }
};

TEST_F(DirTest, ItIsMadeWhenMissingAndNothingElseIsTaken) {
  JnlDir made;
  EXPECT_EQ(made.Open(path + "/new"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path + "/new"));
  Put("plain", {1});
  JnlDir notOne;
  EXPECT_EQ(notOne.Open(path + "/plain"), ENOTDIR);
  if (geteuid() != 0) {  // root may write anywhere
    std::filesystem::create_directory(path + "/locked");
    std::filesystem::permissions(
        path + "/locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    JnlDir locked;
    EXPECT_EQ(locked.Open(path + "/locked"), EACCES);
  }
}

TEST_F(DirTest, NewFilesNeverTakeAnExistingNameNorFollowALink) {
  Put("taken", {1, 2, 3});
  std::filesystem::create_symlink(path + "/elsewhere", path + "/link");
  EXPECT_EQ(dir.Create("taken"), -EEXIST);
  EXPECT_EQ(dir.Create("link"), -EEXIST);
  EXPECT_FALSE(Exists("elsewhere"));
  EXPECT_EQ(Size("taken"), 3u);
  Put("a", {1});
  Put("b", {2});
  EXPECT_EQ(dir.Rename("a", "b"), EEXIST);
  EXPECT_EQ(Size("b"), 1u);
  EXPECT_EQ(dir.Rename("a", "c"), 0);
  EXPECT_FALSE(Exists("a"));
  EXPECT_EQ(dir.Remove("link"), EPERM);  // not a regular file
  EXPECT_TRUE(Exists("link"));
  EXPECT_EQ(dir.Remove("c"), 0);
}

TEST_F(DirTest, FilesOfAKilledRunAreCutBackToTheirLastWholeBlock) {
  const std::vector<uint8_t> journal = TestJournal(TestRandomSteps(3, 500));
  std::vector<uint8_t> cut(journal.begin(), journal.end() - 7);
  std::vector<uint8_t> zeros = journal;
  zeros.resize(journal.size() + 4096, 0);  // what a power loss can leave
  const std::string n1 = "ke-mir_00001_20240101000000.pcapng",
                    n2 = "ke-mir_00002_20240101000100.pcapng",
                    n3 = "ke-mir_00003_20240101000200.pcapng",
                    n4 = "ke-mir_00004_20240101000300.pcapng",
                    n5 = "ke-mir_00005_20240101000400.pcapng",
                    n6 = "ke-mir_00006_20240101000500.pcapng";
  Put(n1 + ".part", journal);
  Put(n2 + ".part", cut);
  Put(n3 + ".part", zeros);
  Put(n4 + ".part", {});
  Put(n5 + ".part", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l'});
  Put(n6, {9});  // the complete name is taken: the part keeps its own
  Put(n6 + ".part", journal);
  Put("notes.part", {1});
  std::vector<JnlRepaired> done = JnlRepairParts(dir);
  ASSERT_EQ(done.size(), 6u);
  EXPECT_EQ(done[0].to, n1);
  EXPECT_EQ(done[0].kept, journal.size());
  EXPECT_EQ(done[1].to, n2);
  EXPECT_LT(done[1].kept, cut.size());
  EXPECT_EQ(done[2].to, n3);
  EXPECT_EQ(done[2].kept, journal.size());
  EXPECT_EQ(done[3].to, "");  // empty: removed
  EXPECT_FALSE(Exists(n4 + ".part"));
  EXPECT_EQ(done[4].to, "");  // no whole block: left as it is
  EXPECT_EQ(Size(n5 + ".part"), 13u);
  EXPECT_EQ(done[5].error, EEXIST);
  EXPECT_TRUE(Exists(n6 + ".part"));
  EXPECT_TRUE(Exists("notes.part"));
  for (const std::string& n : {n1, n2, n3}) {
    EXPECT_FALSE(Exists(n + ".part")) << n;
    JnlFileResult r = JnlReadFile((path + "/" + n).c_str(), [](const JnlItem&) { return true; });
    EXPECT_EQ(r.problem, "") << n;
  }
  EXPECT_EQ(Size(n2), done[1].kept);
}

TEST_F(DirTest, ALinkNamedLikeAPartIsNotFollowed) {
  Put("target", {1, 2, 3});
  std::filesystem::create_symlink(path + "/target",
                                  path + "/ke-mir_00001_20240101000000.pcapng.part");
  std::vector<JnlRepaired> done = JnlRepairParts(dir);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, EPERM);
  EXPECT_EQ(Size("target"), 3u);
}

}  // namespace
