// The journal on the Linux machine with the real capture code: the program's order of starting
// and stopping a recording on ports a test has opened, and the files read back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/journal_file.h"
#include "linux/pty_fixture.h"
#include "platform/linux/journal/journal_recorder.h"
#include "writer_fixture.h"

class MachineJournalTest : public LinuxMachineTest {
 protected:
  std::string path;  // the journal's directory, made by the test's SetUp
  JnlRecorder recorder;

  void TearDown() override {
    LinuxMachineTest::TearDown();
    recorder.Stop();
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  // Once the ports are open: the journal prepared before the machine starts, started once the
  // UARTs have their line.
  void RecordOpenPorts(const JnlConfig& c) {
    std::string error;
    ASSERT_TRUE(recorder.Prepare(*m, c, &error)) << error;
    HwInstall(m.get());
    m->SetRing(&capRing.head, &capRing.tail, CAP_RING_SIZE);
    ASSERT_TRUE(m->Start(&error)) << error;
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    ASSERT_TRUE(recorder.Start(&error)) << error;
  }
  void StopRecording() {
    SerRemoveHandlers();
    m->Shutdown();
    HwInstall(nullptr);
    recorder.Stop();
  }
  // The journal's files in name order (not the directory's lock).
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(path))
      if (e.path().filename() != JNL_LOCK_NAME) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  // Every item of the files in order; a file that does not read cleanly fails.
  std::vector<JnlItem> Journal() const {
    std::vector<JnlItem> items;
    for (const std::string& f : Files()) {
      JnlFileResult r = JnlReadFile(f.c_str(), [&](const JnlItem& i) {
        items.push_back(i);
        return true;
      });
      EXPECT_EQ(r.problem, "") << f;
    }
    return items;
  }
  // The marks of one kind, in order.
  std::vector<JnlMark> MarksOf(JnlMarkKind kind) const {
    std::vector<JnlMark> marks;
    for (const JnlItem& i : Journal())
      if (i.isMark && i.mark.kind == kind) marks.push_back(i.mark);
    return marks;
  }
};
