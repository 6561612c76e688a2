#include "shortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "text.h"

namespace veltra::shortcut {

namespace fs = std::filesystem;

std::optional<fs::path> desktop_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  fs::path config = fs::path(home) / ".config";
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  std::ifstream f(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(f, line)) {
    auto t = trim(line);
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    if (!t.starts_with(key)) continue;
    auto v = t.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string out;
    if (v.starts_with("$HOME")) out = std::string(home) + std::string(v.substr(5));
    else if (v.starts_with("/")) out = std::string(v);
    else continue;
    return fs::path(out);
  }
  return fs::path(home) / "Desktop";
}

namespace {
// A value of Exec= as one quoted argument, "%" doubled for the field codes.
std::string exec_arg(const std::string& s) {
  std::string out = "\"";
  // Two levels: the quoting of Exec (\" \` \$ \\) inside the escaping of a string value (\\).
  for (char c : s) {
    if (c == '\\') out += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$') out += std::string("\\\\") + c;
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out + "\"";
}
// Other keys take a string with \n, \t, \r and \\ escaped.
std::string value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}
}  // namespace

std::string desktop_entry(const fs::path& exe, const fs::path& dir) {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Veltra\nComment=Veltra · 悬浮窗提词\nExec=" +
         exec_arg(exe.string()) + "\nPath=" + value(dir.string()) + "\nTerminal=false\nCategories=AudioVideo;\n";
}

bool ensure(const fs::path& desktop, const fs::path& exe) {
  std::error_code ec;
  if (!fs::is_directory(desktop, ec)) return false;
  const auto file = desktop / "Veltra.desktop";
  // O_EXCL: a file (or link) of that name that exists already is never touched.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return false;
  const auto text = desktop_entry(exe, exe.parent_path());
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::fchmod(fd, 0755);  // desktops launch only entries marked executable
  ::close(fd);
  if (!ok) fs::remove(file, ec);
  return ok;
}

}  // namespace veltra::shortcut
