#include "app/extcap_install.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkName = "ke-mir";

std::string Home() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string Self() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
}

}  // namespace

std::vector<ExtcapFolder> ExtcapPersonalFolders(const std::string& home,
                                                const char* xdgConfigHome) {
  std::string config =
      xdgConfigHome && xdgConfigHome[0] == '/' ? std::string(xdgConfigHome) : home + "/.config";
  return {{config + "/wireshark/extcap", "Wireshark 4.0"},
          {home + "/.local/lib/wireshark/extcap", "Wireshark 4.2 and later"}};
}

bool ExtcapLinkInto(const std::string& dir, const std::string& target, std::string* told) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *told = "cannot make " + dir + ": " + ec.message();
    return false;
  }
  fs::path link = fs::path(dir) / kLinkName;
  fs::file_status st = fs::symlink_status(link, ec);
  if (fs::exists(st)) {
    if (!fs::is_symlink(st)) {
      *told = link.string() + " is there and is not a link: left as it is";
      return false;
    }
    if (fs::read_symlink(link, ec) == target) {
      *told = link.string() + " -> " + target + " was there";
      return true;
    }
  }
  // A new link beside it, renamed over the old one: never a moment without one.
  fs::path fresh = fs::path(dir) / (std::string(".") + kLinkName + "." + std::to_string(getpid()));
  fs::remove(fresh, ec);
  fs::create_symlink(target, fresh, ec);
  if (!ec) fs::rename(fresh, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    *told = "cannot link " + link.string() + ": " + ec.message();
    return false;
  }
  *told = "linked " + link.string() + " -> " + target;
  return true;
}

int AppExtcapInstall(FILE* out, FILE* err) {
  std::string home = Home(), self = Self();
  if (home.empty() || self.empty()) {
    std::fprintf(err, "ke-mir: %s\n", home.empty() ? "no home directory" : "cannot find myself");
    return 1;
  }
  int rc = 0;
  for (const ExtcapFolder& f : ExtcapPersonalFolders(home, std::getenv("XDG_CONFIG_HOME"))) {
    std::string told;
    bool ok = ExtcapLinkInto(f.dir, self, &told);
    std::fprintf(ok ? out : err, "ke-mir: %s (read by %s)\n", told.c_str(), f.readBy);
    if (!ok) rc = 1;
  }
  if (rc == 0)
    std::fprintf(out,
                 "ke-mir: Wireshark and tshark now offer ke-mir, ke-mir-tap and ke-mir-demo "
                 "(tshark -D)\n");
  return rc;
}
