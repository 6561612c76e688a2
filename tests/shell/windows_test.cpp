// The window rules of the core: work-window paths, opacity clamping, size read-back, settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "windows.h"

using namespace veltra::windows;

// An absent url falls back to /teleprompter.html, but an empty string counts as a given path and
// is rejected. An accepted path comes back unchanged, with its query kept and percent escapes left
// undecoded. The ".." check covers the query too, so /a?x=.. fails.
TEST(WindowRules, WorkWindowPath) {
  struct Case {
    std::optional<std::string> url;
    const char* want;  // path, or the error text
    bool ok;
  } cases[] = {
      {std::nullopt, "/teleprompter.html", true},
      {"/teleprompter.html?title=%E5%8F%A3%E6%92%AD", "/teleprompter.html?title=%E5%8F%A3%E6%92%AD", true},
      {"/lyrics.html", "/lyrics.html", true},
      {"", "非法路径: ", false},
      {"teleprompter.html", "非法路径: teleprompter.html", false},
      {"//evil.example/x", "非法路径: //evil.example/x", false},
      {"/rc/../../etc/passwd", "非法路径: /rc/../../etc/passwd", false},
      {"/a?x=..", "非法路径: /a?x=..", false},
  };
  for (const auto& c : cases) {
    auto r = check_work_path(c.url);
    // ASSERT ends the test at the first mismatch, because the next line picks the value or the
    // message by r.ok() and would compare the wrong one.
    ASSERT_EQ(r.ok(), c.ok) << c.want;
    EXPECT_EQ(r.ok() ? *r : r.message(), c.want);
  }
}

TEST(WindowRules, OpacityClampAndAlpha) {
  struct Case {
    double in, opacity;
    int alpha;
  } cases[] = {
      {0, 0.15, 38},    {0.5, 0.5, 128}, {2, 1.0, 255}, {-3, 0.15, 38},
      {0.15, 0.15, 38}, {0.7, 0.7, 179}, {1, 1.0, 255}, {std::numeric_limits<double>::quiet_NaN(), 0.15, 38},
  };
  for (const auto& c : cases) {
    auto o = clamp_opacity(c.in);
    EXPECT_DOUBLE_EQ(o.opacity, c.opacity) << c.in;
    EXPECT_EQ(o.alpha, c.alpha) << c.in;
  }
}

// Each physical side is divided by the scale, then rounded and clamped: 1140 / 1.5 = 760. Negative
// sides become 0 and 1LL << 40 stops at 4294967295, the largest 32-bit unsigned value. The clamp
// has to come before the conversion, as casting an out-of-range double to unsigned is undefined. A
// missing size reads as 0 by 0.
TEST(WindowRules, LogicalSizeRoundsHalvesAwayAndClamps) {
  using P = std::pair<long long, long long>;
  struct Case {
    std::optional<P> phys;
    std::optional<double> scale;
    unsigned w, h;
  } cases[] = {
      {P{1140, 330}, 1.5, 760, 220},  {P{760, 220}, std::nullopt, 760, 220},
      {P{1001, 3}, 2.0, 501, 2},       // 500.5 -> 501, 1.5 -> 2
      {P{1000, 999}, 0.0, 1000, 999},  // an unusable factor counts as 1
      {P{-5, 10}, 1.0, 0, 10},        {P{1LL << 40, 1}, 1.0, 4294967295u, 1},
      {std::nullopt, 1.5, 0, 0},
  };
  for (const auto& c : cases) {
    auto [w, h] = logical_size(c.phys, c.scale);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(WindowRules, WindowSettings) {
  // The argument decides only always_on_top among the fields checked here; the call with true
  // further down covers the other value.
  auto f = float_config(false);
  EXPECT_EQ(f.label, "solvane-float");
  EXPECT_EQ(f.url, "veltra://app/solvane-float.html");
  EXPECT_EQ(f.title, "提词浮窗");
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(760, 220));
  EXPECT_EQ(f.min_size, (std::pair(420, 120)));
  // An optional equals a plain value only when it holds one, so this also proves that the limit is
  // set.
  EXPECT_EQ(f.max_size, (std::pair(1600, 900)));
  EXPECT_FALSE(f.decorations);
  EXPECT_FALSE(f.always_on_top);
  EXPECT_TRUE(f.skip_taskbar);
  EXPECT_TRUE(float_config(true).always_on_top);

  // The number goes into both label and title, which keeps the labels of numbered windows
  // distinct.
  auto e = extra_config(12);
  EXPECT_EQ(e.label, "tp-extra-12");
  EXPECT_EQ(e.title, "提词器 · 第12窗口");
  EXPECT_EQ(e.url, "veltra://app/teleprompter.html");
  EXPECT_TRUE(e.always_on_top);
  EXPECT_FALSE(e.max_size.has_value());

  auto w = work_config("/teleprompter.html?title=a");
  EXPECT_EQ(w.url, "veltra://app/teleprompter.html?title=a");
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 820));

  auto s = selftest_float_config();
  EXPECT_FALSE(s.min_size || s.max_size);
  EXPECT_TRUE(s.always_on_top);
}

