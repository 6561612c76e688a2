// The window commands: open, inspect and close the float, extra and work windows, click-through
// and opacity of the float, topmost and full screen of the calling window, relaunch; and what a
// page's request for a new browsing window opens.
// The three opening commands run on the task pool and hand the look-up and the creation to the
// UI thread as one step, so two quick calls for one label never create two windows.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "crash_log.h"
#include "shell.h"
#include "windows.h"

namespace veltra {

using nlohmann::json;
namespace w = windows;

namespace {

constexpr const char* kNoFloat = "浮窗还没打开";
// This value is exact as a double too, so the integer and floating-point comparisons in
// checked_index share one limit.
constexpr std::uint64_t kMaxIndex = 9007199254740991;  // 2^53 - 1

// Turns a success without a value into JSON null, so such a command still returns JSON, and passes
// a failure's message on.
result<json> ok_null(result<void> r) {
  if (!r) return error{r.message()};
  return json(nullptr);
}

}  // namespace

void register_window_commands(Shell& shell) {
  auto& reg = shell.commands();
  auto& ui = shell.backend();
  const std::string float_label(w::kFloatLabel);

  reg.add({"open_float_window",
           {{"onTop", ArgType::Boolean}},
           CommandMode::Background,
           [&shell, float_label](const json& a, const CallContext&) -> result<json> {
             bool on_top = a["onTop"].get<bool>();
             return shell.run_on_ui([&]() -> result<json> {
               auto& b = shell.backend();
               if (b.has_window(float_label)) {
                 (void)b.set_always_on_top(float_label, on_top);
                 b.present(float_label, false);
                 return json(false);
               }
               if (auto r = b.create_window(w::float_config(on_top)); !r) return error{r.message()};
               return json(true);
             });
           }});

  reg.add({"float_window_exists",
           {},
           CommandMode::Sync,
           [&ui, float_label](const json&, const CallContext&) -> result<json> {
             return json(ui.has_window(float_label));
           }});

  reg.add({"float_window_status",
           {},
           CommandMode::Sync,
           [&ui, float_label](const json&, const CallContext&) -> result<json> {
             if (!ui.has_window(float_label)) return json{{"exists", false}};
             auto [wd, ht] = w::logical_size(ui.outer_size_physical(float_label), ui.scale_factor(float_label));
             return json{{"exists", true},
                         {"always_on_top", ui.is_always_on_top(float_label).value_or(false)},
                         {"title", ui.window_title(float_label).value_or("")},
                         {"size", {{"w", wd}, {"h", ht}}}};
           }});

  reg.add({"close_float_window",
           {},
           CommandMode::Sync,
           [&ui, float_label](const json&, const CallContext&) -> result<json> {
             if (!ui.has_window(float_label)) return json(nullptr);
             return ok_null(ui.close_window(float_label));
           }});

  reg.add({"set_click_through",
           {{"on", ArgType::Boolean}},
           CommandMode::Sync,
           [&ui, float_label](const json& a, const CallContext&) -> result<json> {
             if (!ui.has_window(float_label)) return error{kNoFloat};
             bool on = a["on"].get<bool>();
             if (auto r = ui.set_click_through(float_label, on); !r) return error{r.message()};
             return json(on);
           }});

  reg.add({"set_float_opacity",
           {{"opacity", ArgType::Number}},
           CommandMode::Sync,
           [&ui, float_label](const json& a, const CallContext&) -> result<json> {
             if (!ui.has_window(float_label)) return error{kNoFloat};
             auto o = w::clamp_opacity(a["opacity"].get<double>());
             (void)ui.set_alpha(float_label, o.alpha);  // a failed alpha call is ignored
             return json(o.opacity);
           }});

  // A number checked here rather than as ArgType::Integer: past 2^53 (where a page's numbers stop
  // being exact, and far from any window count) the index is refused as too large, with its own
  // text, never cast into an overflow or called "not an integer".
  const ArgSpec index_arg[] = {{"index", ArgType::Number}};
  auto checked_index = [](const char* cmd, const json& a) -> result<long long> {
    const auto& v = a["index"];
    const std::string arg = std::string("命令 ") + cmd + " 的参数 index ";
    const double d = v.get<double>();
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > kMaxIndex : d > static_cast<double>(kMaxIndex))
      return error{arg + "太大（最大 " + std::to_string(kMaxIndex) + "）"};
    if (v.is_number_float() && d != std::floor(d)) return error{arg + "应为整数"};
    if (d < 0) return error{arg + "应为非负整数"};
    return v.is_number_unsigned()  ? static_cast<long long>(v.get<std::uint64_t>())
           : v.is_number_integer() ? v.get<long long>()
                                   : static_cast<long long>(d);
  };

