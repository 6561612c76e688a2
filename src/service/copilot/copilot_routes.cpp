// The co-pilot's paths: personas (GET/POST /api/solvane/persona), one short line to say
// (POST /api/solvane/reply) through the model chain, and the chain's names (GET
// /api/solvane/models).
//
// Sections: limits, intent and canned lines, the chain, routes.
// Only the comment, a trimmed context, the persona and the constraints reach a model; nothing of
// the room, nicknames or device. No input text is logged.
#include <algorithm>
#include <functional>

#include "ai/model_call.h"
#include "banned/reply_clean.h"
#include "copilot/personas.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/service.h"
#include "core/watched_file.h"
#include "json_args.h"
#include "text.h"
#include "writing/prompt_texts.h"
#include "writing/prompts.h"

namespace veltra::svc {

using json = nlohmann::json;
namespace pt = prompt_texts;
using std::chrono::milliseconds;

namespace {

// ---- limits

constexpr std::size_t kMaxInputChars = 200;
// A longer item is cut to this length, whereas a current_input over its own limit is refused.
constexpr std::size_t kContextItemChars = 60;
constexpr std::size_t kContextKeep = 8;            // items that reach the model
constexpr std::int64_t kContextWindowMs = 120000;  // before the newest item
constexpr std::size_t kContextRead = 100;          // items looked at; earlier ones are dropped unread
constexpr milliseconds kChainBudget{9000};         // every try together, the list lookup included
constexpr milliseconds kMinTry{100};               // less than this left: no further try
constexpr milliseconds kLocalTry{3000};            // each local server model's own limit
constexpr milliseconds kListLimit{1500};           // reading the local server's model list
constexpr std::size_t kReplyBodyBytes = 32 * 1024;
constexpr std::size_t kPersonaBodyBytes = 8 * 1024;
constexpr const char* kBlocked = "E3003";
constexpr std::string_view kBlockedLine = "（这句含违禁词，已拦下，请换个问法）";

// Read once, when CopilotState is built. Text that is not a positive number falls back to the
// default.
milliseconds budget_from_env() {
  // Tests and benchmarks shorten the chain's budget.
  if (const char* v = std::getenv("VELTRA_COPILOT_BUDGET_MS"); v && std::atol(v) > 0) return milliseconds(std::atol(v));
  return kChainBudget;
}

// One instance is shared by the model routes through a shared_ptr held in their handlers, so the
// limits count across requests. The persona routes do without it.
struct CopilotState {
  Fetcher fetcher;
  // Lines one account (or one guest address) may ask for: a streamer asks a few a minute.
  AccountLimit per_caller{{.per_minute = 40, .at_once = 2, .all = 32, .share = 0}};
  std::shared_ptr<WatchedFile<json>> banned;
  milliseconds budget = budget_from_env();
};

// Guests are counted by their address, below every account id.
std::int64_t caller_of(const Context& ctx) {
  if (ctx.user) return ctx.user->id;
  // The mask keeps the hash non-negative, so guests fall between -1 and -2^62 and the subtraction
  // cannot overflow. Guests whose addresses hash alike share one allowance.
  return -1 - static_cast<std::int64_t>(std::hash<std::string>{}(ctx.peer.to_string()) & 0x3fffffffffffffffLL);
}

// ---- intent and canned lines

struct Intent {
  // Must equal the `kind` of an entry in kCannedLines, or canned_line falls back to the last
  // entry.
  std::string_view kind;
  std::vector<std::string_view> words;
  bool amounts = false;  // digits then 块 / 元 / 毛
};

// The live assistant's kinds, tested in this order.
const std::vector<Intent>& intents() {
  // The first kind that matches wins, so order settles words listed twice: "包邮" counts as price
  // rather than after, and "退钱" as after rather than doubt. Matching is by exact bytes, hence both
  // "Refund" and "refund".
  static const std::vector<Intent> list = {
      {"price",
       {"多少钱", "多少块", "什么价", "价格", "价钱", "贵不贵", "太贵", "便宜点", "少点", "优惠", "折扣", "券", "包邮",
        "几多钱"},
       true},
      {"buy", {"怎么买", "怎么拍", "怎么下单", "在哪买", "链接", "小黄车", "购物车", "车",
               "上链接", "拍了",   "已拍",     "下单",   "我要", "来一件", "来一单", "给我来",
               "要一个", "抢",     "库存",     "还有",   "有货", "补货",   "断货"}},
      {"size",
       {"多大", "几号", "尺码", "尺寸", "规格", "多重", "几斤", "几两", "颜色", "款式", "哪个", "白色", "黑色", "尺",
        "码数", "适合", "身高", "体重"}},
      {"after", {"退货", "退款", "退钱",   "退",     "换货",       "换",   "七天", "无理由", "保修", "运费", "包邮",
                 "发货", "物流", "几天到", "几天发", "什么时候发", "售后", "质保", "坏了",   "漏发", "少发", "错发"}},
      {"doubt", {"假的", "假吗", "真的假的", "骗", "靠谱", "信不过", "坑", "翻车", "质量", "Refund", "refund", "退钱"}},
      {"feat",
       {"效果", "有用吗", "真的有用", "能吗", "会不会", "副作用", "伤", "刺激", "孕妇", "能用", "功效", "治", "减肥",
        "美白", "祛斑"}},
  };
  return list;
}

// Looks for digits, optional blanks, then a unit: in "39 元" the digits end at 2, the blank at 3,
// and the unit is found there.
bool has_amount(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') continue;
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    // j may equal the size when the text ends in digits; substr then gives an empty view and does
    // not throw.
    for (std::string_view unit : {"块", "元", "毛"})
      if (s.substr(j, unit.size()) == unit) return true;
    i = j;
  }
  return false;
}

// Returns a view into the static list, or an empty one when nothing matches.
std::string_view intent_of(std::string_view text) {
  for (const auto& in : intents()) {
    if (in.amounts && has_amount(text)) return in.kind;
    for (auto w : in.words)
      if (text.find(w) != std::string_view::npos) return in.kind;
  }
  return "";
}

std::string canned_line(std::string_view text) {
  const auto kind = intent_of(text);
  for (const auto& c : pt::kCannedLines)
    if (c.kind == kind) return std::string(c.text);
  // The last entry serves every text without a matching kind, so the table must not be empty and
  // its last line must suit any comment.
  return std::string(pt::kCannedLines[std::size(pt::kCannedLines) - 1].text);
}

// ---- the chain

// The models to try, in order: the administrator's list, else the local model server's models,
// lightest first (unknown sizes last).
asio::awaitable<std::vector<ai::ModelSpec>> chain_of(Service& svc, CopilotState& st, milliseconds limit) {
  std::vector<ai::ModelSpec> out;
  // A copy held in the coroutine frame, so a settings change during the lookup below cannot alter
  // the address used for these models.
  const Settings settings = svc.settings();
  // A configured list replaces the local models entirely; the two are not mixed, and `limit` plays
  // no part because nothing is looked up.
  if (!settings.copilot_models.empty()) {
    for (const auto& m : settings.copilot_models)
      out.push_back({m.name, m.url, m.key, m.native, milliseconds(m.timeout_ms)});
    co_return out;
  }
  auto found = co_await ai::local_models(st.fetcher, settings.local_model_base, limit);
  // A failed lookup is an empty chain rather than an error: post_reply then answers with a canned
  // line.
  if (!found) co_return out;
  // Size 0 means unknown: sizes 0, 7, 3 are tried as 3, 7, 0. The stable sort leaves equal sizes
  // in the server's order.
  std::stable_sort(found->begin(), found->end(), [](const ai::LocalModel& a, const ai::LocalModel& b) {
    if ((a.size == 0) != (b.size == 0)) return b.size == 0;
    return a.size < b.size;
  });
  for (const auto& m : *found) out.push_back({m.name, settings.local_model_base, {}, true, kLocalTry});
  co_return out;
}

// A model's answer as one line to say: its first non-empty line, without quotes or a speaker's
// label, cut to `max` characters (at the last sentence mark inside the limit when there is one).
std::string spoken_line(std::string text, std::size_t max) {
  std::string line;
  std::size_t at = 0;
  // With no newline left, nl becomes the size and `at` one more, which ends the loop. Text with
  // only blank lines gives an empty result, and post_reply then tries the next model.
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    line = std::string(trim(std::string_view(text).substr(at, nl - at)));
    at = nl + 1;
    if (!line.empty()) break;
  }
  // Labels go before quotes, so 主播：“欢迎” first becomes “欢迎” and then 欢迎.
  for (std::string_view label : {"主播：", "主播:", "回复：", "回复:"})
    if (line.starts_with(label)) line = std::string(trim(line.substr(label.size())));
  // Repeats until no pair matches, which peels nested quotes: 「“好”」 needs two rounds. The size
  // check stops a lone quote mark from counting as both its opening and its closing.
  for (bool again = true; again;) {
    again = false;
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"“", "”"},
                               {"「", "」"},
                               {"\"", "\""},
                               {"'", "'"},
                               {"『", "』"}})
      if (line.size() >= open.size() + close.size() && line.starts_with(open) && line.ends_with(close)) {
        line = std::string(trim(line.substr(open.size(), line.size() - open.size() - close.size())));
        again = true;
      }
  }
  // Control bytes would break the single line. UTF-8 lead and continuation bytes are 0x80 or
  // above, so characters are not damaged.
  for (auto& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (utf8_chars(line) <= max) return line;
  std::string cut = utf8_cut(line, max);
  std::size_t best = std::string::npos;
  // A mark is used only with at least max / 2 characters before it; for 30 that is 15, so an early
  // comma cannot shrink the line to a stub. Checking each mark's last occurrence is enough, as
  // earlier ones leave even less text.
  for (std::string_view mark : {"。", "！", "？", "，", "!", "?", ","}) {
    auto p = cut.rfind(mark);
    if (p != std::string::npos && utf8_chars(cut.substr(0, p)) >= max / 2 &&
        (best == std::string::npos || p + mark.size() > best))
      best = p + mark.size();
  }
  // `best` is a byte offset just past the mark, so the mark itself stays. Without one the line
  // keeps its hard cut.
  if (best != std::string::npos) cut.resize(best);
  return cut;
}

