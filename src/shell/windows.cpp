/*
 * Describes each kind of window as a plain configuration and decides what a link may do, without
 * touching a window itself. Labels are the identity of a window: the commands look one up by label
 * and create it from the matching configuration when it is absent. Links pass through
 * classify_link, which shares check_work_path with the work-window command, and own pages then go
 * to page_config. The remaining helpers turn sizes and opacity into bounded numbers.
 */
#include "windows.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "identity.h"

#include "shell.h"

namespace veltra::windows {

std::string extra_label(long long index) { return std::string(kExtraPrefix) + std::to_string(index); }

platform::WindowConfig float_config(bool on_top) {
  platform::WindowConfig c;
  c.label = std::string(kFloatLabel);
  c.url = asset_url("solvane-float.html");
  c.title = "提词浮窗";
  c.width = 760;
  c.height = 220;
  c.min_size = {{420, 120}};
  c.max_size = {{1600, 900}};
  c.decorations = false;
  c.always_on_top = on_top;
  c.skip_taskbar = true;
  c.shadow = true;
  return c;
}

platform::WindowConfig extra_config(long long index) {
  platform::WindowConfig c;
  c.label = extra_label(index);
  c.url = asset_url("teleprompter.html");
  c.title = "提词器 · 第" + std::to_string(index) + "窗口";
  c.width = 900;
  c.height = 700;
  c.min_size = {{520, 380}};
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  return c;
}

platform::WindowConfig work_config(const std::string& path) {
  platform::WindowConfig c;
  c.label = std::string(kWorkLabel);
  c.url = asset_url(path);
  c.title = "提词工作台";
  c.width = 1200;
  c.height = 820;
  c.min_size = {{560, 400}};
  return c;
}

// Starts from the real float window and lifts the size limits, so a self-test can give it sizes
// outside 420x120 to 1600x900.
platform::WindowConfig selftest_float_config() {
  platform::WindowConfig c = float_config(true);
  c.min_size.reset();
  c.max_size.reset();
  c.shadow = false;
  return c;
}

result<std::string> check_work_path(const std::optional<std::string>& url) {
  if (!url) return std::string("/teleprompter.html");
  const std::string& v = *url;
  // "//host" is refused because it would name another host, and ".." is refused anywhere in the
  // text, even in "/a..b" or in a query. No url at all means the default page, but an empty one is
  // an error.
  if (v.empty() || v[0] != '/' || v.starts_with("//") || v.find("..") != std::string::npos)
    return error{"非法路径: " + v};
  return v;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool plain(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Only ASCII controls, space and DEL fail; bytes from 0x80 up pass.
    return u <= 0x20 || u == 0x7f;
  });
}

// Origin and path of an absolute address, without query and fragment.
std::string_view page_of(std::string_view uri) {
  auto end = uri.find_first_of("?#");
  return end == std::string_view::npos ? uri : uri.substr(0, end);
}

}  // namespace

Link classify_link(std::string_view uri) {
  constexpr std::size_t kMaxLink = 4096;
  if (uri.empty() || uri.size() > kMaxLink || !plain(uri)) return {LinkKind::refused, ""};
  std::string origin = std::string(kAssetOrigin) + "/";
  if (uri.starts_with(origin)) {
    // Starts one character early to keep the slash that ends `origin`, since check_work_path
    // demands a leading "/".
    std::string path(uri.substr(origin.size() - 1));
    if (auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
    if (path == "/" || !check_work_path(path)) return {LinkKind::refused, ""};
    return {LinkKind::own, path};
  }
  std::string head = lower(uri.substr(0, 8));
  std::size_t rest = head.starts_with("https://") ? 8 : head.starts_with("http://") ? 7 : 0;
  if (!rest || rest >= uri.size() || uri[rest] == '/') return {LinkKind::refused, ""};  // no host
  return {LinkKind::outside, std::string(uri)};
}

platform::WindowConfig page_config(const std::string& path) {
  auto page = page_of(path);
  if (page == "/teleprompter.html") return work_config(path);
  platform::WindowConfig c;
  // The label leaves out the query, so "/a.html?x=1" and "/a.html?x=2" share one window, while the
  // url keeps it.
  c.label = std::string(kPagePrefix) + std::string(page);
  c.url = asset_url(path);
  c.title = std::string(kProductName);
  c.width = 1100;
  c.height = 780;
  c.min_size = {{360, 400}};
  c.title_from_page = true;
  return c;
}

// Allows about: addresses, the same page with another query or fragment, and a move from an own
// page to the teleprompter page.
bool may_replace(std::string_view home, std::string_view target) {
  if (target.starts_with("about:")) return true;
  auto page = page_of(target);
  if (page == page_of(home)) return true;
  std::string stage = std::string(kAssetOrigin) + "/teleprompter.html";
  return home.starts_with(std::string(kAssetOrigin) + "/") && page == stage;
}

std::string loggable(std::string_view uri) {
  std::string out(uri.substr(0, 200));
  for (auto& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

Opacity clamp_opacity(double requested) {
  // NaN falls to the lower bound: a window must never become invisible by accident.
  double o = std::isnan(requested) ? 0.15 : std::clamp(requested, 0.15, 1.0);
  // For example 0.5 gives 127.5 and so alpha 128; the lowest opacity, 0.15, gives 38.
  double a = std::round(o * 255.0);  // std::round rounds halves away from zero
  return {o, static_cast<int>(std::clamp(a, 0.0, 255.0))};
}

std::uint32_t round_clamp_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  double r = std::round(v);
  // Checked before the cast, because converting a double beyond the range of the integer type is
  // undefined.
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::pair<std::uint32_t, std::uint32_t> logical_size(std::optional<std::pair<long long, long long>> physical,
                                                     std::optional<double> scale) {
  if (!physical) return {0, 0};
  // A missing, zero or negative scale counts as 1, which avoids a division by zero. At scale 1.5,
  // 1140 physical pixels give 760.
  double f = scale && *scale > 0 ? *scale : 1.0;
  return {round_clamp_u32(static_cast<double>(physical->first) / f),
          round_clamp_u32(static_cast<double>(physical->second) / f)};
}

}  // namespace veltra::windows
