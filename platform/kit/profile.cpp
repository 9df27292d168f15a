// Profile text: finding and putting "key=value" lines in the bytes of a whole settings file.
// Lines are found by their LF; whatever the writer does not replace stays byte for byte.
#include <string>
#include <string_view>

#include "platform/kit/prf.h"

namespace {

constexpr char kLf = '\n';

// Only A-Z and a-z are folded: other bytes (such as 0x84, "ä") must match exactly.
char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Index just past the LF ending the line that starts at p, or the file's size.
size_t NextLine(std::string_view file, size_t p) {
  size_t lf = file.find(kLf, p);
  return lf == std::string_view::npos ? file.size() : lf + 1;
}

bool StartsWithKey(std::string_view file, size_t p, std::string_view key) {
  return file.size() - p > key.size() && SameText(file.substr(p, key.size()), key) &&
         file[p + key.size()] == '=';
}

// Start of the header line "[section]" (text after "]" is ignored), or npos.
size_t FindSection(std::string_view file, std::string_view section) {
  for (size_t p = 0; p < file.size(); p = NextLine(file, p)) {
    if (file[p] != '[') continue;
    if (file.size() - p < section.size() + 2) continue;
    if (SameText(file.substr(p + 1, section.size()), section) &&
        file[p + 1 + section.size()] == ']')
      return p;
  }
  return std::string_view::npos;
}

enum class Place { kKeyLine, kNextSection, kEnd };

// Where the key stands in the section whose header starts at header: its line, or the header
// of the next section, or the end of the file.
Place FindKey(std::string_view file, size_t header, std::string_view key, size_t* at) {
  for (size_t p = NextLine(file, header); p < file.size(); p = NextLine(file, p)) {
    if (file[p] == ';') continue;
    if (file[p] == '[') {
      *at = p;
      return Place::kNextSection;
    }
    if (StartsWithKey(file, p, key)) {
      *at = p;
      return Place::kKeyLine;
    }
  }
  *at = file.size();
  return Place::kEnd;
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

bool PrfWertSuchen(std::string_view file, std::string_view section, std::string_view key,
                   std::string_view* value) {
  size_t header = FindSection(file, section);
  if (header == std::string_view::npos) return false;
  size_t line = 0;
  if (FindKey(file, header, key, &line) != Place::kKeyLine) return false;
  size_t start = line + key.size() + 1;
  size_t end = file.find_first_of("\r\n", start);
  if (end == std::string_view::npos) end = file.size();
  *value = file.substr(start, end - start);
  return true;
}

uint16_t PrfZahlLesen(std::string_view value) {
  uint16_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    n = static_cast<uint16_t>(n * 10u + static_cast<unsigned>(c - '0'));
  }
  return n;
}

bool PrfWertSetzen(std::string* file, std::string_view section, std::string_view key,
                   std::string_view value) {
  // A key starting with ";" or "[" could never be found again: each write would add a line.
  if (!ValidName(section) || !ValidName(key) || key[0] == ';' || key[0] == '[') return false;
  value = value.substr(0, value.find_first_of("\r\n"));
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append("\r\n");
  if (line.size() > static_cast<size_t>(PRF_LINE_MAX) ||
      section.size() + 4 > static_cast<size_t>(PRF_LINE_MAX))
    return false;

  if (!file->empty() && file->back() != kLf) file->append("\r\n");
  size_t header = FindSection(*file, section);
  if (header == std::string::npos) {
    file->append("[").append(section).append("]\r\n").append(line);
    return true;
  }
  size_t at = 0;
  switch (FindKey(*file, header, key, &at)) {
    case Place::kKeyLine:
      file->replace(at, NextLine(*file, at) - at, line);
      break;
    case Place::kNextSection:
    case Place::kEnd:
      file->insert(at, line);
      break;
  }
  return true;
}
