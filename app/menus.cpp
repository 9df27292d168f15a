#include "app/menus.h"

#include "app/commands.h"
#include "platform/cp437.h"
#include "platform/kit/kbd.h"

namespace {
// Ctrl with a function key: 0x100 plus the BIOS scan code (Ctrl+F1..F10 0x5E..0x67, Ctrl+F11 and
// F12 0x89, 0x8A).
constexpr uint16_t kCtrlF5 = 0x162, kCtrlF11 = 0x189, kCtrlF12 = 0x18A;
}  // namespace

const MnuEntry AppMenuFile[] = {
    {CmdMenuFile, "#Datei", " Funktionen zum Bearbeiten von Dateien."},
    {CmdSave, "#Speichern      F2", " Speichert die aufgenommene Sequenz in einer Datei ab."},
    {CmdLoad, "#Laden            ", " ladt ein KE_MIR Binärdatei"_cp},
    {0, "TRENNER", nullptr},
    {CmdPrint, "#Drucken        F3", " Druckt die gespeicherte Sequenz aus."},
    {0, "TRENNER", nullptr},
    {CmdExit, "#Ende       ALT-F4", " Beendet das Programm."},
    {0, nullptr, nullptr},
};

const MnuEntry AppMenuEdit[] = {
    {CmdMenuEdit, "#Bearbeiten", " Funktionen zur Systemeinstellung."},
    {CmdHexAscii, "#Hex-Anzeige         F6",
     " Schaltet die Bildschirmanzeige zwischen Hexadezimal- und ASCII-Modus um."},
    {CmdStopMode, "#Stop-Modus          F7", " Keine Daten über die Schnittstellen einlesen."_cp},
    {0, "TRENNER", nullptr},
    {CmdClearScreen, "#Bildschirm löschen  F8"_cp, " Der Bildschirm wird gelöscht."_cp},
    {CmdClearBuffer, "#Puffer löschen      F9"_cp, " Der Aufzeichnungspuffer wird gelöscht."_cp},
    {0, nullptr, nullptr},
};

const MnuEntry AppMenuHelp[] = {
    {CmdMenuHelp, "F1=#Hilfe", " Zeigt einen Hilfetext an."},
    {CmdHelp, "#Hilfe ", " Zeigt einen Hilfetext an."},
    {0, nullptr, nullptr},
};

const MnuEntry AppMenuOption[] = {
    {CmdMenuOption, "#Option", " Funktionen zum konfigurieren des Programms."},
    {CmdInterface, "#Schnittstelle     Alt-F6", " Die Schnittstellenparameter einstellen."},
    {CmdTrigger, "#Triggerung", " Bestimmt eine Start- und Endsequenz der Aufzeichnung."},
    {CmdTimeBase, "#Zeitbasis         Alt-F5",
     " festlegen der Zeitbasis mit der gemessen werden soll "},
    {CmdView, "#Darstellung H/V       F4",
     " Umschaltug zwischen horzontaler und verikaler Darstelung "},
    {CmdFollow, "#Mitaufen              F5",
     " Umschaltung ob bei der Aufzeichnung mitgescrollt wird    "},
    {CmdBufferParams, "#Pufferparameter", " Pufferparameter ändern"_cp},
    {CmdColours, "#Farbeinstellungen Alt-F8", " Farbeinstellungen ändern"_cp},
    {0, nullptr, nullptr},
};

const MnuEntry AppMenuTools[] = {
    {CmdMenuTools, "#Zubehör"_cp, "nützliches Zubehoer"_cp},
    {CmdAsciiTable, "#ASCII-Tabelle", "ASCII Zeichentabelle"},
    {CmdCalculator, "#Rechner", "Umrechner für Zahlensysteme"_cp},
    {0, nullptr, nullptr},
};

// The analysis of the recording: messages, search, statistics and the protocol.
const MnuEntry AppMenuAnalysis[] = {
    {CmdMenuAnalysis, "#Analyse", " Funktionen zur Auswertung der aufgezeichneten Daten."},
    {CmdMessages, "#Nachrichten            F11",
     " Umschaltung zwischen der Anzeige der Daten und der Nachrichten."},
    {CmdMessageTime, "#Zeit absolut       Strg-F5",
     " Nachrichtenanzeige: absolute oder relative Zeit."},
    {0, "TRENNER", nullptr},
    {CmdSearch, "#Suchen                 F12",
     " Sucht eine Bytefolge oder ein Ereignis in der Aufzeichnung."},
    {CmdSearchNext, "#Weitersuchen       Alt-F12", " Sucht dasselbe noch einmal vorwärts."_cp},
    {CmdSearchPrev, "#Rückwärts suchen  Strg-F12"_cp, " Sucht dasselbe noch einmal rückwärts."_cp},
    {0, "TRENNER", nullptr},
    {CmdStatistics, "S#tatistik          Alt-F11",
     " Zeigt Zahlen beider Schnittstellen seit Beginn der Aufzeichnung."},
    {CmdProtocol, "#Protokoll         Strg-F11",
     " Protokoll, Rahmenpause, Master und Antwortzeit einstellen."},
    {0, "TRENNER", nullptr},
    {CmdNote, "N#otiz                Alt-N",
     " Schreibt eine Notiz zu diesem Zeitpunkt in die Aufzeichnung."},
    {0, nullptr, nullptr},
};

const MnuEntry* const AppMenus[6] = {AppMenuFile,   AppMenuEdit,  AppMenuHelp,
                                     AppMenuOption, AppMenuTools, AppMenuAnalysis};

const MnuHotkey AppHotkeys[] = {
    {0x13C, CmdSave},
    {0x13D, CmdPrint},
    {0x13E, CmdView},
    {0x93E, CmdExit},
    {0x13F, CmdFollow},
    {0x93F, CmdTimeBase},
    {0x140, CmdHexAscii},
    {0x940, CmdInterface},
    {0x141, CmdStopMode},
    {0x142, CmdClearScreen},
    {0x942, CmdColours},
    {0x143, CmdClearBuffer},
    {KBD_UP, CmdLineUp},
    {KBD_DOWN, CmdLineDown},
    {KBD_PGUP, CmdPageUp},
    {KBD_PGDN, CmdPageDown},
    {KBD_END, CmdEnd},
    {KBD_HOME, CmdHome},
    // The analysis: keys no other command uses.
    {KBD_F11, CmdMessages},
    {kCtrlF5, CmdMessageTime},
    {KBD_F12, CmdSearch},
    {KBD_ALT | KBD_F12, CmdSearchNext},
    {kCtrlF12, CmdSearchPrev},
    {KBD_ALT | KBD_F11, CmdStatistics},
    {kCtrlF11, CmdProtocol},
    {KBD_ENTER, CmdMessageOpen},
    {KBD_ALT | 'n', CmdNote},  // no menu title has the letter N
    {0, 0},
};