// `prompt` goes on to the model, while ttl, kept and dropped are only echoed in the reply.
struct ReplyInput {
  prompts::CopilotRequest prompt;
  int ttl = 30;
  std::size_t kept = 0, dropped = 0;
};

// The request's fields checked and bounded, or the reason.
result<ReplyInput> read_reply(const json& b) {
  // Refuses a bad current_input and wrongly typed containers; lesser problems are defaulted,
  // clamped or skipped so that the streamer still gets a line.
  ReplyInput in;
  auto input = bounded_text(b, "current_input", kMaxInputChars);
  if (!input) return error{"弹幕太长了（最多 " + std::to_string(kMaxInputChars) + " 字）"};
  for (auto& c : *input)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (input->empty()) return error{"先填一条弹幕"};
  in.prompt.input = *input;
  std::string platform = text_field(b, "platform");
  // The value also selects the banned words in post_reply, so only the four known keys pass.
  if (platform != "douyin" && platform != "kuaishou" && platform != "xhs" && platform != "sph") platform = "douyin";
  in.prompt.platform = platform;
  // An explicit null is accepted below and treated like a missing field.
  const json c = b.value("constraints", json::object());
  if (!c.is_object() && !c.is_null()) return error{"字段 constraints 应为对象"};
  auto number = [&c](const char* key, int lo, int hi, int def) {
    if (!c.is_object() || !c.contains(key) || !c[key].is_number()) return def;
    // Clamped as a double before the cast, since converting an out-of-range double to int is
    // undefined. A max_length of 500 becomes 120; the text "50" is not a number and gives the
    // default 30.
    return static_cast<int>(std::clamp<double>(c[key].get<double>(), lo, hi));
  };
  in.prompt.max_length = static_cast<std::size_t>(number("max_length", 10, 120, 30));
  in.ttl = number("ttl_seconds", 5, 300, 30);
  if (c.is_object() && c.value("style", json()).is_string())
    in.prompt.style = utf8_cut(c["style"].get<std::string>(), 20);

  const json ctx = b.value("recent_context", json::array());
  if (!ctx.is_array() && !ctx.is_null()) return error{"字段 recent_context 应为列表"};
  struct Item {
    std::string text;
    std::optional<double> ts;
  };
  std::vector<Item> items;
  const std::size_t total = ctx.is_array() ? ctx.size() : 0;
  // Starts so that only the tail is read: with 130 items it begins at index 30. The newest items
  // are expected at the end of the list.
  for (std::size_t i = total > kContextRead ? total - kContextRead : 0; i < total; ++i) {
    const auto& it = ctx[i];
    // A malformed item is passed over rather than failing the request, and shows up only in the
    // dropped count.
    if (!it.is_object() || !it.value("text", json()).is_string()) continue;
    std::string t(trim(it["text"].get<std::string>()));
    for (auto& ch : t)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    if (t.empty()) continue;
    Item item{utf8_cut(t, kContextItemChars), std::nullopt};
    if (it.value("ts", json()).is_number()) item.ts = it["ts"].get<double>();
    items.push_back(std::move(item));
  }
  // The window is judged against the newest item's time, not this clock: pages and service may
  // disagree about the time, never about the order.
  std::optional<double> newest;
  for (const auto& it : items)
    if (it.ts && (!newest || *it.ts > *newest)) newest = it.ts;
  std::vector<std::string> kept;
  // Items without a time are kept, as they cannot be judged. With the newest at 500000, one at
  // 380000 is exactly on the limit and stays, while one at 370000 goes.
  for (const auto& it : items)
    if (!it.ts || !newest || *newest - *it.ts <= static_cast<double>(kContextWindowMs)) kept.push_back(it.text);
  // Trims from the front, leaving the last items in their given order.
  if (kept.size() > kContextKeep) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kContextKeep));
  in.kept = kept.size();
  // Counts everything that did not get through: unread, malformed, empty, too old or beyond the
  // last eight. 130 good recent items give 8 kept and 122 dropped.
  in.dropped = total - kept.size();
  in.prompt.context = std::move(kept);
  return in;
}

