#include "app/menus.h"

#include "app/commands.h"
#include "platform/cp437.h"
#include "platform/kit/kbd.h"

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

const MnuEntry* const AppMenus[5] = {AppMenuFile, AppMenuEdit, AppMenuHelp, AppMenuOption,
                                     AppMenuTools};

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
    {0, 0},
};
