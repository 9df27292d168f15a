// --dump of journals against --dump of the same events saved as a capture file, and
// --export of a capture file as a journal.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "capture/ring.h"
#include "capture/uart.h"
#include "files/capfile.h"
#include "files/dump.h"
#include "files/files_fixture.h"
#include "files/journal_export.h"
#include "pcapng/journal_fixture.h"
#include "platform/hw.h"
#include "platform/sim/sim_machine.h"

namespace {

class JournalDumpTest : public FilesTest {
 protected:
  struct Run {
    int code;
    std::string out, err;
  };
  static Run Dump(const std::vector<std::string>& paths, int timeBase) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = LstDumpFilesMain(paths, timeBase);
    std::string out = testing::internal::GetCapturedStdout();
    return {code, out, testing::internal::GetCapturedStderr()};
  }
  static Run Export(const std::string& from, const std::string& to) {
    testing::internal::CaptureStderr();
    int code = JnlExportMain(from.c_str(), to.c_str(), TestSession());
    return {code, "", testing::internal::GetCapturedStderr()};
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    Write(path, std::string(bytes.begin(), bytes.end()));
  }

  // Random line events on the simulated PC: the store gets what the receive handler makes
  // of them, the steps are all of them (and a mark now and then), for the journal.
  std::vector<TestStep> Record(uint32_t seed, size_t n) {
    SimMachine sim;
    sim.logWrites = false;
    CapRingInit();
    HwInstall(&sim);
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    capStore.count = 0;
    std::vector<TestStep> steps;
    for (const TestStep& s : TestRandomSteps(seed, n)) {
      if (s.kind == TestStep::Event) {
        sim.DeliverAt(s.event.ns, s.event.com, s.event.event, s.event.byte);
        while (!CapRingIsEmpty()) {
          uint8_t data;
          uint16_t flags, timer;
          CapRingPeek(&data, &flags, &timer);
          CapRingAdvance();
          Add(data, flags, timer);
        }
      }
      steps.push_back(s);
    }
    HwInstall(nullptr);
    return steps;
  }

  static std::string WithoutMarks(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
      if (line.empty() || line[0] != '#') out += line + "\n";
    return out;
  }
};

TEST_F(JournalDumpTest, AJournalDumpsAsTheCaptureFileOfTheSameEvents) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::vector<TestStep> steps = Record(seed, 3000);
    ASSERT_EQ(CapFileWrite(Path("same").c_str()), 0);
    WriteFile(Path("same.pcapng"), TestJournal(steps));
    for (int timeBase = 0; timeBase <= 4; ++timeBase) {
      Run capture = Dump({Path("same.KMR")}, timeBase);
      Run journal = Dump({Path("same.pcapng")}, timeBase);
      ASSERT_EQ(capture.code, 0);
      ASSERT_EQ(journal.code, 0) << journal.err;
      ASSERT_GT(capture.out.size(), 1000u);
      ASSERT_EQ(WithoutMarks(journal.out), capture.out) << "seed " << seed;
    }
  }
}

TEST_F(JournalDumpTest, RotatedFilesOfADirectoryAreOneRecording) {
  std::vector<TestStep> steps = Record(9, 4000);
  ASSERT_EQ(CapFileWrite(Path("whole").c_str()), 0);
  std::filesystem::create_directory(Path("rec"));
  // Three files as the writer rotates them, named so that they sort by time; beside them
  // the file being written and another file, neither of which is read.
  JnlFramer f(TestSession());
  f.BeginSection(0);
  int file = 0;
  auto rotate = [&](uint64_t ns) {
    f.EndSection(ns);
    auto out = f.Output();
    char name[64];
    std::snprintf(name, sizeof name, "rec/run_%05d_20240101000%03d.pcapng", file + 1, file);
    WriteFile(Path(name), {out.begin(), out.end()});
    f.Consume(out.size());
    ++file;
    f.BeginSection(ns);
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    TestFeed(f, steps[i]);
    if (i == 1000 || i == 2500) rotate(TestStepNs(steps[i]));
  }
  rotate(TestStepNs(steps.back()));
  WriteFile(Path("rec/run_00004_20240101000004.pcapng.part"), {1, 2, 3});
  Write(Path("rec/notes.txt"), "x");
  ASSERT_EQ(symlink("nowhere", Path("rec/gone.pcapng").c_str()), 0);
  Run capture = Dump({Path("whole.KMR")}, 1);
  Run journal = Dump({Path("rec")}, 1);
  EXPECT_EQ(journal.code, 0) << journal.err;
  EXPECT_EQ(WithoutMarks(journal.out), capture.out);
}