// The fields marked false fall back to defaults in read_reply and post_reply.
const ArgSpec kReplyFields[] = {{"current_input", ArgType::String},
                                {"persona_id", ArgType::String, false},
                                {"recent_context", ArgType::Array, false},
                                {"platform", ArgType::String, false},
                                {"constraints", ArgType::Object, false}};

// Empty fields are left out so that the prompt carries no bare headings; each rule gets its own
// line.
std::string persona_text(const personas::Persona& p) {
  std::string out = "名称：" + p.name;
  if (!p.desc.empty()) out += "\n风格：" + p.desc;
  if (!p.tone.empty()) out += "\n语气：" + p.tone;
  if (!p.product.empty()) out += "\n主营：" + p.product;
  for (const auto& r : p.rules) out += "\n规矩：" + r;
  return out;
}

// ---- routes

json persona_list(const std::vector<personas::Persona>& list) {
  // Starts as an array so that an empty list is sent as [] and not null.
  json out = json::array();
  for (const auto& p : list) out.push_back(personas::to_json(p));
  return out;
}

asio::awaitable<Reply> get_personas(const Request&, Context& ctx, Service& svc) {
  // Guests load with id 0, as post_reply does when it looks up a persona.
  const std::int64_t uid = ctx.user ? ctx.user->id : 0;
  auto load = [uid](Db& db) { return personas::list(db, uid); };
  const auto list = co_await svc.store(load);
  co_return ok_reply({{"personas", persona_list(list)}});
}

