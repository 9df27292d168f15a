// The note key in the monitor: Alt-N opens the note window at the key's moment, and the note
// goes into the journal with that moment and its text as UTF-8, and into the message view
// at its place; Esc or an empty line makes none; without a journal the window says so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/live.h"
#include "app/app.h"
#include "app/commands.h"
#include "app/main_loop.h"
#include "app/menus.h"
#include "app/note_command.h"
#include "app_fixture.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "display/message_notes.h"
#include "display/message_view.h"
#include "platform/cp437.h"
#include "platform/hw.h"
#include "platform/journal.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/mnu.h"
#include "platform/kit/palette.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"
#include "platform/sim/sim_machine.h"

namespace {

// The journal as the seam sees it: its clock, and the notes it took.
class TestJournal final : public JournalMarks {
 public:
  void AtSlot(JnlNote, uint16_t) override {}
  void FromNow(JnlNote) override {}
  uint64_t NowNs() override { return nowNs; }
  bool Note(std::string_view text, uint64_t ns) override {
    notes.push_back({std::string(text), ns});
    return takes;
  }
  uint64_t nowNs = 777000000;
  bool takes = true;
  std::vector<std::pair<std::string, uint64_t>> notes;
};

uint64_t TenPastTwo() {
  return 1700000000000000000ull;  // the test's wall clock; its time of day is local
}

class NoteKeyTest : public ::testing::Test {
 protected:
  SimMachine sim;
  TestJournal journal;
  std::unique_ptr<KbdScript> keys;
  char clock[16] = {};

  void SetUp() override {
    AppTestStart(sim);
    cfgSettings.baudIndex = 5;  // 9600 8E1
    cfgSettings.parityIndex = 2;
    SerProgramUarts();
    AppSetUpMenus();
    appRealtimeNs = TenPastTwo;
    DspClockText(TenPastTwo(), clock);
    keys = std::make_unique<KbdScript>();
    AppDispatch(CmdMessages);
  }
  void TearDown() override {
    keys.reset();
    JnlInstall(nullptr);
    MnuReset();
    AppTestEnd();
  }
  void Request(uint8_t address) {
    for (uint8_t b : {0x11, 0x06, 0x00, static_cast<int>(address), 0x00, 0x01, 0x00, 0x00}) {
      lineNs += 1145834;
      sim.DeliverAt(lineNs, 1, LineEvent::Data, b);
    }
    lineNs += 20000000;
    Passes();
  }
  void Passes() {
    bool idle = false;
    for (int i = 0; i < 50; ++i) AppPass(&idle);
  }
  uint64_t lineNs = 1000000000;
};

TEST_F(NoteKeyTest, AltNWritesANoteIntoTheJournalAtTheKeysMomentAndIntoTheMessageView) {
  JnlInstall(&journal);
  Request(1);
  keys->Push(KBD_ALT | 'n')
      .Then([&] {
        EXPECT_NE(VioZeileText(8).find(" Notiz "), std::string::npos);
        EXPECT_NE(VioZeileText(9, 2).find(std::string("Notiz zu ") + clock +
                                          ", ins Journal und in die Nachrichtenanzeige:"),
                  std::string::npos)
            << VioZeileText(9);
        journal.nowNs = 999;  // later than the key: not the note's moment
      })
      .Type(
          "Ventil \x94"
          "ffnet")
      .Push(KBD_ENTER);
  Passes();
  Request(2);
  Passes();
  EXPECT_FALSE(keys->overrun());
  ASSERT_EQ(journal.notes.size(), 1u);
  EXPECT_EQ(journal.notes[0].first,
            "Ventil \xC3\xB6"
            "ffnet");
  EXPECT_EQ(journal.notes[0].second, 777000000u);
  EXPECT_EQ(VioZeileText(3, 0, 40), std::string(" Notiz  ") + clock +
                                        " Ventil \x94"
                                        "ffnet      ");
  EXPECT_EQ(VioZelle(0, 3).attr, DSP_ATTR_NOTE);
  EXPECT_EQ(VioZeileText(4, 1, 2), "1 ");  // the message after the note
}

TEST_F(NoteKeyTest, EscOrAnEmptyLineMakesNoNoteAndWithoutAJournalTheWindowSaysSo) {
  JnlInstall(&journal);
  keys->Push(KBD_ALT | 'n').Type("nicht").Push(KBD_ESC);
  keys->Push({static_cast<uint16_t>(KBD_ALT | 'n'), KBD_ENTER});
  Passes();
  EXPECT_TRUE(journal.notes.empty());
  EXPECT_EQ(DspNoteCount(), 0u);
  JnlInstall(nullptr);
  keys->Push(KBD_ALT | 'n')
      .Then([&] {
        EXPECT_NE(VioZeileText(9).find("(kein Journal: nur in die Nachrichtenanzeige):"),
                  std::string::npos)
            << VioZeileText(9);
      })
      .Type("nur hier")
      .Push(KBD_ENTER);
  Passes();
  EXPECT_FALSE(keys->overrun());
  EXPECT_EQ(DspNoteCount(), 1u);
  EXPECT_EQ(VioZeileText(2, 21, 8), "nur hier");
}

// A note the journal cannot take is told; the message view has it all the same.
TEST_F(NoteKeyTest, ANoteTheJournalRefusesIsTold) {
  JnlInstall(&journal);
  journal.takes = false;
  keys->Push(KBD_ALT | 'n')
      .Type("zu viel")
      .Push(KBD_ENTER)
      .Then([&] {
        bool told = false;
        for (int row = 0; row < 25; ++row)
          told = told || VioZeileText(row).find("nicht im Journal") != std::string::npos;
        EXPECT_TRUE(told);
      })
      .Push(KBD_ENTER);
  Passes();
  EXPECT_FALSE(keys->overrun());
  EXPECT_EQ(DspNoteCount(), 1u);
}

}  // namespace
