// Builds the AI writing prompts from prompt_texts.h. The system message is ours alone: the
// request picks among our texts by mode, platform, style and length and never adds words to it.
// Everything the user typed goes into the user message between fences it cannot close.
#include "prompts.h"

#include <algorithm>

#include "banned/builtin_lists.h"
#include "prompt_texts.h"
#include "text.h"

namespace veltra::svc::prompts {

namespace {

using json = nlohmann::json;
namespace pt = prompt_texts;

// The search resumes after the inserted value, so a value that contains `name` is not expanded
// again. In nested calls, though, the outer fill also scans what the inner one put in. `name` must
// not be empty: an empty one matches at every position and the loop would not end.
std::string fill(std::string_view text, std::string_view name, std::string_view value) {
  std::string out(text);
  for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
    out.replace(at, name.size(), value);
  return out;
}

// An unknown name falls back to the first table entry instead of failing, so the order of
// kPlatforms matters. The reference points into that static table and stays valid.
const pt::Platform& platform_of(std::string_view name) {
  for (const auto& p : pt::kPlatforms)
    if (p.name == name) return p;
  return pt::kPlatforms[0];
}

// The built-in groups in force for a platform: the general ones, then the platform's own.
struct Group {
  std::string name;
  std::vector<std::string> words;
};

// The lists are parsed once, on the first call, and shared by later calls; the words are copied
// out for each caller.
std::vector<Group> groups_of(const pt::Platform& p) {
  static const json lists = json::parse(banned::kBuiltinLists);
  std::vector<Group> out;
  auto take = [&out](const json& gs) {
    for (const auto& g : gs) out.push_back({g["name"].get<std::string>(), g["ws"].get<std::vector<std::string>>()});
  };
  take(lists["groups"]);
  // `lists` is const, and operator[] on a const json must find its key. A platform with a
  // non-empty key therefore needs an entry of the same key under "platforms", with its "groups".
  if (!p.key.empty()) take(lists["platforms"][std::string(p.key)]["groups"]);
  return out;
}

// Gives the head line, then one line per group with its words joined by 、, then the platform's
// extra text if it has one. Every string comes from our tables, which is what lets the result go
// into the system message.
std::string platform_rules(const pt::Platform& p) {
  std::string out = fill(pt::kPlatformHead, "{platform}", p.name);
  for (const auto& g : groups_of(p)) {
    std::string words;
    for (const auto& w : g.words) words += (words.empty() ? "" : "、") + w;
    out += "\n" + fill(fill(pt::kGroupLine, "{group}", g.name), "{words}", words);
  }
  if (!p.extra.empty()) out += "\n" + std::string(p.extra);
  return out;
}

bool is_writing(std::string_view mode) {
  return mode == "gen" || mode == "hot" || mode == "continue" || mode == "rewrite" || mode == "review";
}

// The modes that work on an existing draft: parse() refuses them without `text`, and writing()
// gives them the draft rules.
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

// The separator is added once `out` holds something, so empty strings at the start leave no line
// while later ones do: {"", "a", "", "b"} gives "a", an empty line, "b".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// A string field of `body`, cleaned and trimmed; an error when longer than `max` characters.
result<std::string> field(const json& body, const char* name, std::string_view label, std::size_t max) {
  // A missing key and an explicit null both come back as null here and count as an empty field.
  // `body` must be a JSON object, since value() throws on other types.
  const auto v = body.value(name, json());
  if (v.is_null()) return std::string();
  if (!v.is_string()) return error{"字段 " + std::string(name) + " 应为文本"};
  // Cleaning comes before trimming and counting, so the limit applies to the text that will be
  // sent: dropped control characters are not counted, but the spaces put between brackets are.
  // "<<<" becomes "<< <" and counts as four.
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
    // The `<=` lets the piece after the last line break be read, even when it is empty. For "a\nb"
    // (size 3) the pieces start at 0 and 2, then `at` becomes 4 and the loop ends.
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
    // Blank items are dropped before the count is checked below, so they don't use up `max_items`.
    if (s.empty()) continue;
    // fenced_text() has already turned a lone CR into a line break, so an item split by a CR is
    // refused too.
    if (one_line && s.find('\n') != std::string::npos) return error{std::string(what) + "里不能有换行"};
    // Each item must stay on one line, because joined() later separates items by line breaks and
    // an inner break would look like another comment.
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

// The inner lists become JSON objects because each of their elements is a pair that starts with a
// string. The system message must stay first.
json messages(std::string system, std::string user) {
  return json::array(
      {{{"role", "system"}, {"content", std::move(system)}}, {{"role", "user"}, {"content", std::move(user)}}});
}

// The kinds of talk a line names ("话术类型：开场/促单", "留人"), in their own order; none when
// the line holds anything else.
std::vector<std::string> kinds_in(std::string_view line) {
  // The line is consumed from the left, each step taking one kind or one separator; the first
  // thing that is neither makes the whole line an ordinary one. Since matches are taken whole,
  // `at` never stops inside a multi-byte character. "促单/开场" yields 开场, 促单: the order is that of
  // `kinds` below, and a repeated kind counts once.
  std::string rest(trim(line));
  if (rest.starts_with("话术类型")) rest.erase(0, std::string_view("话术类型").size());
  bool found[3] = {false, false, false};
  const std::string_view kinds[3] = {pt::kKindOpen, pt::kKindKeep, pt::kKindClose};
  static constexpr std::string_view kSeps[] = {"（", "）", "(", ")",  "：", ":",  "、", "/", "／",
                                               "，", ",",  "+", "＋", " ",  "\t", "和", "与"};
  for (std::size_t at = 0; at < rest.size();) {
    bool step = false;
    for (int k = 0; k < 3 && !step; ++k)
      if (rest.compare(at, kinds[k].size(), kinds[k]) == 0) {
        found[k] = true;
        at += kinds[k].size();
        step = true;
      }
    for (auto sep : kSeps)
      if (!step && rest.compare(at, sep.size(), sep) == 0) {
        at += sep.size();
        step = true;
      }
    if (!step) return {};
  }
  std::vector<std::string> out;
  for (int k = 0; k < 3; ++k)
    if (found[k]) out.emplace_back(kinds[k]);
  return out;
}

const pt::Card* card_of(std::string_view id) {
  for (const auto& c : pt::kCards)
    if (c.id == id) return &c;
  return nullptr;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

json writing(const Request& r) {
  const auto& platform = platform_of(r.platform);
  const bool gen = r.mode == "gen";
  // A card has an effect in mode gen alone; with another mode it is accepted by parse() but
  // ignored here.
  const bool lesson = gen && r.card == "weike", jingle = gen && r.card == "shunkou", talk = gen && r.card == "zbj";
  // This flag overrides much of what was asked for: the sections, style and task are replaced, and
  // product, selling points and offer are left out of the user message.
  const bool disaster = r.mode == "hot" && is_disaster(r.topic);
  const bool topic_only = r.mode == "hot" && r.product.empty();
  const bool draft = is_text_mode(r.mode);

  // A copy, because an empty list is filled with all three kinds for a live talk; kinds.front()
  // below relies on that. These strings reach the system message through `sections`, which is
  // acceptable because parse() takes them from kinds_in(), and that returns our own constants, not
  // the typed line.
  std::vector<std::string> kinds = r.kinds;
  if (talk && kinds.empty())
    kinds = {std::string(pt::kKindOpen), std::string(pt::kKindKeep), std::string(pt::kKindClose)};
  std::string sections;
  if (talk)
    for (const auto& k : kinds) sections += "【" + k + "】";
  else
    sections = lesson       ? pt::kSectionsLesson
               : jingle     ? pt::kSectionsJingle
               : disaster   ? pt::kSectionsDisaster
               : topic_only ? pt::kSectionsTopic
               : draft      ? pt::kSectionsDraft
                            : pt::kSectionsGeneral;

  // Both texts are copied from the matching table entry, not from the request. A style or length
  // missing from the tables would leave them empty, which parse() prevents.
  std::string style_how, length_how;
  for (const auto& s : pt::kStyles)
    if (s.name == r.style) style_how = fill(pt::kStyleHead, "{style}", s.name) + std::string(s.how);
  if (disaster) style_how = pt::kStyleDisaster;
  // Cards with sections of their own get the length without a count of sections.
  const bool fixed = talk || lesson || jingle || disaster;
  for (const auto& l : pt::kLengths)
    if (l.name == r.length) length_how = std::string(l.how) + (fixed ? "" : std::string(l.parts)) + "。";
  // A review replaces the length line whatever length was chosen, so this must come after the
  // loop.
  if (r.mode == "review") length_how = pt::kReviewLength;

  const bool review = r.mode == "review";
  std::string system = std::string(review   ? pt::kReviewRole
                                   : lesson ? pt::kLessonRole
                                            : pt::kWriterRole) +
                       "\n\n" +
                       (review ? std::string(pt::kReviewRules) : fill(pt::kWriterRules, "{sections}", sections));
  // The same condition decides whether the persona field is added to the user message; change both
  // together, or the rule would speak of a field that isn't there.
  if (!r.persona.empty() && !lesson) system += "\n" + std::string(pt::kPersonaRule);
  system += "\n\n" + platform_rules(platform);
  // What the sections that usually use the banned phrases may say instead.
  const bool selling = !lesson && !jingle && !disaster;
  if (selling && (draft || has(sections, "【互动】")))
    system += "\n" + std::string(pt::kInteractHead) + std::string(platform.interact);
  if (selling && has(sections, "【留人】")) system += "\n" + std::string(pt::kKeepHead);
  // The system message learns only whether an offer exists; its wording goes into the user
  // message, between fences.
  if (selling && (draft || has(sections, "【促单】")))
    system += "\n" + std::string(pt::kCloseHead) + std::string(platform.close) +
              std::string(r.offer.empty() ? pt::kOfferNone : pt::kOfferGiven);
  system += "\n\n" + style_how + "\n" + length_how + "\n\n" + std::string(pt::kMaterialRule);

  // Empty fields are skipped, so the model sees no empty fences. A lesson reuses product and
  // selling points under its own labels and leaves out the persona.
  std::string user;
  if (!r.persona.empty() && !lesson) add_field(user, pt::kLabelPersona, r.persona);
  if (!r.product.empty() && !disaster) add_field(user, lesson ? pt::kLabelLesson : pt::kLabelProduct, r.product);
  if (!r.selling.empty() && !disaster) add_field(user, lesson ? pt::kLabelLessonFacts : pt::kLabelSelling, r.selling);
  if (!r.offer.empty() && selling) add_field(user, pt::kLabelOffer, r.offer);
  if (!r.topic.empty()) add_field(user, pt::kLabelTopic, r.topic);
  if (!r.text.empty()) add_field(user, pt::kLabelText, r.text);
  // The task goes last and outside the fences, which sets our instruction apart from the user's
  // material.
  std::string task;
  if (talk) {
    std::string list;
    for (const auto& k : kinds) list += (list.empty() ? "" : "、") + k;
    task = fill(fill(pt::kTaskLiveTalk, "{kinds}", list), "{first}", kinds.front());
    for (const auto& k : kinds)
      task += "\n" + std::string(k == pt::kKindOpen   ? pt::kKindOpenHow
                                 : k == pt::kKindKeep ? pt::kKindKeepHow
                                                      : pt::kKindCloseHow);
  } else if (lesson) {
    task = pt::kTaskLesson;
  } else if (jingle) {
    task = pt::kTaskJingle;
  } else if (r.mode == "hot") {
    // Disaster is tested before the missing product, as in the choice of sections, so the task and
    // the sections agree when both hold.
    task = disaster ? pt::kTaskHotDisaster : topic_only ? pt::kTaskHotNoProduct : pt::kTaskHot;
  } else {
    // The last branch takes whatever mode is left. With requests from parse() that is review; a
    // new writing mode needs its own branch here.
    task = r.mode == "gen"        ? pt::kTaskGen
           : r.mode == "continue" ? pt::kTaskContinue
           : r.mode == "rewrite"  ? pt::kTaskRewrite
                                  : pt::kTaskReview;
  }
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

// The words arrive cleaned and free of line breaks from list_field(), so each takes one line
// inside the fence.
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

// The empty-key test matters because table entries may have no key, and an empty request would
// otherwise match the first of them. Unknown keys get 抖音 here, whereas parse() falls back to 通用.
const pt::Platform& platform_by_key(std::string_view key) {
  for (const auto& p : pt::kPlatforms)
    if (!key.empty() && p.key == key) return p;
  return platform_of("抖音");
}

}  // namespace

json copilot(const CopilotRequest& r) {
  const auto& platform = platform_by_key(r.platform);
  // The first style is the default for an unknown key, so kCopilotStyles must not be empty.
  std::string_view how = pt::kCopilotStyles[0].how;
  for (const auto& s : pt::kCopilotStyles)
    if (s.key == r.style) how = s.how;
  std::string system =
      fill(fill(fill(pt::kCopilotSystem, "{platform}", platform.name), "{max}", std::to_string(r.max_length)),
           "{style}", how) +
      "\n\n" + platform_rules(platform) + "\n\n" + std::string(pt::kMaterialRule);
  std::string user;
  if (!r.persona.empty()) add_field(user, pt::kLabelCopilotPersona, fenced_text(r.persona));
  std::vector<std::string> context;
  // Items are cleaned one by one before joining; the line break between them keeps brackets at the
  // end of one and the start of the next from forming a run.
  for (const auto& c : r.context) context.push_back(fenced_text(c));
  if (!context.empty()) add_field(user, pt::kLabelContext, joined(context));
  add_field(user, pt::kLabelCopilotInput, fenced_text(r.input));
  user += pt::kTaskCopilot;
  return messages(std::move(system), std::move(user));
}

// A plain substring match: a listed word counts even inside a longer one, and letter case must
// match.
bool is_disaster(std::string_view topic) {
  for (auto w : pt::kDisasterWords)
    if (topic.find(w) != std::string_view::npos) return true;
  return false;
}

// Takes a platform's name as in kPlatforms, not its key; an unknown name gives the words of the
// first entry. A word listed in two groups appears twice.
std::vector<std::string> forbidden_words(std::string_view platform) {
  std::vector<std::string> out;
  for (const auto& g : groups_of(platform_of(platform)))
    for (const auto& w : g.words) out.push_back(w);
  return out;
}

std::string fenced_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // CR LF becomes one line break, since the LF is written on the next turn; a lone CR is turned
    // into a line break itself.
    if (c == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') out += '\n';
      continue;
    }
    // The cast matters: where char is signed, the bytes of multi-byte characters are negative and
    // would be dropped as control characters. The bracket test below looks at `out` rather than
    // `s`, so a dropped character between brackets can't hide a run. ">>>>>" comes out as ">> >>
    // >".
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
  if (!is_writing(r.mode) && r.mode != "substitute" && r.mode != "live_reply" && r.mode != "breakdown")
    return error{"未知的写作模式：" + fenced_text(r.mode.substr(0, 20))};

  auto name = field(body, "platform", "平台", 20);
  if (!name) return error{name.message()};
  // Aliases are compared in lower case, full names exactly as sent. An unknown platform is
  // accepted as 通用, while an unknown style or length is an error.
  r.platform = "通用";
  for (const auto& a : pt::kPlatformAliases)
    if (lower(*name) == a.alias) r.platform = a.name;
  for (const auto& p : pt::kPlatforms)
    if (*name == p.name) r.platform = p.name;  // anything else counts as 通用

  auto style = field(body, "style", "风格", 20);
  if (!style) return error{style.message()};
  // The default passes through the same check as a typed name, so it must stay in kStyles; the
  // default length likewise in kLengths.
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
  // Each row ties a JSON key to its error label, limit and target. The pointers lead into `r`, and
  // the first bad field ends the parse.
  for (const Text& t :
       {Text{"product", pt::kLabelProduct, kMaxProductChars, &r.product},
        Text{"selling", "核心卖点", kMaxSellingChars, &r.selling},
        Text{"topic", pt::kLabelTopic, kMaxTopicChars, &r.topic}, Text{"text", pt::kLabelText, kMaxTextChars, &r.text},
        Text{"danmaku", pt::kLabelDanmaku, kMaxDanmakuChars, &r.danmaku},
        Text{"persona", pt::kLabelPersona, kMaxPersonaChars, &r.persona},
        Text{"offer", pt::kLabelOffer, kMaxOfferChars, &r.offer}}) {
    auto v = field(body, t.name, t.label, t.max);
    if (!v) return error{v.message()};
    *t.into = std::move(*v);
  }
  auto card = field(body, "card", "任务卡片", 20);
  if (!card) return error{card.message()};
  if (!card->empty() && !card_of(*card)) return error{"未知的任务卡片：" + *card};
  r.card = std::move(*card);
  // 直播间话术: a line naming kinds of talk says what to write; it is no selling point.
  if (r.mode == "gen" && r.card == "zbj") {
    // Only the first line that names kinds is taken out; later ones stay among the selling points.
    // "开场/促单\n纯棉" leaves kinds 开场, 促单 and the selling points "纯棉".
    std::string kept;
    for (std::size_t at = 0; at <= r.selling.size();) {
      auto nl = r.selling.find('\n', at);
      if (nl == std::string::npos) nl = r.selling.size();
      const std::string line = r.selling.substr(at, nl - at);
      if (auto k = kinds_in(line); !k.empty() && r.kinds.empty()) r.kinds = std::move(k);
      else kept += (kept.empty() ? "" : "\n") + line;
      at = nl + 1;
    }
    r.selling = std::string(trim(kept));
  }
  auto words = list_field(body, "words", kMaxWords, kMaxWordChars, true, "要替换的词");
  if (!words) return error{words.message()};
  r.words = std::move(*words);
  auto context = list_field(body, "context", kMaxContextItems, kMaxContextChars, false, "最近的弹幕");
  if (!context) return error{context.message()};
  r.context = std::move(*context);

  // The templates view's breakdown arrives as a draft to continue that opens with its request.
  if (r.mode == "continue" && r.text.starts_with(pt::kBreakdownLead)) {
    // Without the marker the request stays an ordinary `continue`. The text has been cleaned and
    // trimmed by now, so both markers must be strings that fenced_text() leaves unchanged.
    if (auto at = r.text.find(pt::kBreakdownCopy); at != std::string::npos) {
      r.mode = "breakdown";
      r.text = std::string(trim(std::string_view(r.text).substr(at + pt::kBreakdownCopy.size())));
      if (r.text.empty()) return error{"没有要拆解的文案"};
    }
  }
  // These checks must follow the mode switch above, as they go by the final mode. Each mode
  // demands just the field it can't work without.
  if (r.mode == "breakdown" && trim(r.text).empty()) return error{"没有要拆解的文案"};
  if (r.mode == "gen" && r.product.empty()) return error{"先填「产品 / 主题」"};
  if (r.mode == "hot" && r.topic.empty()) return error{"先填要借势的热点"};
  if (is_text_mode(r.mode) && r.text.empty()) return error{"先把已有文稿贴进来"};
  if (r.mode == "substitute" && r.words.empty()) return error{"缺少要替换的词"};
  if (r.mode == "live_reply" && r.danmaku.empty()) return error{"缺少要回复的弹幕"};
  return r;
}

// Expects a request from parse(): required fields aren't checked again, and a mode not named here
// is treated as a writing mode.
json build(const Request& r) {
  if (r.mode == "breakdown") return breakdown(r);
  if (r.mode == "substitute") return substitute(r);
  if (r.mode == "live_reply") return live_reply(r);
  return writing(r);
}

}  // namespace veltra::svc::prompts