// An `op` of "delete" removes a persona; any other value, or none, creates one. Guests are refused
// both, with a message that fits the operation.
asio::awaitable<Reply> post_persona(const Request&, Context& ctx, Service& svc) {
  const json& b = ctx.body;
  const bool del = text_field(b, "op") == "delete";
  if (!ctx.user)
    co_return err_reply(http::status::forbidden,
                        del ? "登录后才能管理自己的人设" : "登录后才能新建人设；未登录时可以先用内置人设");
  const std::int64_t uid = ctx.user->id;
  if (del) {
    const std::string id = utf8_cut(text_field(b, "id"), personas::kMaxIdChars);
    struct Out {
      std::string err;
      std::vector<personas::Persona> list;
    };
    auto run = [uid, id](Db& db) {
      auto r = personas::remove(db, uid, id);
      // The list is read in the same store call, after the removal, so the reply carries the state
      // that follows it and the page needs no second request.
      return Out{r ? std::string() : r.message(), personas::list(db, uid)};
    };
    Out out = co_await svc.store(run);
    if (!out.err.empty()) co_return err_reply(http::status::bad_request, out.err);
    co_return ok_reply({{"personas", persona_list(out.list)}});
  }
  // Checked before the store is involved, so a malformed persona costs no database work.
  auto p = personas::check(b);
  if (!p) co_return err_reply(http::status::bad_request, p.message());
  struct Out {
    std::string id, err;
    std::vector<personas::Persona> list;
  };
  // Wall-clock seconds since the epoch, not the steady clock that post_reply uses to measure its
  // budget.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto run = [uid, persona = *p, now](Db& db) {
    auto r = personas::create(db, uid, persona, now);
    if (!r) return Out{{}, r.message(), {}};
    return Out{*r, {}, personas::list(db, uid)};
  };
  Out out = co_await svc.store(run);
  // A creation refused by the store answers 403, unlike the 400 for a persona that fails its
  // checks or a removal that fails.
  if (!out.err.empty()) co_return err_reply(http::status::forbidden, out.err);
  co_return ok_reply({{"personas", persona_list(out.list)}, {"id", out.id}});
}

