/*
 * Builds the settings of the secondary windows and holds the checks and arithmetic their commands
 * use. Results depend on the arguments alone, with no shared state, and nothing is opened until a
 * caller passes a configuration to the backend. The label in each configuration is also the key by
 * which the window is found later.
 */
#include "windows.h"

#include <algorithm>
#include <cmath>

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
  // The empty test comes first because v[0] is read next. "/console.html" passes; "//x" and
  // "/a/../b" fail, and so does "/a..b", since two dots are refused anywhere.
  if (v.empty() || v[0] != '/' || v.starts_with("//") || v.find("..") != std::string::npos)
    return error{"非法路径: " + v};
  return v;
}

Opacity clamp_opacity(double requested) {
  // NaN falls to the lower bound: a window must never become invisible by accident.
  double o = std::isnan(requested) ? 0.15 : std::clamp(requested, 0.15, 1.0);
  // With the bounds above, alpha runs from 38 (0.15 times 255 is 38.25) to 255.
  double a = std::round(o * 255.0);  // std::round rounds halves away from zero
  return {o, static_cast<int>(std::clamp(a, 0.0, 255.0))};
}

std::uint32_t round_clamp_u32(double v) {
  // NaN and values outside the target range are handled before the cast, which would be undefined
  // for them.
  if (std::isnan(v) || v <= 0) return 0;
  double r = std::round(v);
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::pair<std::uint32_t, std::uint32_t> logical_size(std::optional<std::pair<long long, long long>> physical,
                                                     std::optional<double> scale) {
  if (!physical) return {0, 0};
  // A missing, zero or negative scale counts as 1, which also rules out dividing by zero.
  double f = scale && *scale > 0 ? *scale : 1.0;
  return {round_clamp_u32(static_cast<double>(physical->first) / f),
          round_clamp_u32(static_cast<double>(physical->second) / f)};
}

}  // namespace veltra::windows