// Own links lose the origin and the fragment but keep the query, and their path may not contain
// ".." or start with "//". Outside links need http or https in either case plus a non-empty host,
// and keep their text unchanged. A refused link has an empty target.
TEST(WindowRules, NewWindowRequests) {
  struct Case {
    const char* uri;
    LinkKind kind;
    const char* target;
  } cases[] = {
      {"veltra://app/rc/remote.html", LinkKind::own, "/rc/remote.html"},
      {"veltra://app/terms.html#top", LinkKind::own, "/terms.html"},
      {"veltra://app/teleprompter.html?title=%E5%8F%A3", LinkKind::own, "/teleprompter.html?title=%E5%8F%A3"},
      {"veltra://app/rc/../../etc/passwd", LinkKind::refused, ""},
      {"veltra://app//evil.example/x", LinkKind::refused, ""},
      {"veltra://app/", LinkKind::refused, ""},
      {"https://platform.example/key?x=1", LinkKind::outside, "https://platform.example/key?x=1"},
      {"HTTP://Example.com", LinkKind::outside, "HTTP://Example.com"},
      {"https://", LinkKind::refused, ""},
      {"http:///path", LinkKind::refused, ""},
      {"https://a.example/x y", LinkKind::refused, ""},
      {"https://a.example/\n--help", LinkKind::refused, ""},
      {"file:///etc/passwd", LinkKind::refused, ""},
      {"javascript:alert(1)", LinkKind::refused, ""},
      {"about:blank", LinkKind::refused, ""},
      {"data:text/html,<b>x</b>", LinkKind::refused, ""},
      {"mailto:a@example.com", LinkKind::refused, ""},
      {"", LinkKind::refused, ""},
  };
  for (const auto& c : cases) {
    auto l = classify_link(c.uri);
    EXPECT_EQ(l.kind, c.kind) << c.uri;
    EXPECT_EQ(l.target, c.target) << c.uri;
  }
  // The address is well formed, so its length of 5018 characters is the only reason to refuse it.
  EXPECT_EQ(classify_link("https://a.example/" + std::string(5000, 'x')).kind, LinkKind::refused);
}

TEST(WindowRules, PagesOpenedFromPages) {
  // The stage goes to the work window; any other page to one window of its own, by path.
  EXPECT_EQ(page_config("/teleprompter.html?title=x").label, "tp-work");
  auto remote = page_config("/rc/remote.html?k=1");
  // The label leaves out the query while the url keeps it, so /rc/remote.html?k=1 and ?k=2 share
  // one label.
  EXPECT_EQ(remote.label, "tp-page:/rc/remote.html");
  EXPECT_EQ(remote.url, "veltra://app/rc/remote.html?k=1");
  EXPECT_TRUE(remote.decorations);
  EXPECT_FALSE(remote.keep_page);
  EXPECT_TRUE(remote.title_from_page);

  // The workbench's window: itself, the stage (which leads back) and frames' blank documents.
  const char* home = "veltra://app/console.html";
  // Query and fragment play no part in the match; only origin and path count.
  EXPECT_TRUE(may_replace(home, "veltra://app/console.html?back=%2Fx#/home"));
  EXPECT_TRUE(may_replace(home, "veltra://app/teleprompter.html?title=x"));
  EXPECT_TRUE(may_replace(home, "about:blank"));
  EXPECT_FALSE(may_replace(home, "veltra://app/rc/remote.html"));
  // Being on the app's own origin is not enough: a page outside the short list may not take over
  // the window.
  EXPECT_FALSE(may_replace(home, "veltra://app/remote.html"));
  EXPECT_FALSE(may_replace(home, "https://evil.example/console.html"));
  EXPECT_FALSE(may_replace(home, "data:text/html,x"));

  // The newline turns into "?", so a logged address cannot spread over several lines.
  EXPECT_EQ(loggable("javascript:\nalert(1)"), "javascript:?alert(1)");
  EXPECT_EQ(loggable(std::string(300, 'a')).size(), 200u);
}
