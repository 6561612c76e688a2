// The rules of the shell's secondary windows, free of any toolkit: labels, the settings each
// kind is created with, the work-window path check, opacity clamping and the size read-back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/backend.h"
#include "result.h"

namespace veltra::windows {

inline constexpr std::string_view kFloatLabel = "solvane-float";
inline constexpr std::string_view kWorkLabel = "tp-work";
inline constexpr std::string_view kExtraPrefix = "tp-extra-";
inline constexpr std::string_view kPagePrefix = "tp-page:";

std::string extra_label(long long index);

platform::WindowConfig float_config(bool on_top);
platform::WindowConfig extra_config(long long index);
// `path` already checked by check_work_path.
platform::WindowConfig work_config(const std::string& path);
// The self-test's float: no size limits and no shadow, always on top.
platform::WindowConfig selftest_float_config();

// The path of open_work_window: absent or null means "/teleprompter.html"; anything that does not
// begin with exactly one "/" or that contains ".." fails with "非法路径: <value>".
result<std::string> check_work_path(const std::optional<std::string>& url);

// A page's request for a new browsing window (window.open, a link with target _blank), and a
// window that keeps its page being asked to leave it: the product's own pages open in a shell
// window (the stage in the work window), http(s) addresses elsewhere in the system browser,
// anything else is refused.
enum class LinkKind { own, outside, refused };
struct Link {
  LinkKind kind;
  std::string target;  // own: the path with its query; outside: the address
};
Link classify_link(std::string_view uri);

// The window an own page opens in: the stage in the work window, any other page in one window
// per page (its label names the path), brought forward when it is already open.
platform::WindowConfig page_config(const std::string& path);

// Whether a window that keeps the page `home` may load `target` in its place: the page itself
// (any query or fragment), the stage of the same origin (it leads back to the workbench, and
// the workbench embeds it in a frame), and about: documents of frames.
bool may_replace(std::string_view home, std::string_view target);

// `uri` for one log line: at most 200 bytes, control characters as "?".
std::string loggable(std::string_view uri);

struct Opacity {
  double opacity;  // clamped to 0.15 ... 1.0
  int alpha;       // 0 ... 255
};
Opacity clamp_opacity(double requested);

// Rounds half away from zero and clamps to 0 ... 4294967295.
std::uint32_t round_clamp_u32(double v);

// float_window_status's size: physical size divided by the scale factor (1 when unknown).
std::pair<std::uint32_t, std::uint32_t> logical_size(std::optional<std::pair<long long, long long>> physical,
                                                     std::optional<double> scale);

}  // namespace veltra::windows