TEST_F(JournalDumpTest, MarksAreLinesOfTheirOwnAtTheirTime) {
  std::vector<TestStep> steps;
  auto byte = [&](int com, uint64_t ns, uint8_t b) {
    steps.push_back({TestStep::Event, {com, ns, LineEvent::Data, b}, {}, 0});
  };
  auto mark = [&](JnlMark m) { steps.push_back({TestStep::Mark, {}, m, 0}); };
  byte(1, 1000000000, 0x41);
  JnlMark trigger;
  trigger.kind = JnlMarkKind::TriggerStart;
  trigger.ns = 1500000000;
  mark(trigger);
  byte(2, 2000000000, 0x0D);
  JnlMark lost;
  lost.kind = JnlMarkKind::EventsLost;
  lost.com = 2;
  lost.ns = 12000000000;
  lost.loss = JnlLoss::DeviceOverrun;
  lost.count = 3;
  mark(lost);
  JnlMark note;  // the user's text as given: UTF-8, and controls that are named
  note.kind = JnlMarkKind::Note;
  note.ns = 13000000000;
  note.text =
      "Ventil \xC3\xB6"
      "ffnet\t\x1B[2J\nlost";
  mark(note);
  WriteFile(Path("marks.pcapng"), TestJournal(steps));
  Run r = Dump({Path("marks.pcapng")}, 3);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "0\t0.00\t0\t1\t41\t1 s\n"
            "#\t0.49\t-\ttrigger start\n"
            "1\t0.99\t0\t2\t<CR >\t1 s\n"
            "#\t10.99\t2\t3 events lost: overrun in the device\n"
            "#\t11.98\t-\tnote: Ventil \xC3\xB6"
            "ffnet<HT ><ESC>[2J<LF >lost\n");
}

// The main loop finds a trigger's match a little after the event came: its mark reaches
// the journal after later packets went out, and is dumped where the file has it, at its own
// time, not a silence of 15 minutes after the last event.
TEST_F(JournalDumpTest, AMarkFiledAfterLaterEventsKeepsItsOwnTime) {
  JnlFramer f(TestSession());
  f.BeginSection(0);
  f.Add(1, 1000000000, LineEvent::Data, 0x41);
  f.Add(2, 2000000000, LineEvent::Data, 0x42);
  f.Flush();
  JnlMark trigger;
  trigger.kind = JnlMarkKind::TriggerStart;
  trigger.com = 1;
  trigger.ns = 1500000000;
  f.AddMark(trigger);
  f.Add(1, 3000000000, LineEvent::Data, 0x43);
  f.EndSection(3000000000);
  WriteFile(Path("late.pcapng"), {f.Output().begin(), f.Output().end()});
  Run r = Dump({Path("late.pcapng")}, 3);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "0\t0.00\t0\t1\t41\t1 s\n"
            "1\t0.99\t0\t2\t42\t1 s\n"
            "#\t0.49\t1\ttrigger start\n"
            "2\t1.98\t0\t1\t43\t1 s\n");
}

// What the reader passes over is told at the end of the recording, a line per kind with
// the file where it was first met and the count over all files; the events are all there.
TEST_F(JournalDumpTest, WhatIsPassedOverIsToldOncePerKindAtTheRecordingsEnd) {
  std::vector<TestStep> steps = Record(8, 600);
  ASSERT_EQ(CapFileWrite(Path("same").c_str()), 0);
  std::vector<uint8_t> journal = TestJournal(steps);
  // Blocks the reader does not know, after the interfaces.
  auto with = [&](std::vector<uint32_t> types) {
    std::vector<uint8_t> f = journal;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at += TestLe32(&f[at + 4]);
    for (uint32_t type : types) {
      std::vector<uint8_t> block;
      JnlBlockBuilder b(&block);
      b.Begin(type);
      b.End();
      f.insert(f.begin() + static_cast<long>(at), block.begin(), block.end());
    }
    return f;
  };
  std::filesystem::create_directory(Path("rec"));
  const std::string a = Path("rec/a.pcapng"), b = Path("rec/b.pcapng");
  WriteFile(a, with({0x12345678, 4, 0x12345678}));
  WriteFile(b, with({0x12345678}));
  WriteFile(Path("clean.pcapng"), journal);
  // "#", the absolute seconds of the recording's last event, "-", what, where, how often.
  auto told = [](const std::string& out, const std::string& what, const std::string& where, int n) {
    std::string events = WithoutMarks(out);
    std::string last = events.substr(events.rfind('\n', events.size() - 2) + 1);
    size_t tab = last.find('\t');
    return "#\t" + last.substr(tab + 1, last.find('\t', tab + 1) - tab - 1) + "\t-\tskipped " +
           what + " (" + where + "): " + std::to_string(n) + "\n";
  };
  Run clean = Dump({Path("clean.pcapng")}, 1);
  Run capture = Dump({Path("same.KMR")}, 1);
  ASSERT_EQ(WithoutMarks(clean.out), capture.out);
  // Three recordings: the lines of each journal's come at its end.
  Run r = Dump({a, Path("same.KMR"), b}, 1);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, clean.out + told(clean.out, "block of type 0x12345678", "in " + a, 2) +
                       told(clean.out, "name resolution block", "in " + a, 1) + capture.out +
                       clean.out + told(clean.out, "block of type 0x12345678", "in " + b, 1));
  // A directory's files are one recording: one line per kind, the count over both.
  Run dir = Dump({Path("rec")}, 1);
  EXPECT_EQ(dir.code, 0) << dir.err;
  std::string end = told(dir.out, "block of type 0x12345678", "first in " + a, 3) +
                    told(dir.out, "name resolution block", "in " + a, 1);
  ASSERT_GT(dir.out.size(), end.size());
  EXPECT_EQ(dir.out.substr(dir.out.size() - end.size()), end);
}