// The models are this computer's (or a TLS deployment's): a device on the Wi-Fi does not get to
// run them.
bool may_use_models(const Context& ctx) { return ctx.local || ctx.via_tls; }
constexpr std::string_view kOnlyHere = "直播副驾只能在这台电脑上使用（局域网里的其他设备不能调用本机模型）";

asio::awaitable<Reply> get_models(const Request&, Context& ctx, Service& svc, std::shared_ptr<CopilotState> st) {
  if (!may_use_models(ctx)) co_return err_reply(http::status::forbidden, kOnlyHere);
  // Builds the same chain post_reply would use, with only the names sent on; addresses and keys
  // stay in the service.
  auto chain = co_await chain_of(svc, *st, kListLimit);
  json names = json::array();
  for (const auto& m : chain) names.push_back(m.name);
  co_return ok_reply({{"models", names}, {"default", chain.empty() ? json("") : json(chain.back().name)}});
}

// Turns one viewer comment into one line: check and limit the request, load the persona, clean the
// input, then try models in order until one gives a usable line. Once past the checks it answers
// 200 even when no model did, with a blocked notice or a canned line in place of an answer.
asio::awaitable<Reply> post_reply(const Request&, Context& ctx, Service& svc, std::shared_ptr<CopilotState> st) {
  using clock = std::chrono::steady_clock;
  // Taken first, so the persona load and the banned-word read also count against the budget and in
  // latency_ms.
  const auto start = clock::now();
  if (!may_use_models(ctx)) co_return err_reply(http::status::forbidden, kOnlyHere);
  // Validated before the limiter is asked, so a malformed request does not use up the caller's
  // allowance.
  auto in = read_reply(ctx.body);
  if (!in) co_return err_reply(http::status::bad_request, in.message());
  auto taken = st->per_caller.take(caller_of(ctx));
  using Refused = AccountLimit::Refused;
  if (taken.why == Refused::All) co_return err_reply(http::status::service_unavailable, "副驾繁忙，请稍后再试");
  if (taken.why == Refused::AtOnce) co_return err_reply(http::status::too_many_requests, "上一条还在生成，请稍等");
  if (taken.why == Refused::Minute) {
    // The wait is raised to at least 1 second, so neither the message nor Retry-After tells the
    // caller to retry at once.
    Reply r = err_reply(http::status::too_many_requests,
                        "生成太频繁，请 " + std::to_string(std::max<std::int64_t>(taken.wait_secs, 1)) + " 秒后再试");
    r.res.set(http::field::retry_after, std::to_string(std::max<std::int64_t>(taken.wait_secs, 1)));
    co_return r;
  }
  // Kept as a named local so that it lives until the coroutine ends; the at_once and overall
  // limits depend on it being held through the model calls.
  const auto slot = std::move(*taken.slot);

  const std::int64_t uid = ctx.user ? ctx.user->id : 0;
  const std::string persona_id = utf8_cut(text_field(ctx.body, "persona_id"), personas::kMaxIdChars);
  if (!persona_id.empty()) {
    auto load = [uid, persona_id](Db& db) { return personas::find(db, uid, persona_id); };
    // A persona deleted meanwhile costs its voice, never the line.
    if (auto p = co_await svc.store(load)) in->prompt.persona = persona_text(*p);
  }
  // Banned words (the administrator's lists, the one cleaning of banned/reply_clean.h): the
  // model never sees one to echo, and a line holding one is cleaned, or the next model tried.
  const json* lists = co_await st->banned->get(svc.pool);
  const auto words = banned::words_for(*lists, in->prompt.platform);
  // Kept for the canned line, whose intent may rest on a word that cleaning removes: "怎么下单" loses
  // "下单" with the built-in lists and would no longer read as buy.
  const std::string original_input = in->prompt.input;
  auto input = banned::clean_reply(in->prompt.input, words);
  std::vector<std::string> blocked = input.hits;
  in->prompt.input = input.text;
  // Built once, after the cleaning, so each model in the chain gets the same messages.
  const json messages = prompts::copilot(in->prompt);

  const auto elapsed = [&start] { return std::chrono::duration_cast<milliseconds>(clock::now() - start); };
  // (No co_await inside a conditional expression: GCC 12 destroys its temporaries twice.)
  std::vector<ai::ModelSpec> chain;
  // If cleaning left nothing of the input, the chain stays empty and no model is asked. A budget
  // shortened below the list limit caps the lookup as well.
  if (!in->prompt.input.empty()) chain = co_await chain_of(svc, *st, std::min(kListLimit, st->budget));
  std::string line, model, dirty_model;
  int tries = 0;
  std::size_t answered_at = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Worked out anew for each try, so a slow model takes time from the later ones. With 2000 ms
    // left, a local model's 3000 ms limit becomes 2000; with 80 ms left the loop stops.
    const auto left = st->budget - elapsed();
    if (left < kMinTry) break;
    auto try_model = chain[i];
    try_model.limit = std::min(try_model.limit, left);
    ++tries;
    // The length passed is a loose bound, 120 for a max_length of 30; spoken_line makes the exact
    // cut afterwards.
    auto answer = co_await ai::ask_model(st->fetcher, try_model, messages, 0.8,
                                         static_cast<int>(in->prompt.max_length) * 4, svc.opts.ai_loopback_for_tests);
    if (!answer.ok) {
      // The name is shortened and made printable before logging, and the messages are kept out of
      // the log.
      log_info("副驾模型 " + printable(try_model.name.substr(0, 80)) + " 没有给出回答：" + answer.why);
      continue;
    }
    std::string said = spoken_line(answer.text, in->prompt.max_length);
    if (said.empty()) continue;
    // Cleaned after the cut, so the words are checked in the very line that would be spoken.
    auto clean = banned::clean_reply(said, words);
    // Gathers words from the input and from every answer tried, each once, so blocked_words can be
    // filled even when the final line is fine.
    for (const auto& h : clean.hits)
      if (std::find(blocked.begin(), blocked.end(), h) == blocked.end()) blocked.push_back(h);
    if (clean.text.empty()) {
      // Remembers that a model did answer but nothing survived cleaning. A later model's good line
      // takes precedence over it.
      dirty_model = try_model.name;
      continue;
    }
    line = clean.text;
    model = try_model.name;
    // The index in the chain, not the number of tries; anything above 0 is reported as a fallback.
    answered_at = i;
    break;
  }

  json out = {{"ok", true},
              {"tries", tries},
              {"context_kept", in->kept},
              {"context_dropped", in->dropped},
              {"ttl_seconds", in->ttl},
              {"blocked_words", blocked},
              {"persona_id", persona_id}};
  if (!line.empty()) {
    out["reply_text"] = line;
    out["model"] = model;
    out["fallback"] = answered_at > 0;
  } else if (!dirty_model.empty()) {
    // Reached when no model gave a usable line and at least one answer was emptied by the
    // cleaning. The notice and error_code replace it, so the page can tell this from a chain that
    // never answered.
    out["reply_text"] = std::string(kBlockedLine);
    out["model"] = dirty_model;
    out["fallback"] = tries > 1;
    out["error_code"] = kBlocked;
  } else {
    // No model gave any text to clean: the chain was empty, failed, ran out of time or returned
    // blanks. An empty model name marks the line as canned.
    out["reply_text"] = canned_line(original_input);
    out["model"] = "";
    out["fallback"] = true;
  }
  out["latency_ms"] = elapsed().count();
  co_return json_reply(http::status::ok, out);
}

}  // namespace

