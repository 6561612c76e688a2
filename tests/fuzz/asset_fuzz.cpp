// libFuzzer harness over the asset lookup that the shell and the service share: any request
// path must give a 200 from the web folder or the embedded table, or a 404, and a file found in
// the folder must lie inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets.h"

namespace fs = std::filesystem;

namespace {

const fs::path& web_root() {
  static const fs::path root = [] {
    auto dir = fs::temp_directory_path() / ("veltra-fuzz-web-" + std::to_string(getpid()));
    fs::create_directories(dir / "rc");
    fs::create_directories(dir.parent_path() / (dir.filename().string() + "-outside"));
    std::ofstream(dir / "console.html") << "<p>console</p>";
    std::ofstream(dir / "rc" / "remote.js") << "1;";
    std::ofstream(dir.parent_path() / (dir.filename().string() + "-outside") / "secret.txt") << "secret";
    fs::create_symlink(dir.parent_path() / (dir.filename().string() + "-outside") / "secret.txt", dir / "link.txt");
    return fs::canonical(dir);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  if (auto file = veltra::resolve_under(web_root(), path)) {
    auto rel = fs::canonical(*file).lexically_relative(web_root());
    if (rel.empty() || *rel.begin() == "..") std::abort();  // escaped the folder
  }
  veltra::AssetSource src{web_root(), veltra::embedded_assets()};
  auto a = veltra::serve_asset(src, std::string(path));
  if (a.status != 200 && a.status != 404) std::abort();
  if (a.status == 200 && a.content_type.empty()) std::abort();
  (void)veltra::percent_decode(path);
  (void)veltra::request_path(path, "veltra://app");
  return 0;
}
