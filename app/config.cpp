// Loading and saving cfgSettings through the kit's profile operations. The read order, the
// write order and the replacements of out-of-range values are the file's contract; the
// extra checks marked below keep values that the clamps let through out of table indexes.
#include "app/config.h"

#include <cstdio>
#include <cstring>

#include "analysis/protocol.h"
#include "core/analysis_settings.h"
#include "core/decimal.h"
#include "dialogs/protocol_dialog.h"
#include "platform/cp437.h"
#include "platform/kit/prf.h"
#include "platform/kit/vio.h"

namespace {

const char* const kUser = CFG_SECTION_USER;
const char* const kSystem = CFG_SECTION_SYSTEM;
const char* const kParity = "Parität"_cp;
const char* const kAnalysis = CFG_SECTION_ANALYSIS;

// The analysis' keys, in write order.
const char* const kProtocolKey = "Protokoll";
const char* const kGapKey = "Rahmenpause";
const char* const kMasterKey = "Master";
const char* const kTimeoutKey = "Antwortzeit";
const char* const kAnalysisKeys[] = {kProtocolKey, kGapKey, kMasterKey, kTimeoutKey};

// Device paths and the printer command line: longer values are not taken.
constexpr int kSystemTextSize = 4096;

int16_t Number(const char* key, uint16_t defaultValue) {
  return static_cast<int16_t>(PrfLeseZahl(kUser, key, defaultValue));
}

bool Outside(int value, int low, int high) {
  return value < low || value > high;
}

// "Dateiname": a Ctrl-Z left by an editor ends the name. A name too long for the field is
// dropped rather than cut, since a cut name would name some other file.
void ReadFileName(char* fileName) {
  char buf[CFG_FILE_NAME_SIZE + 1];
  PrfLeseText(kUser, "Dateiname", "", buf, sizeof buf);
  buf[std::strcspn(buf, "\x1A")] = '\0';
  std::memset(fileName, 0, CFG_FILE_NAME_SIZE);
  if (std::strlen(buf) < CFG_FILE_NAME_SIZE) std::memcpy(fileName, buf, std::strlen(buf));
}

void ReadSequence(const char* key, TrgSequence* sequence) {
  char text[CFG_SEQUENCE_TEXT_SIZE];
  PrfLeseText(kUser, key, "", text, sizeof text);
  CfgParseSequence(text, sequence);
}

uint8_t Port(const char* key) {
  int16_t port = Number(key, 1);
  return (port == 1 || port == 2) ? static_cast<uint8_t>(port) : 1;
}

// Values the file's clamps let through but no consumer may meet: negative indexes (file
// values 32768..65535 read as negative), view modes other than 0 and 1, colours outside the
// attribute's foreground nibble, buffer parameters beyond the store. A value a correct file
// gives is never changed here.
void GuardUnclamped(CfgSettings& s) {
  if (s.viewMode != 0) s.viewMode = 1;
  // A negative mode would be written as "-1" and read back as 0 (line on); 2 keeps its
  // meaning, "left as found", across restarts.
  if (s.rtsMode < 0) s.rtsMode = 2;
  if (s.dtrMode < 0) s.dtrMode = 2;
  const CfgSettings defaults;
  if (Outside(s.colourCom1, 0, 15)) s.colourCom1 = defaults.colourCom1;
  if (Outside(s.colourCom2, 0, 15)) s.colourCom2 = defaults.colourCom2;
  if (Outside(s.colourCom1Overflow, 0, 15)) s.colourCom1Overflow = defaults.colourCom1Overflow;
  if (Outside(s.colourCom2Overflow, 0, 15)) s.colourCom2Overflow = defaults.colourCom2Overflow;
  // The overflow rule copies from count - rescue KB; both must fit the store together.
  constexpr int kStoreKb = 128;
  if (Outside(s.minFreeKb, 0, kStoreKb) || Outside(s.rescueKb, 0, kStoreKb) ||
      s.minFreeKb + s.rescueKb > kStoreKb) {
    s.minFreeKb = 0;
    s.rescueKb = 0;
  }
}

std::string SystemText(const char* key, const char* defaultText) {
  char buf[kSystemTextSize];
  int n = PrfLeseText(kSystem, key, "", buf, sizeof buf);
  if (n >= kSystemTextSize - 1) return defaultText;
  std::string value(buf, static_cast<size_t>(n));
  size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return defaultText;
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::string AnalysisText(const char* key) {
  char buf[64];
  PrfLeseText(kAnalysis, key, "", buf, sizeof buf);
  std::string v = buf;
  size_t first = v.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return v.substr(first, v.find_last_not_of(" \t") - first + 1);
}

// A value that does not read keeps its default, as the other sections' clamps do.
void ReadAnalysis() {
  CfgAnalysis& a = cfgAnalysis;
  a = CfgAnalysis{};
  CfgProtocol protocol;
  if (AnaProtocolByName(AnalysisText(kProtocolKey), &protocol)) a.protocol = protocol;
  std::string gap = AnalysisText(kGapKey);
  uint64_t v = 0;
  if (gap.size() > 2 && gap.ends_with("us")) {
    if (CfgParseDecimal(std::string_view(gap).substr(0, gap.size() - 2), 1, DLG_GAP_US_MAX, &v)) {
      a.gapKind = CfgGapKind::Micros;
      a.gapValue = static_cast<uint32_t>(v);
    }
  } else if (CfgParseDecimal(gap, 1000, DLG_GAP_CHARS_MAX, &v)) {
    a.gapKind = CfgGapKind::Chars;
    a.gapValue = static_cast<uint32_t>(v);
  }
  std::string master = AnalysisText(kMasterKey);
  if (master == "1" || master == "2") a.master = static_cast<uint8_t>(master[0] - '0');
  if (CfgParseDecimal(AnalysisText(kTimeoutKey), 1, CFG_ANSWER_TIMEOUT_MS_MAX, &v) && v > 0)
    a.answerTimeoutMs = static_cast<int32_t>(v);
}

bool AnalysisInFile() {
  char buf[8];
  for (const char* key : kAnalysisKeys)
    if (PrfLeseText(kAnalysis, key, "\x01", buf, sizeof buf) != 1 || buf[0] != '\x01') return true;
  return false;
}

bool AnalysisIsDefault(const CfgAnalysis& a) {
  const CfgAnalysis d;
  return a.protocol == d.protocol && a.gapKind == d.gapKind && a.gapValue == d.gapValue &&
         a.master == d.master && a.answerTimeoutMs == d.answerTimeoutMs;
}

// Written once the user has set something, or the file holds the section already: a file of
// a user who never touched the analysis stays as the program always wrote it.
void WriteAnalysis() {
  const CfgAnalysis& a = cfgAnalysis;
  if (AnalysisIsDefault(a) && !AnalysisInFile()) return;
  PrfSchreibeText(kAnalysis, kProtocolKey, AnaProtocolOf(a.protocol).name);
  std::string gap;
  if (a.gapKind == CfgGapKind::Chars) gap = CfgDecimalText(a.gapValue, 1000);
  if (a.gapKind == CfgGapKind::Micros) gap = std::to_string(a.gapValue) + "us";
  PrfSchreibeText(kAnalysis, kGapKey, gap.c_str());
  PrfSchreibeZahl(kAnalysis, kMasterKey, a.master <= 2 ? a.master : 0);
  PrfSchreibeText(kAnalysis, kTimeoutKey, std::to_string(a.answerTimeoutMs).c_str());
}

}  // namespace

void CfgParseSequence(const char* text, TrgSequence* sequence) {
  sequence->length = 0;
  for (int i = 0; text[i] != '\0' && sequence->length < TRG_SEQUENCE_MAX; ++i) {
    char c = text[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      break;
    }
    uint8_t& byte = sequence->bytes[sequence->length];
    if (i % 3 == 0) {
      byte = static_cast<uint8_t>(v * 16);
    } else {
      byte = static_cast<uint8_t>(byte + v);
      sequence->length++;
      if (text[i + 1] == '\0') break;
      ++i;  // the separator is skipped unseen
    }
  }
}

void CfgFormatSequence(const TrgSequence& sequence, char* out) {
  int length = sequence.length > TRG_SEQUENCE_MAX ? TRG_SEQUENCE_MAX : sequence.length;
  out[0] = '\0';
  for (int i = 0; i < length; ++i) std::snprintf(out + 3 * i, 4, "%02X ", sequence.bytes[i]);
}

void CfgLoad() {
  CfgSettings& s = cfgSettings;
  s.palette = Number("Palette", 0);
  s.baudIndex = Number("Baudrate", 4);
  s.dataBitsIndex = Number("Datenbit", 8);
  s.parityIndex = Number(kParity, 0);
  s.stopBitsIndex = Number("Stopbit", 0);
  s.viewMode = Number("Horizontal", 0);
  s.rescueKb = Number("zurettende Daten", 0);
  s.minFreeKb = Number("minimale Daten", 0);
  s.rtsMode = Number("RTS", 0);
  s.dtrMode = Number("DTR", 1);
  s.timeBase = static_cast<int8_t>(PrfLeseZahl(kUser, "Zeitbasis", 1) & 0xFF);
  s.colourCom1 = Number("Farbe COM1", 12);
  s.colourCom2 = Number("Farbe COM2", 11);
  s.colourCom1Overflow = Number("Farbe COM1 Zeitueberlauf", 14);
  s.colourCom2Overflow = Number("Farbe COM2 Zeitueberlauf", 15);
  s.saveTime = Number("Zeit speichern", 0);
  ReadFileName(s.fileName);

  // The clamps; those that compare with sign also catch values below 0, since every one of
  // these fields is a table index or a shift count.
  if (static_cast<uint16_t>(s.palette) > 4) s.palette = 0;
  if (Outside(s.baudIndex, 0, 8)) s.baudIndex = 4;
  if (Outside(s.dataBitsIndex, 0, 1)) s.dataBitsIndex = 1;
  if (Outside(s.parityIndex, 0, 2)) s.parityIndex = 0;
  if (Outside(s.stopBitsIndex, 0, 1)) s.stopBitsIndex = 0;
  if (Outside(s.timeBase, 0, 4)) s.timeBase = 1;

  s.triggerEnabled = Number("Triggern", 0);
  if (static_cast<uint16_t>(s.triggerEnabled) > 1) s.triggerEnabled = 1;
  s.startTrigger.port = Port("Start-COM-Port");
  ReadSequence("Startsequenz", &s.startTrigger);
  s.stopTrigger.port = Port("Stop-Com-Port");
  ReadSequence("Stopsequenz", &s.stopTrigger);

  GuardUnclamped(s);
  ReadAnalysis();
}

void CfgSave() {
  const CfgSettings& s = cfgSettings;
  char fileName[CFG_FILE_NAME_SIZE + 1] = {};
  std::memcpy(fileName, s.fileName, CFG_FILE_NAME_SIZE);
  char start[3 * TRG_SEQUENCE_MAX + 1];
  char stop[3 * TRG_SEQUENCE_MAX + 1];
  CfgFormatSequence(s.startTrigger, start);
  CfgFormatSequence(s.stopTrigger, stop);

  // One replacement of the file for the whole record: a kill half-way leaves the old one.
  PrfSchreibenBeginn();
  PrfSchreibeZahl(kUser, "VioCols", VioSpalten());
  PrfSchreibeZahl(kUser, "VioRows", VioZeilen());
  PrfSchreibeZahl(kUser, "Palette", s.palette);
  PrfSchreibeZahl(kUser, "Baudrate", s.baudIndex);
  PrfSchreibeZahl(kUser, "Datenbit", s.dataBitsIndex);
  PrfSchreibeZahl(kUser, kParity, s.parityIndex);
  PrfSchreibeZahl(kUser, "Stopbit", s.stopBitsIndex);
  PrfSchreibeZahl(kUser, "Triggern", s.triggerEnabled);
  PrfSchreibeZahl(kUser, "Horizontal", s.viewMode);
  PrfSchreibeZahl(kUser, "zurettende Daten", s.rescueKb);
  PrfSchreibeZahl(kUser, "minimale Daten", s.minFreeKb);
  PrfSchreibeZahl(kUser, "DTR", s.dtrMode);
  PrfSchreibeZahl(kUser, "RTS", s.rtsMode);
  PrfSchreibeZahl(kUser, "Zeitbasis", s.timeBase);  // the signed value of its 8 bits
  PrfSchreibeZahl(kUser, "Farbe COM1", s.colourCom1);
  PrfSchreibeZahl(kUser, "Farbe COM2", s.colourCom2);
  PrfSchreibeZahl(kUser, "Farbe COM1 Zeitueberlauf", s.colourCom1Overflow);
  PrfSchreibeZahl(kUser, "Farbe COM2 Zeitueberlauf", s.colourCom2Overflow);
  PrfSchreibeZahl(kUser, "Zeit speichern", s.saveTime);
  PrfSchreibeZahl(kUser, "Start-COM-Port", s.startTrigger.port);
  PrfSchreibeText(kUser, "Dateiname", fileName);
  PrfSchreibeText(kUser, "Startsequenz", start);
  PrfSchreibeZahl(kUser, "Stop-Com-Port", s.stopTrigger.port);
  PrfSchreibeText(kUser, "Stopsequenz", stop);
  WriteAnalysis();
  PrfSchreibenEnde();
  PrfSync();
}

CfgStartup CfgLoadStartup() {
  CfgStartup st;
  st.useXkbd = PrfLeseZahl(kSystem, "UseXKBD", 1);
  st.kbd = PrfLeseZahl(kSystem, "KBD", 49);
  st.vioCols = PrfLeseZahl(kUser, "VioCols", 80);
  st.vioRows = PrfLeseZahl(kUser, "VioRows", 25);
  st.com1 = SystemText("COM1", "/dev/ttyS0");
  st.com2 = SystemText("COM2", "/dev/ttyS1");
  st.prn = SystemText("PRN", "lp");
  st.link = SystemText("LINK", "");
  st.keepDrivers = SystemText("DRIVER", "") == "keep";
  st.record = SystemText("RECORD", "");
  return st;
}
