// Comment intake: bounds, de-duplication, the flood limit and fan-out.
#include "live/comment_hub.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "text.h"

namespace veltra::svc::live {

// Ordered: the messages read in the order the protocol lists their fields.
using json = nlohmann::ordered_json;

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      // Line breaks and tabs become blanks; other control characters carry nothing a viewer wrote.
      if (c == '\n' || c == '\r' || c == '\t') out += ' ';
      else if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      // No overlong forms, no surrogates.
      ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    } else if (ok && len == 4) {
      ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) and the line/paragraph separators.
    const bool c1 = len == 2 && c == 0xC2 && p[i + 1] < 0xA0;
    const bool sep = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9);
    if (!c1 && !sep) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

CommentHub::CommentHub(MakeMessage make) : make_(std::move(make)) {
  if (!make_) make_ = [](std::string s) { return std::make_shared<const Payload>(Payload{std::move(s), true}); };
}

bool CommentHub::admit(Clock::time_point now) {
  if (refilled_ != Clock::time_point{}) {
    const double secs = std::chrono::duration<double>(now - refilled_).count();
    tokens_ = std::min(kCommentsPerSecond, tokens_ + secs * kCommentsPerSecond);
  }
  refilled_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool CommentHub::seen(const std::string& text, Clock::time_point now) {
  while (!order_.empty() && (now - order_.front().first >= kDedupWindow || order_.size() > kDedupTexts)) {
    auto it = recent_.find(order_.front().second);
    if (it != recent_.end() && it->second == order_.front().first) recent_.erase(it);
    order_.pop_front();
  }
  if (recent_.count(text)) return true;
  recent_[text] = now;
  order_.emplace_back(now, text);
  if (order_.size() > kDedupTexts) {
    auto it = recent_.find(order_.front().second);
    if (it != recent_.end() && it->second == order_.front().first) recent_.erase(it);
    order_.pop_front();
  }
  return false;
}

Intake CommentHub::publish(Comment c, Clock::time_point now) {
  c.text = std::string(trim(clean_text(c.text)));
  if (c.text.empty()) {
    ++counters_.empty;
    return Intake::Empty;
  }
  if (utf8_chars(c.text) > kMaxCommentChars) {
    ++counters_.too_long;
    return Intake::TooLong;
  }
  if (!admit(now)) {
    ++counters_.flood;
    ++flood_unlogged_;
    if (now - flood_logged_ >= std::chrono::seconds(1)) {
      log_warn("弹幕进入太快，已丢弃 " + std::to_string(flood_unlogged_) + " 条");
      flood_logged_ = now;
      flood_unlogged_ = 0;
    }
    return Intake::Flood;
  }
  if (seen(c.text, now)) {
    ++counters_.duplicate;
    return Intake::Duplicate;
  }
  ++counters_.taken;
  c.user = utf8_cut(std::string(trim(clean_text(c.user))), kMaxNameChars);
  if (c.room.empty()) c.room = room_;

  json d = {{"type", "danmaku"}, {"user", c.user}, {"text", c.text}, {"plat", c.plat}, {"ts", c.ts}};
  if (!c.room.empty()) d["room"] = c.room;
  if (!c.badge_name.empty()) d["badge"] = {{"name", c.badge_name}, {"level", std::max<std::int64_t>(0, c.badge_level)}};
  Outgoing out;
  out.room = c.room;
  out.danmaku = make_(d.dump(-1, ' ', false, json::error_handler_t::replace));
  out.dm = make_(
      json({{"type", "dm"}, {"user", c.user}, {"text", c.text}}).dump(-1, ' ', false, json::error_handler_t::replace));
  offering_ = true;
  // By index: a sink added meanwhile is not offered this comment, and nothing is invalidated.
  for (std::size_t i = 0, n = sinks_.size(); i < n; ++i)
    if (std::find(removed_.begin(), removed_.end(), sinks_[i]) == removed_.end()) sinks_[i]->offer(out);
  offering_ = false;
  for (auto* s : removed_) std::erase(sinks_, s);
  removed_.clear();
  return Intake::Taken;
}

void CommentHub::add(CommentSink* s) { sinks_.push_back(s); }

void CommentHub::remove(CommentSink* s) {
  if (offering_) removed_.push_back(s);
  else std::erase(sinks_, s);
}

}  // namespace veltra::svc::live
