// Builds the AI writing prompts from prompt_texts.h. The system message is ours alone: the
// request picks among our texts by mode, platform, style and length and never adds words to it.
// Everything the user typed goes into the user message between fences it cannot close.
#include "prompts.h"

#include <algorithm>

#include "prompt_texts.h"
#include "text.h"

namespace veltra::svc::prompts {

namespace {

using json = nlohmann::json;
namespace pt = prompt_texts;

std::string fill(std::string_view text, std::string_view name, std::string_view value) {
  std::string out(text);
  for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
    out.replace(at, name.size(), value);
  return out;
}

const pt::Platform& platform_of(std::string_view name) {
  for (const auto& p : pt::kPlatforms)
    if (p.name == name) return p;
  return pt::kPlatforms[0];
}

std::string platform_rules(const pt::Platform& p) {
  return fill(pt::kPlatformHead, "{platform}", p.name) + "\n" + std::string(pt::kGeneralRules) + "\n" +
         std::string(p.rules);
}

bool is_writing(std::string_view mode) {
  return mode == "gen" || mode == "hot" || mode == "continue" || mode == "rewrite" || mode == "review";
}

bool is_text_mode(std::string_view mode) { return mode == "continue" || mode == "rewrite" || mode == "review"; }

// A labelled, fenced field: the label line, the opening fence, the text, the closing fence.
void add_field(std::string& out, std::string_view label, std::string_view text) {
  out += label;
  out += "：\n";
  out += pt::kOpen;
  out += '\n';
  out += text;
  out += '\n';
  out += pt::kClose;
  out += "\n\n";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// A string field of `body`, cleaned and trimmed; an error when longer than `max` characters.
result<std::string> field(const json& body, const char* name, std::string_view label, std::size_t max) {
  const auto v = body.value(name, json());
  if (v.is_null()) return std::string();
  if (!v.is_string()) return error{"字段 " + std::string(name) + " 应为文本"};
  std::string s(trim(fenced_text(v.get<std::string>())));
  if (utf8_chars(s) > max) return error{"「" + std::string(label) + "」太长（最多 " + std::to_string(max) + " 字）"};
  return s;
}

// A list of short texts: an array of strings (or, for `context`, one text of lines).
result<std::vector<std::string>> list_field(const json& body, const char* name, std::size_t max_items,
                                            std::size_t max_chars, bool one_line, std::string_view what) {
  std::vector<std::string> out;
  const auto v = body.value(name, json());
  if (v.is_null()) return out;
  std::vector<std::string> raw;
  if (v.is_string() && !one_line) {
    const auto s = v.get<std::string>();
    for (std::size_t at = 0; at <= s.size();) {
      auto nl = s.find('\n', at);
      if (nl == std::string::npos) nl = s.size();
      raw.push_back(s.substr(at, nl - at));
      at = nl + 1;
    }
  } else if (v.is_array()) {
    for (const auto& e : v) {
      if (!e.is_string()) return error{"字段 " + std::string(name) + " 应为文本的列表"};
      raw.push_back(e.get<std::string>());
    }
  } else {
    return error{"字段 " + std::string(name) + " 应为文本的列表"};
  }
  for (const auto& r : raw) {
    std::string s(trim(fenced_text(r)));
    if (s.empty()) continue;
    if (one_line && s.find('\n') != std::string::npos) return error{std::string(what) + "里不能有换行"};
    if (!one_line)
      for (auto& c : s)
        if (c == '\n' || c == '\t') c = ' ';
    if (utf8_chars(s) > max_chars)
      return error{std::string(what) + "太长（每条最多 " + std::to_string(max_chars) + " 字）"};
    out.push_back(std::move(s));
  }
  if (out.size() > max_items) return error{std::string(what) + "太多（最多 " + std::to_string(max_items) + " 条）"};
  return out;
}

json messages(std::string system, std::string user) {
  return json::array(
      {{{"role", "system"}, {"content", std::move(system)}}, {{"role", "user"}, {"content", std::move(user)}}});
}

json writing(const Request& r) {
  const auto& platform = platform_of(r.platform);
  std::string style_how, length_how;
  for (const auto& s : pt::kStyles)
    if (s.name == r.style) style_how = fill(pt::kStyleHead, "{style}", s.name) + std::string(s.how);
  for (const auto& l : pt::kLengths)
    if (l.name == r.length) length_how = l.how;
  if (r.mode == "review") length_how = pt::kReviewLength;

  std::string system = std::string(pt::kWriterRole) + "\n\n" + std::string(pt::kWriterRules) + "\n\n" +
                       platform_rules(platform) + "\n\n" + style_how + "\n" + length_how + "\n\n" +
                       std::string(pt::kMaterialRule);
  std::string user;
  if (!r.product.empty()) add_field(user, pt::kLabelProduct, r.product);
  if (!r.selling.empty()) add_field(user, pt::kLabelSelling, r.selling);
  if (!r.topic.empty()) add_field(user, pt::kLabelTopic, r.topic);
  if (!r.text.empty()) add_field(user, pt::kLabelText, r.text);
  const std::string_view task = r.mode == "gen"        ? pt::kTaskGen
                                : r.mode == "hot"      ? pt::kTaskHot
                                : r.mode == "continue" ? pt::kTaskContinue
                                : r.mode == "rewrite"  ? pt::kTaskRewrite
                                                       : pt::kTaskReview;
  user += task;
  return messages(std::move(system), std::move(user));
}

json breakdown(const Request& r) {
  std::string system = std::string(pt::kBreakdownSystem) + "\n\n" + std::string(pt::kMaterialRule);
  std::string user;
  add_field(user, pt::kLabelCopy, r.text);
  user += pt::kTaskBreakdown;
  return messages(std::move(system), std::move(user));
}

json substitute(const Request& r) {
  const auto& platform = platform_of(r.platform);
  std::string system = fill(pt::kSubstituteSystem, "{platform}", platform.name) + "\n\n" + platform_rules(platform) +
                       "\n\n" + std::string(pt::kMaterialRule);
  std::string user;
  add_field(user, pt::kLabelWords, joined(r.words));
  user += pt::kTaskSubstitute;
  return messages(std::move(system), std::move(user));
}

json live_reply(const Request& r) {
  const auto& platform = platform_of(r.platform);
  std::string system = fill(pt::kLiveSystem, "{platform}", platform.name) + "\n\n" + platform_rules(platform) + "\n\n" +
                       std::string(pt::kMaterialRule);
  std::string user;
  if (!r.persona.empty()) add_field(user, pt::kLabelPersona, r.persona);
  if (!r.context.empty()) add_field(user, pt::kLabelContext, joined(r.context));
  add_field(user, pt::kLabelDanmaku, r.danmaku);
  user += pt::kTaskLive;
  return messages(std::move(system), std::move(user));
}

}  // namespace

std::string fenced_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') out += '\n';
      continue;
    }
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) continue;
    // A third < or > in a row would spell a fence: a space keeps the runs apart.
    if ((c == '<' || c == '>') && out.size() >= 2 && out.back() == c && out[out.size() - 2] == c) out += ' ';
    out += c;
  }
  return out;
}

