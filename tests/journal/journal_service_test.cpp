// The recording's systemd unit and what the man page and the README say of it: one story
// (where the devices come from, how other options are set, that it waits for the clock).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Source(const std::string& name) {
  const char* root = std::getenv("KE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text with the man page's markup taken out: escapes, font changes and line breaks.
std::string Plain(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) {
      out += '-';
      ++i;
    } else if (text.compare(i, 2, "\\f") == 0) {
      i += 2;
    } else if (text[i] == '\n' || text[i] == '"') {
      out += text[i] == '\n' ? " " : "";
    } else {
      out += text[i];
    }
  }
  std::string squeezed;
  for (char c : out)
    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
  for (const char* macro : {" .B ", " .I ", " .BR ", " .RB ", " .IR ", " .PP "})
    for (size_t at; (at = squeezed.find(macro)) != std::string::npos;)
      squeezed.replace(at, std::string(macro).size(), " ");
  return squeezed;
}

TEST(RecordingService, TheUnitTheManPageAndTheReadmeTellOneStory) {
  std::string unit = Source("docs/ke-mir-record.service");
  std::string man = Plain(Source("docs/ke-mir.1")), readme = Source("README.md");
  ASSERT_FALSE(unit.empty());
  // The settings directory the unit gives the program, and the file it reads there.
  const std::string settings = "/etc/ke-mir/KE-MIR.INI";
  EXPECT_NE(unit.find("\nEnvironment=KE_MIR=/etc/ke-mir\n"), std::string::npos);
  for (const auto& [name, text] :
       {std::pair{"unit", &unit}, {"man page", &man}, {"README", &readme}}) {
    EXPECT_NE(text->find(settings), std::string::npos) << name << ": the devices' file";
    EXPECT_NE(text->find("systemctl edit ke-mir-record"), std::string::npos) << name;
    EXPECT_NE(text->find("time-sync.target"), std::string::npos) << name;
  }
  // Not the unit: the devices are no option of its command line.
  EXPECT_EQ(man.find("Edit the devices in it"), std::string::npos);
  EXPECT_EQ(unit.find("--com1"), std::string::npos);
  // It waits for the clock, and keeps its directory to its owner and group.
  EXPECT_NE(unit.find("\nAfter=local-fs.target time-sync.target\n"), std::string::npos);
  EXPECT_EQ(unit.find("Wants=time-sync.target"), std::string::npos);  // passive: not pulled in
  EXPECT_NE(unit.find("\nStateDirectoryMode=0750\n"), std::string::npos);
}

}  // namespace
