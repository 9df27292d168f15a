#include "app/extcap_devices.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kNodePrefixes[] = {"ttyUSB", "ttyACM", "ttyS"};

// "ttyUSB12" -> prefix index and number, for the order ttyUSB0, ttyUSB2, ttyUSB10; false
// for any other name.
bool NodeKey(const std::string& name, int* prefix, long* number) {
  for (int p = 0; p < static_cast<int>(std::size(kNodePrefixes)); ++p) {
    std::string pre = kNodePrefixes[p];
    if (name.size() <= pre.size() || name.compare(0, pre.size(), pre) != 0) continue;
    std::string digits = name.substr(pre.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *prefix = p;
    *number = std::strtol(digits.c_str(), nullptr, 10);
    return true;
  }
  return false;
}

// A ttyS node stands for a UART only when its port type is known.
bool UartAnswers(const std::string& root, const std::string& name) {
  std::ifstream type(root + "/sys/class/tty/" + name + "/type");
  int t = 0;
  return type >> t && t != 0;
}

std::vector<ExtcapDevice> ById(const std::string& root) {
  std::vector<ExtcapDevice> found;
  std::error_code ec;
  fs::path dir = root + "/dev/serial/by-id";
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    fs::path target = fs::read_symlink(e.path(), ec);
    std::string node = ec ? "" : target.filename().string();
    std::string path = "/dev/serial/by-id/" + name;
    std::string display = path;
    if (!node.empty()) display += " (" + node + ")";
    found.push_back({root + path, display});
  }
  std::sort(found.begin(), found.end(),
            [](const ExtcapDevice& a, const ExtcapDevice& b) { return a.path < b.path; });
  return found;
}

std::vector<ExtcapDevice> Nodes(const std::string& root) {
  struct Node {
    int prefix;
    long number;
    std::string name;
  };
  std::vector<Node> nodes;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root + "/dev", ec)) {
    std::string name = e.path().filename().string();
    Node n{0, 0, name};
    if (!NodeKey(name, &n.prefix, &n.number)) continue;
    if (std::string(kNodePrefixes[n.prefix]) == "ttyS" && !UartAnswers(root, name)) continue;
    nodes.push_back(n);
  }
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.number < b.number;
  });
  std::vector<ExtcapDevice> found;
  found.reserve(nodes.size());
  for (const Node& n : nodes) found.push_back({root + "/dev/" + n.name, "/dev/" + n.name});
  return found;
}

}  // namespace

bool ExtcapSentenceSafe(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '{' || c == '}' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

std::vector<ExtcapDevice> ExtcapSerialDevices(const std::string& root) {
  std::vector<ExtcapDevice> all = ById(root);
  for (ExtcapDevice& d : Nodes(root)) all.push_back(std::move(d));
  std::erase_if(all, [](const ExtcapDevice& d) {
    return !ExtcapSentenceSafe(d.path) || !ExtcapSentenceSafe(d.display);
  });
  return all;
}