result<Request> parse(const json& body) {
  Request r;
  if (!body.value("mode", json()).is_string()) return error{"缺少字段 mode"};
  r.mode = body["mode"].get<std::string>();
  if (!is_writing(r.mode) && r.mode != "substitute" && r.mode != "live_reply")
    return error{"未知的写作模式：" + fenced_text(r.mode.substr(0, 20))};

  auto name = field(body, "platform", "平台", 20);
  if (!name) return error{name.message()};
  r.platform = "通用";
  for (const auto& a : pt::kPlatformAliases)
    if (lower(*name) == a.alias) r.platform = a.name;
  for (const auto& p : pt::kPlatforms)
    if (*name == p.name) r.platform = p.name;  // anything else counts as 通用

  auto style = field(body, "style", "风格", 20);
  if (!style) return error{style.message()};
  r.style = style->empty() ? "激情带货" : *style;
  if (std::none_of(std::begin(pt::kStyles), std::end(pt::kStyles), [&](const auto& s) { return s.name == r.style; }))
    return error{"未知的风格：" + r.style};
  auto length = field(body, "length", "篇幅", 20);
  if (!length) return error{length.message()};
  r.length = length->empty() ? "中" : *length;
  if (std::none_of(std::begin(pt::kLengths), std::end(pt::kLengths), [&](const auto& l) { return l.name == r.length; }))
    return error{"未知的篇幅：" + r.length};

  struct Text {
    const char* name;
    std::string_view label;
    std::size_t max;
    std::string* into;
  };
  for (const Text& t :
       {Text{"product", pt::kLabelProduct, kMaxProductChars, &r.product},
        Text{"selling", "核心卖点", kMaxSellingChars, &r.selling},
        Text{"topic", pt::kLabelTopic, kMaxTopicChars, &r.topic}, Text{"text", pt::kLabelText, kMaxTextChars, &r.text},
        Text{"danmaku", pt::kLabelDanmaku, kMaxDanmakuChars, &r.danmaku},
        Text{"persona", pt::kLabelPersona, kMaxPersonaChars, &r.persona}}) {
    auto v = field(body, t.name, t.label, t.max);
    if (!v) return error{v.message()};
    *t.into = std::move(*v);
  }
  auto words = list_field(body, "words", kMaxWords, kMaxWordChars, true, "要替换的词");
  if (!words) return error{words.message()};
  r.words = std::move(*words);
  auto context = list_field(body, "context", kMaxContextItems, kMaxContextChars, false, "最近的弹幕");
  if (!context) return error{context.message()};
  r.context = std::move(*context);

  // The templates view's breakdown arrives as a draft to continue that opens with its request.
  if (r.mode == "continue" && r.text.starts_with(pt::kBreakdownLead)) {
    if (auto at = r.text.find(pt::kBreakdownCopy); at != std::string::npos) {
      r.mode = "breakdown";
      r.text = std::string(trim(std::string_view(r.text).substr(at + pt::kBreakdownCopy.size())));
      if (r.text.empty()) return error{"没有要拆解的文案"};
    }
  }
  if (r.mode == "gen" && r.product.empty()) return error{"先填「产品 / 主题」"};
  if (r.mode == "hot" && r.topic.empty()) return error{"先填要借势的热点"};
  if (is_text_mode(r.mode) && r.text.empty()) return error{"先把已有文稿贴进来"};
  if (r.mode == "substitute" && r.words.empty()) return error{"缺少要替换的词"};
  if (r.mode == "live_reply" && r.danmaku.empty()) return error{"缺少要回复的弹幕"};
  return r;
}

json build(const Request& r) {
  if (r.mode == "breakdown") return breakdown(r);
  if (r.mode == "substitute") return substitute(r);
  if (r.mode == "live_reply") return live_reply(r);
  return writing(r);
}

}  // namespace veltra::svc::prompts