  reg.add({"open_extra_window",
           {index_arg[0]},
           CommandMode::Background,
           [&shell, checked_index](const json& a, const CallContext&) -> result<json> {
             auto idx = checked_index("open_extra_window", a);
             if (!idx) return error{idx.message()};
             return shell.run_on_ui([&]() -> result<json> {
               auto& b = shell.backend();
               std::string label = w::extra_label(*idx);
               if (b.has_window(label)) {
                 (void)b.set_always_on_top(label, true);
                 b.present(label, false);
                 return json(label);
               }
               if (auto r = b.create_window(w::extra_config(*idx)); !r) return error{r.message()};
               return json(label);
             });
           }});

  reg.add({"list_extra_windows", {}, CommandMode::Sync, [&ui](const json&, const CallContext&) -> result<json> {
             json out = json::array();
             for (const auto& l : ui.window_labels())
               if (l.starts_with(w::kExtraPrefix)) out.push_back(l);
             return out;
           }});

  reg.add({"close_extra_window",
           {index_arg[0]},
           CommandMode::Sync,
           [&ui, checked_index](const json& a, const CallContext&) -> result<json> {
             auto idx = checked_index("close_extra_window", a);
             if (!idx) return error{idx.message()};
             std::string label = w::extra_label(*idx);
             if (!ui.has_window(label)) return json(nullptr);
             return ok_null(ui.close_window(label));
           }});

  reg.add({"open_work_window",
           {{"url", ArgType::String, false}},
           CommandMode::Background,
           [&shell](const json& a, const CallContext&) -> result<json> {
             std::optional<std::string> url;
             if (a.is_object() && a.contains("url") && a["url"].is_string()) url = a["url"].get<std::string>();
             auto path = w::check_work_path(url);
             if (!path) return error{path.message()};
             return shell.run_on_ui([&]() -> result<json> {
               auto& b = shell.backend();
               std::string label(w::kWorkLabel);
               if (b.has_window(label)) {
                 b.present(label, true);  // keeps the page it shows
                 return json(label);
               }
               if (auto r = b.create_window(w::work_config(*path)); !r) return error{r.message()};
               return json(label);
             });
           }});

  reg.add({"set_always_on_top",
           {{"onTop", ArgType::Boolean}},
           CommandMode::Sync,
           [&ui](const json& a, const CallContext& c) -> result<json> {
             return ok_null(ui.set_always_on_top(c.window, a["onTop"].get<bool>()));
           }});

  reg.add({"toggle_fullscreen", {}, CommandMode::Sync, [&ui](const json&, const CallContext& c) -> result<json> {
             bool next = !ui.is_fullscreen(c.window).value_or(false);
             if (auto r = ui.set_fullscreen(c.window, next); !r) return error{r.message()};
             return json(next);
           }});

  reg.add({"relaunch_app", {}, CommandMode::Sync, [&ui](const json&, const CallContext&) -> result<json> {
             // Answers only when the new process could not start: on success this one exits.
             return ok_null(ui.relaunch());
           }});

  // New browsing windows asked for by pages (and the main window's navigations elsewhere).
  ui.set_new_window_handler([&ui](const std::string& from, const std::string& uri) {
    auto link = w::classify_link(uri);
    if (link.kind == w::LinkKind::own) {
      auto cfg = w::page_config(link.target);
      if (ui.has_window(cfg.label)) return ui.present(cfg.label, true);  // keeps the page it shows
      if (auto r = ui.create_window(cfg); !r) crash::report("打开页面失败：" + link.target + "：" + r.message());
    } else if (link.kind == w::LinkKind::outside) {
      if (auto r = ui.open_external(link.target); !r) crash::report(r.message() + "：" + w::loggable(link.target));
    } else {
      std::fprintf(stderr, "veltra: 拒绝打开新窗口（来自 %s）：%s\n", from.c_str(), w::loggable(uri).c_str());
    }
  });
}

}  // namespace veltra
