// Applying a web update of 200 changed files of a 700-file web folder against copying the folder
// alone (the floor of any staged update), and check_web_update on a 2 000-entry manifest against
// parsing that manifest alone. The update server answers from memory, so both figures are what
// the shell adds beyond the download.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "updater.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using nlohmann::json;
using namespace veltra;

namespace {

struct MemoryNet : update::Net {
  std::map<std::string, std::string> files;
  result<std::string> get(const std::string& url, std::chrono::seconds, std::size_t) override { return files[url]; }
  result<void> get_files(const std::vector<update::FileJob>& jobs, std::chrono::seconds, unsigned) override {
    for (const auto& j : jobs) {
      const auto& b = files[j.url];
      std::ofstream(j.target, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    return {};
  }
};

// A file body of about 2-14 KB that differs by path and version.
std::string body(int i, int version) {
  std::string s = "/* file " + std::to_string(i) + " v" + std::to_string(version) + " */\n";
  const std::size_t n = 2048 + static_cast<std::size_t>(i * 37 % 12) * 1024;
  while (s.size() < n) s += "function f" + std::to_string(s.size()) + "(){return " + std::to_string(i) + ";}\n";
  return s;
}
std::string name(int i) { return "d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".js"; }

double median_ms(const std::function<void()>& fn, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = clk::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(clk::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("veltra-bench-upd-" + std::to_string(::getpid()));
  const fs::path root = dir / "NuvraTiCi", web = root / "web";
  fs::remove_all(dir);
  json local = {{"version", "1"}, {"files", json::array()}};
  std::size_t bytes = 0;
  for (int i = 0; i < 700; ++i) {
    fs::create_directories((web / name(i)).parent_path());
    const auto b = body(i, 0);
    bytes += b.size();
    std::ofstream(web / name(i), std::ios::binary) << b;
    local["files"].push_back({{"path", name(i)}, {"md5", update::md5_hex(b)}});
  }
  std::ofstream(root / "web-manifest.json") << local.dump();

  MemoryNet net;
  const std::string base = "https://upd.example/w";
  update::Updater u(root, dir / "tmp", net);
  u.on_step = {};
  const int runs = 7;
  double copy = median_ms(
      [&] {
        fs::remove_all(dir / "copy");
        fs::copy(web, dir / "copy", fs::copy_options::recursive);
      },
      runs);
  int version = 0;
  bool ok = true;
  double apply = median_ms(
      [&] {
        ++version;
        json files = json::array();
        for (int i = 0; i < 700; i += 3) {  // every third file: 234, the first 200 of them
          if (files.size() == 200) break;
          const auto b = body(i, version);
          net.files[base + "/" + name(i)] = b;
          files.push_back({{"path", name(i)}, {"md5", update::md5_hex(b)}, {"size", b.size()}});
        }
        ok = u.apply_web_update(base, files, std::to_string(version)).ok() && ok;
        u.web_health_ok();
      },
      runs);

  // The check: 2 000 entries, half of them unchanged and present on disk.
  json remote = {{"version", "2"}, {"base_url", base}, {"files", json::array()}};
  json local2 = {{"version", "1"}, {"files", json::array()}};
  for (int i = 0; i < 2000; ++i) {
    const std::string p = "m/" + std::to_string(i % 40) + "/x" + std::to_string(i) + ".js";
    const std::string h = update::md5_hex(p);
    remote["files"].push_back({{"path", p}, {"md5", i % 2 ? h : update::md5_hex(p + "new")}, {"size", 4096}});
    local2["files"].push_back({{"path", p}, {"md5", h}});
    if (i % 2) {
      fs::create_directories((web / p).parent_path());
      std::ofstream(web / p) << "x";
    }
  }
  std::ofstream(root / "web-manifest.json") << local2.dump();
  const std::string manifest = remote.dump();
  net.files["https://upd.example/m.json"] = manifest;
  std::size_t sink = 0;
  double parse = median_ms([&] { sink += json::parse(manifest).size(); }, 21);
  double check = median_ms(
      [&] {
        auto c = u.check_web_update("https://upd.example/m.json");
        ok = c.ok() && (*c)["changed"].size() == 1000 && ok;
      },
      21);
  fs::remove_all(dir);

  std::printf("web folder of 700 files (%zu KB), 200 changed, median of %d runs\n", bytes / 1024, runs);
  std::printf("  copy the folder (baseline)   %8.1f ms   1.00x\n", copy);
  std::printf("  apply_web_update             %8.1f ms   %.2fx   target within 3x: %s\n", apply, apply / copy,
              apply <= 3 * copy ? "met" : "MISSED");
  std::printf("check_web_update, 2 000 entries (%zu KB manifest), median of 21 runs\n", manifest.size() / 1024);
  std::printf("  parse the manifest (baseline) %7.1f ms   1.00x\n", parse);
  std::printf("  check_web_update             %8.1f ms   %.2fx   target under 100 ms: %s\n", check, check / parse,
              check < 100 ? "met" : "MISSED");
  return ok && sink > 0 ? 0 : 1;
}