TEST_F(JournalDumpTest, CaptureFilesInAListStartAfreshAndBadFilesAreTold) {
  Add(0x41, 0, 500);
  Add(0x42, 3, 400);
  ASSERT_EQ(CapFileWrite(Path("a").c_str()), 0);
  std::vector<uint8_t> journal = TestJournal(TestRandomSteps(3, 200));
  WriteFile(Path("cut.pcapng"), std::vector<uint8_t>(journal.begin(), journal.end() - 30));
  std::filesystem::create_directory(Path("empty"));
  Run r = Dump(
      {Path("a.KMR"), Path("missing.pcapng"), Path("a.KMR"), Path("cut.pcapng"), Path("empty")}, 1);
  EXPECT_EQ(r.code, 1);
  const std::string a = "0\t0.00\t0\t1\t41\t1 ms\n1\t0.16\t165\t1\t42\t1 ms\n";
  EXPECT_EQ(r.out.rfind(a + a, 0), 0u) << r.out.substr(0, 200);
  // What the cut journal holds up to its last whole block is there.
  EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 50);
  std::vector<std::string> told = {"ke-mir: cannot read " + Path("missing.pcapng"),
                                   "ke-mir: " + Path("cut.pcapng") + ": cut short: block",
                                   "ke-mir: " + Path("empty") + " holds no journal files"};
  for (const std::string& t : told) EXPECT_NE(r.err.find(t), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

TEST_F(JournalDumpTest, ExportedCaptureDumpsAsTheCaptureFile) {
  // Words the handler made, and any words at all but the timer word 0 it never makes.
  std::vector<TestStep> steps = Record(5, 3000);
  ASSERT_EQ(CapFileWrite(Path("made").c_str()), 0);
  Fill(20000, 77);
  for (int32_t i = 0; i < capStore.count; ++i)
    if (capStore.timer[i] == 0) capStore.timer[i] = 1;
  ASSERT_EQ(CapFileWrite(Path("random").c_str()), 0);
  for (const char* name : {"made", "random"}) {
    std::string kmr = Path(std::string(name) + ".KMR");
    std::string out = Path(std::string(name) + ".pcapng");
    Run e = Export(kmr, out);
    ASSERT_EQ(e.code, 0) << e.err;
    for (int timeBase : {0, 1, 3}) {
      Run capture = Dump({kmr}, timeBase);
      Run journal = Dump({out}, timeBase);
      ASSERT_EQ(journal.code, 0) << journal.err;
      EXPECT_EQ(journal.out, capture.out) << name;
    }
  }
  // The last event lies at the capture file's time of saving.
  std::string made = Read(Path("made.pcapng"));
  TestRead r = TestReadAll(std::vector<uint8_t>(made.begin(), made.end()));
  ASSERT_FALSE(r.items.empty());
  struct stat st;
  ASSERT_EQ(stat(Path("made.KMR").c_str(), &st), 0);
  EXPECT_EQ(r.items.back().epochNs + r.items.back().event.ns,
            static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                static_cast<uint64_t>(st.st_mtim.tv_nsec));
}

TEST_F(JournalDumpTest, ExportNeverOverwritesAndLeavesNothingBehindOnFailure) {
  Add(0x41, 0, 500);
  ASSERT_EQ(CapFileWrite(Path("m").c_str()), 0);
  Write(Path("taken.pcapng"), "keep");
  ASSERT_EQ(symlink("nowhere", Path("link.pcapng").c_str()), 0);
  for (const char* name : {"taken.pcapng", "link.pcapng"}) {
    Run r = Export(Path("m.KMR"), Path(name));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ke-mir: " + Path(name) + " exists; it is not overwritten\n");
  }
  EXPECT_EQ(Read(Path("taken.pcapng")), "keep");
  Run missing = Export(Path("none.KMR"), Path("none.pcapng"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read " + Path("none.KMR")), std::string::npos);
  AsUnprivileged([&] {
    chmod(dir.c_str(), 0555);
    Run r = Export(Path("m.KMR"), Path("new.pcapng"));
    chmod(dir.c_str(), 0755);
    return r.code == 1 && r.err.find("cannot write " + Path("new.pcapng")) != std::string::npos;
  });
  WithFileSizeLimit(300, [&] {
    Run r = Export(Path("m.KMR"), Path("big.pcapng"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  });
  EXPECT_EQ(DirNames(), (std::vector<std::string>{"link.pcapng", "m.KMR", "taken.pcapng"}));
}

}  // namespace