void add_copilot_routes(Service& s, std::shared_ptr<WatchedFile<json>> banned_lists) {
  auto st = std::make_shared<CopilotState>();
  // The watched file is shared with whoever passed it in, so an edit to the lists takes effect
  // here without registering the routes again.
  st->banned = std::move(banned_lists);
  using Fn = asio::awaitable<Reply> (*)(const Request&, Context&, Service&, std::shared_ptr<CopilotState>);
  // Adapts the handlers that need CopilotState to the route signature; each closure owns a share
  // of `st`, which keeps it alive as long as the routes.
  auto bind = [st](Fn fn) {
    return [st, fn](const Request& req, Context& ctx, Service& svc) { return fn(req, ctx, svc, st); };
  };
  s.add_route({.method = http::verb::get,
               .path = "/api/solvane/persona",
               .handler = get_personas,
               .access = Access::MaybeUser});
  // The body is accepted as any object because its fields depend on `op`; post_persona and
  // personas::check look at them. Guests are let through to the handler, which gives its own
  // refusal.
  s.add_route({.method = http::verb::post,
               .path = "/api/solvane/persona",
               .handler = post_persona,
               .access = Access::MaybeUser,
               .body = kAnyObject,
               .max_body = kPersonaBodyBytes});
  s.add_route({.method = http::verb::get,
               .path = "/api/solvane/models",
               .handler = bind(get_models),
               .access = Access::MaybeUser});
  // Signed-in users and guests both get here; the handler itself restricts it to this computer or
  // TLS and counts each caller.
  s.add_route({.method = http::verb::post,
               .path = "/api/solvane/reply",
               .handler = bind(post_reply),
               .access = Access::MaybeUser,
               .body = kReplyFields,
               .max_body = kReplyBodyBytes});
}

}  // namespace veltra::svc
