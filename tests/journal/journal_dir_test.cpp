// The journal's directory: held by one recorder, new names only, no symbolic link followed,
// only our own files removed and only while nobody writes them; the files a killed run left
// cut back to their whole blocks and renamed; a failed rename told as it is.
#include "platform/linux/journal/journal_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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

TEST_F(DirTest, ADirectoryIsHeldByOneRecorderAndALockLeftBehindIsTakenOver) {
  JnlDir second;
  EXPECT_EQ(second.Open(path), EBUSY);
  EXPECT_EQ(second.Holder(), getpid());
  dir.Release();
  EXPECT_FALSE(std::filesystem::exists(path + "/" + JNL_LOCK_NAME));  // removed while held
  // A killed holder's lock file stays with its pid and no lock: it is taken over.
  Put(JNL_LOCK_NAME, {'9', '9', '9', '9', '9', '\n'});
  EXPECT_EQ(second.Open(path), 0);
  std::ifstream pid(path + "/" + JNL_LOCK_NAME);
  long holder = 0;
  pid >> holder;
  EXPECT_EQ(holder, getpid());
}

// A file another recorder writes holds its lock: the repair and the ring leave it alone.
TEST_F(DirTest, RepairAndTheRingTouchOnlyFilesWhoseLockIsFree) {
  const std::vector<uint8_t> journal = TestJournal(TestRandomSteps(4, 100));
  const std::string part = "ke-mir_00001_20240101000000.pcapng.part",
                    done = "ke-mir_00002_20240101000100.pcapng";
  int writing = dir.Create(part);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(write(writing, journal.data(), journal.size() - 3),
            static_cast<ssize_t>(journal.size() - 3));
  Put(done, journal);
  int reading = open((path + "/" + done).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(reading, LOCK_SH), 0);
  std::vector<JnlRepaired> repaired = JnlRepairParts(dir);
  ASSERT_EQ(repaired.size(), 1u);
  EXPECT_EQ(repaired[0].error, EBUSY);
  EXPECT_EQ(Size(part), journal.size() - 3);  // not cut, not renamed
  EXPECT_EQ(dir.Remove(done), EBUSY);
  EXPECT_TRUE(Exists(done));
  close(writing);
  close(reading);
  repaired = JnlRepairParts(dir);  // free now
  ASSERT_EQ(repaired.size(), 1u);
  EXPECT_EQ(repaired[0].error, 0);
  EXPECT_EQ(dir.Remove(done), 0);
}

// Less the umask: a recording of a line may hold what others on the machine may not read.
TEST_F(DirTest, FilesAreMade0640AndADirectory0750) {
  mode_t old = umask(022);
  JnlDir made;
  ASSERT_EQ(made.Open(path + "/new"), 0);
  int fd = made.Create("ke-mir_00001_20240101000000.pcapng.part");
  umask(old);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat d, f;
  ASSERT_EQ(stat((path + "/new").c_str(), &d), 0);
  ASSERT_EQ(stat((path + "/new/ke-mir_00001_20240101000000.pcapng.part").c_str(), &f), 0);
  EXPECT_EQ(d.st_mode & 07777, 0750u);
  EXPECT_EQ(f.st_mode & 07777, 0640u);
}

// A rename that fails says what happened: a file someone else renamed away is not said to
// keep its name, and is not counted as complete.
TEST_F(DirTest, ARenameThatFailsSaysWhatHappened) {
  const std::string part = "ke-mir_00001_20240101000000.pcapng.part",
                    final = "ke-mir_00001_20240101000000.pcapng";
  const struct {
    const char* name;
    bool renamedAway;  // else: the complete name is taken
    const char* told;
  } cases[] = {
      {"renamed by someone else", true, ": someone else has renamed it; it is not counted"},
      {"its name taken", false, ": File exists; it keeps its name"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> told;
    JnlCloser closer(dir, 0, "", true, [&](const std::string& t) { told.push_back(t); });
    int fd = dir.Create(part);
    ASSERT_GE(fd, 0) << c.name;
    if (c.renamedAway)
      std::filesystem::rename(path + "/" + part, path + "/elsewhere");
    else
      Put(final, {1});
    closer.Finish({fd, part, final, 0});
    closer.Stop(0);
    EXPECT_EQ(closer.Files(), 0u) << c.name;
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0].rfind("cannot rename " + path + "/" + part + " to " + final, 0), 0u)
        << told[0];
    EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
    EXPECT_EQ(Exists(part), !c.renamedAway) << c.name;
    for (const std::string& n : {part, final, std::string("elsewhere")})
      std::filesystem::remove(path + "/" + n);
  }
}

}  // namespace
