// The personas' store: the built-in table and prepared statements on copilot_personas, every
// query bound to the caller's account.
#include "personas.h"

#include <stdexcept>

#include "text.h"

namespace veltra::svc::personas {

namespace {

using json = nlohmann::json;

// Custom personas are "u" + their row id, so that they never meet a built-in id.
constexpr std::string_view kCustomPrefix = "u";

// Accepts the prefix followed by digits only: "u42" gives 42, while "u", "u4x" and "builtin-food"
// give nothing. The cap of 19 characters leaves at most 18 digits, so n cannot overflow a 64-bit
// integer.
std::optional<std::int64_t> row_of(const std::string& id) {
  if (!id.starts_with(kCustomPrefix) || id.size() <= kCustomPrefix.size() || id.size() > 19) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = kCustomPrefix.size(); i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return std::nullopt;
    n = n * 10 + (id[i] - '0');
  }
  return n;
}

// A text field: trimmed, line breaks and other control characters turned into blanks; nothing
// (with the reason) when it is not a text or is too long.
result<std::string> field(const json& body, const char* key, std::size_t max, const char* label) {
  // A missing key and a null both read as an empty text; whether that is acceptable is left to the
  // caller, as check does for the name.
  if (!body.contains(key) || body[key].is_null()) return std::string();
  if (!body[key].is_string()) return error{std::string(label) + "应为文本"};
  std::string s(trim(body[key].get<std::string>()));
  // The cast matters: with a signed char the bytes of a Chinese character are negative and would
  // pass the test below 0x20, turning the text into blanks.
  for (auto& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // The limit counts characters, not bytes, so a name of 24 Chinese characters passes although it
  // takes 72 bytes.
  if (utf8_chars(s) > max) return error{std::string(label) + "太长了（最多 " + std::to_string(max) + " 字）"};
  return s;
}

// Reads columns 0 to 5 by position, so the SELECT lists in list and find must both keep the order
// id, name, description, tone, product, rules.
Persona read_row(Stmt& q) {
  Persona p{
      std::string(kCustomPrefix) + std::to_string(q.int64(0)), q.text(1), q.text(2), q.text(3), q.text(4), {}, false};
  // With exceptions off, malformed JSON yields a discarded value that is no array; the persona
  // then loads without rules instead of failing the whole query.
  auto rules = json::parse(q.text(5), nullptr, false);
  if (rules.is_array())
    for (const auto& r : rules)
      if (r.is_string()) p.rules.push_back(r.get<std::string>());
  return p;
}

}  // namespace

// The text and rules keys are the ones check reads; id and builtin go out only, and check ignores
// them in a request.
json to_json(const Persona& p) {
  return {{"id", p.id},           {"name", p.name},   {"desc", p.desc},      {"tone", p.tone},
          {"product", p.product}, {"rules", p.rules}, {"builtin", p.builtin}};
}

// Built once, on the first call, and shared by reference afterwards. The entries are filled by
// position, and the first five fields are all strings, so reordering them in Persona would still
// compile but mix up the texts.
const std::vector<Persona>& builtins() {
  static const std::vector<Persona> list = {
      {"builtin-fashion",
       "服装主播·亲切姐",
       "像朋友一样聊穿搭，先问身材场合再推荐",
       "亲切、耐心、不催单",
       "女装",
       {"回复不超过 30 字，口语化", "尺码问题先问身高体重"},
       true},
      {"builtin-beauty",
       "美妆主播·专业顾问",
       "讲成分讲肤质，不夸功效",
       "专业、温和、实在",
       "美妆护肤",
       {"不说治疗、根治之类的功效承诺", "敏感肌先建议试用"},
       true},
      {"builtin-food",
       "食品主播·实在哥",
       "讲产地讲口感，价格说清楚",
       "爽快、接地气",
       "零食生鲜",
       {"保质期、发货地只说资料里有的", "回复不超过 30 字"},
       true},
      {"builtin-home",
       "家居日用·省心管家",
       "讲清楚怎么用、用在哪，帮观众省心",
       "细心、条理清楚",
       "家居日用",
       {"先说用法再说优惠", "不比较别家品牌"},
       true},
      {"builtin-teacher",
       "知识主播·耐心老师",
       "把问题讲明白，不卖焦虑",
       "耐心、鼓励、不夸大",
       "课程知识",
       {"不承诺提分或包过", "听不懂的问题先复述再回答"},
       true},
  };
  return list;
}

std::vector<Persona> list(Db& db, std::int64_t account) {
  // A copy, so that appending the account's rows leaves the shared table alone.
  std::vector<Persona> out = builtins();
  if (account <= 0) return out;
  Stmt q(db.handle(),
         "SELECT id, name, description, tone, product, rules FROM copilot_personas WHERE account_id = ? ORDER BY id");
  q.bind(1, account);
  while (q.step()) out.push_back(read_row(q));
  return out;
}

std::optional<Persona> find(Db& db, std::int64_t account, const std::string& id) {
  // Built-in personas are matched before the account is looked at, so a guest can find them too.
  for (const auto& p : builtins())
    if (p.id == id) return p;
  const auto row = row_of(id);
  if (!row || account <= 0) return std::nullopt;
  // Filtering on both columns makes another account's persona look the same as one that does not
  // exist.
  Stmt q(db.handle(),
         "SELECT id, name, description, tone, product, rules FROM copilot_personas WHERE account_id = ? AND id = ?");
  q.bind(1, account).bind(2, *row);
  if (!q.step()) return std::nullopt;
  return read_row(q);
}

// Stops at the first field that fails, so the caller gets one reason at a time. The result has an
// empty id and builtin false; the id comes from create.
result<Persona> check(const json& body) {
  Persona p;
  auto name = field(body, "name", kMaxNameChars, "人设名称");
  if (!name) return error{name.message()};
  // Covers a missing, null or blank name alike, since field returns an empty text for each.
  if (name->empty()) return error{"人设名称不能为空"};
  p.name = *name;
  auto desc = field(body, "desc", kMaxDescChars, "人设描述");
  if (!desc) return error{desc.message()};
  auto tone = field(body, "tone", kMaxToneChars, "语气");
  if (!tone) return error{tone.message()};
  auto product = field(body, "product", kMaxProductChars, "主营品类");
  if (!product) return error{product.message()};
  p.desc = *desc;
  p.tone = *tone;
  p.product = *product;
  if (body.contains("rules") && !body["rules"].is_null()) {
    if (!body["rules"].is_array()) return error{"规矩应为文本列表"};
    // Counted before blank rules are dropped: six entries are refused even if two of them are
    // empty.
    if (body["rules"].size() > kMaxRules) return error{"规矩最多 " + std::to_string(kMaxRules) + " 条"};
    for (const auto& r : body["rules"]) {
      // Wrapping the entry in a small object lets field apply its usual checks. A null entry
      // becomes an empty text and is skipped below, while a number is refused.
      auto rule = field(json{{"r", r}}, "r", kMaxRuleChars, "每条规矩");
      if (!rule) return error{rule.message()};
      if (!rule->empty()) p.rules.push_back(*rule);
    }
  }
  return p;
}

result<std::string> create(Db& db, std::int64_t account, const Persona& p, std::int64_t now) {
  std::string id, refused;
  // A full account is not a database failure: the callback returns normally and leaves its reason
  // in refused, while success leaves the new id in id.
  auto w = db.write([&](Db& d) {
    Stmt count(d.handle(), "SELECT COUNT(*) FROM copilot_personas WHERE account_id = ?");
    count.bind(1, account);
    count.step();
    // With 29 stored the insert goes ahead and makes 30; with 30 it is refused.
    if (count.int64(0) >= static_cast<std::int64_t>(kMaxPerAccount)) {
      refused = "自定义人设最多 " + std::to_string(kMaxPerAccount) + " 个，请先删掉不用的";
      return;
    }
    Stmt ins(d.handle(),
             "INSERT INTO copilot_personas (account_id, name, description, tone, product, rules, created)"
             " VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, account).bind(2, p.name).bind(3, p.desc).bind(4, p.tone).bind(5, p.product);
    // The rules are stored as JSON text, "[]" when there are none, which read_row parses back.
    ins.bind(6, json(p.rules).dump()).bind(7, now).step();
    // The row id belongs to the connection's latest insert, so it must be read before anything
    // else is inserted there. Row 42 becomes "u42", which row_of turns back into 42.
    id = std::string(kCustomPrefix) + std::to_string(sqlite3_last_insert_rowid(d.handle()));
  });
  // Database failures are thrown, whereas a refusal the user can act on is returned as an error.
  if (!w) throw std::runtime_error(w.message());
  if (!refused.empty()) return error{refused};
  return id;
}

result<void> remove(Db& db, std::int64_t account, const std::string& id) {
  // Checked first to give built-in personas their own reason; row_of would reject their ids as
  // unknown.
  for (const auto& p : builtins())
    if (p.id == id) return error{"内置人设不能删除"};
  const auto row = row_of(id);
  if (!row) return error{"没有这个人设（可能已删除）"};
  bool gone = false;
  auto w = db.write([&](Db& d) {
    Stmt del(d.handle(), "DELETE FROM copilot_personas WHERE account_id = ? AND id = ?");
    del.bind(1, account).bind(2, *row).step();
    // Must directly follow the DELETE, because the count is that of the connection's latest
    // change. Zero means no row had both this id and this account.
    gone = sqlite3_changes(d.handle()) > 0;
  });
  if (!w) throw std::runtime_error(w.message());
  if (!gone) return error{"没有这个人设（可能已删除）"};
  return {};
}

}  // namespace veltra::svc::personas
