// Serving a 700 KB page from the embedded table (Brotli, decoded once into the bounded cache)
// against reading the same bytes from the web folder, both through the one asset lookup; the
// first, decoding request is reported on its own.
#include <brotli/encode.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assets.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

// Markup-like text with the repetition of a real page (about 700 KB).
std::string make_page() {
  std::string s = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>工作台</title></head><body>\n";
  unsigned x = 12345;  // varied numbers so the page compresses like a real one, not a repeat
  auto rnd = [&] { return std::to_string((x = x * 1103515245u + 12345u) >> 8); };
  for (int i = 0; s.size() < 700 * 1024; ++i)
    s += "<div class=\"card\" id=\"c" + std::to_string(i) + "\"><h3>台词 " + std::to_string(i * 7 % 1000) +
         "</h3><p onclick=\"dockPick('t" + rnd() + "')\">今天给大家带来的是第" + rnd() +
         "款好物，限时优惠。</p></div>\n";
  return s + "</body></html>\n";
}

double median_us(const std::function<void()>& fn, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = clk::now();
    fn();
    t.push_back(std::chrono::duration<double, std::micro>(clk::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  std::string page = make_page();
  std::string comp(BrotliEncoderMaxCompressedSize(page.size()), '\0');
  size_t n = comp.size();
  BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, page.size(),
                        reinterpret_cast<const uint8_t*>(page.data()), &n, reinterpret_cast<uint8_t*>(comp.data()));
  comp.resize(n);
  veltra::EmbeddedAsset table[] = {
      {"/console.html", "text/html", reinterpret_cast<const unsigned char*>(comp.data()), comp.size(), page.size()}};

  fs::path dir = fs::temp_directory_path() / ("veltra-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "console.html", std::ios::binary) << page;

  veltra::AssetSource embedded{std::nullopt, table}, web{dir, table};
  size_t sink = 0;
  const int runs = 200;
  auto c0 = clk::now();
  sink += veltra::serve_asset(embedded, "/console.html").body.size();
  double cold = std::chrono::duration<double, std::micro>(clk::now() - c0).count();
  double e = median_us([&] { sink += veltra::serve_asset(embedded, "/console.html").body.size(); }, runs);
  double w = median_us([&] { sink += veltra::serve_asset(web, "/console.html").body.size(); }, runs);
  fs::remove_all(dir);

  std::printf("page %zu bytes (%zu compressed), median of %d requests\n", page.size(), comp.size(), runs);
  std::printf("  web folder (baseline)  %8.1f us   1.00x\n", w);
  std::printf("  embedded, first (decode) %6.1f us\n", cold);
  std::printf("  embedded (cached)      %8.1f us   %.2fx   target within 2x: %s\n", e, e / w,
              e <= 2 * w ? "met" : "MISSED");
  return sink == 0;
}
