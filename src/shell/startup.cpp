#include "startup.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "text.h"

namespace veltra::startup {

namespace fs = std::filesystem;

void clear_stale_staging(const fs::path& root) {
  std::error_code ec;
  auto staging = root / "web_staging";
  if (fs::exists(staging, ec)) fs::remove_all(staging, ec);
}

namespace {
// The archived folder's manifest comes back with it (the switch keeps a copy).
void restore_prev(const fs::path& root, std::error_code& ec) {
  fs::rename(root / "web_prev", root / "web", ec);
  if (ec) return;
  auto prev_manifest = root / "web-manifest.prev.json";
  std::error_code e2;
  if (fs::exists(prev_manifest, e2)) fs::rename(prev_manifest, root / "web-manifest.json", e2);
}
}  // namespace

void recover_interrupted_switch(const fs::path& root) {
  std::error_code ec;
  if (fs::exists(root / "web", ec) || !fs::is_directory(root / "web_prev", ec)) return;
  restore_prev(root, ec);
  if (!ec) fs::remove(root / "web_switched.flag", ec);
}

void check_switch_marker(const fs::path& root) {
  std::error_code ec;
  auto marker = root / "web_switched.flag";
  if (!fs::exists(marker, ec)) return;
  std::string text;
  {
    std::ifstream f(marker, std::ios::binary);
    if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (trim(text) == "1") {
    std::ofstream f(marker, std::ios::binary | std::ios::trunc);
    f << "2";
    return;
  }
  // The previous start after a switch never confirmed health: roll back.
  auto prev = root / "web_prev", web = root / "web";
  if (fs::exists(prev, ec)) {
    fs::remove_all(web, ec);
    restore_prev(root, ec);
  }
  fs::remove(marker, ec);
}

bool selftest_requested() {
  const char* v = std::getenv("TP_SELFTEST");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace veltra::startup
