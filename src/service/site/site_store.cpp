// The site configuration file, the feedback table and the feedback sub-command.
#include "site_store.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/checks.h"
#include "core/settings.h"
#include "text.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ---- site configuration

namespace {

// The JSON kinds a top-level setting may have: fits() tests a value against one, shape_name()
// words it for the warning. A new enumerator needs a case in both; without one fits() falls
// through to false and the setting is dropped.
enum class Shape { object, list, list_or_object, text };

struct Field {
  const char* name;
  Shape shape;
};

// The complete list of settings that get through: load_site_config() copies only these names, so
// another key in site.json disappears without a warning.
constexpr Field kFields[] = {
    {"svc", Shape::object},
    {"contact", Shape::object},
    {"downloads", Shape::list},
    {"multi", Shape::object},
    {"hot_sources", Shape::list_or_object},
    {"hot_hosts", Shape::object},
    {"ocr_mirrors", Shape::list},
    {"faq", Shape::list},
    {"site", Shape::object},
    {"maintain", Shape::object},
    {"head_html", Shape::text},
    {"lv_cloud_base", Shape::text},
    {"lv_live_host", Shape::text},
    {"lv_web_domain", Shape::text},
};

bool fits(const json& v, Shape s) {
  switch (s) {
    case Shape::object: return v.is_object();
    case Shape::list: return v.is_array();
    case Shape::list_or_object: return v.is_array() || v.is_object();
    case Shape::text: return v.is_string();
  }
  return false;
}

const char* shape_name(Shape s) {
  switch (s) {
    case Shape::object: return "对象";
    case Shape::list: return "列表";
    case Shape::list_or_object: return "列表或对象";
    case Shape::text: return "文本";
  }
  return "";
}

// An http(s) address without blanks or control characters, of at most 500 bytes.
bool web_address(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  // `rest` is the length of the scheme, or 0 when neither matches (the comparison is
  // case-sensitive). The next test wants a character other than a slash right after it, so a bare
  // scheme or one followed by a third slash is refused.
  const std::size_t rest = s.starts_with("https://") ? 8 : s.starts_with("http://") ? 7 : 0;
  if (!rest || s.size() <= rest || s.size() > 500 || s[rest] == '/') return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F || c == '\\' || c == '"' || c == '<' || c == '>') return false;
  return true;
}

// One to 32 ASCII letters, digits, _ or -. Case counts, so "News" and "news" pass as two different
// keys.
bool source_key(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// hot_sources: a list of {key, name, url} (or an object of key to {name, url} or to the url).
// Entries without a usable key go; a name past 20 characters or an address that is not http(s)
// is dropped from its entry (the page then uses its own name and address for that key).
json hot_sources_of(const json& in, std::vector<std::string>& warnings) {
  json list = json::array();
  if (in.is_object()) {
    for (const auto& [k, v] : in.items()) {
      // Brings the object form to the list form so the checks below run over one shape. The member
      // name overwrites a "key" inside the value, and a value that is neither object nor string
      // leaves an entry with its key alone.
      json e = v.is_object() ? v : json::object();
      e["key"] = k;
      if (v.is_string()) e["url"] = v;
      list.push_back(std::move(e));
    }
  } else {
    list = in;
  }
  json out = json::array();
  std::vector<std::string> seen;
  for (const auto& e : list) {
    // The cap counts kept entries, not those refused, and is tested before the next one is looked
    // at: a list of exactly 20 good entries gives no warning, while one more element, even a bad
    // one, ends the loop.
    if (out.size() == 20) {
      warnings.push_back("站点配置项 hot_sources 超过 20 个，其余已忽略");
      break;
    }
    // The order of the tests matters: value() throws on anything but an object and
    // get<std::string>() on a key that is not text, so each test guards the one after it. Of two
    // entries with the same key the first wins.
    if (!e.is_object() || !source_key(e.value("key", json())) ||
        std::find(seen.begin(), seen.end(), e["key"].get<std::string>()) != seen.end()) {
      warnings.push_back("站点配置项 hot_sources 有一项缺少 key（字母、数字、- 或 _）或重复，已忽略");
      continue;
    }
    // Built afresh rather than copied, so members other than key, name and url do not reach the
    // page.
    json c = {{"key", e["key"]}};
    seen.push_back(e["key"].get<std::string>());
    const json name = e.value("name", json());
    // An unusable name is left out without a warning, unlike an unusable url; the entry itself
    // stays.
    if (name.is_string() && !name.get<std::string>().empty() && utf8_chars(name.get<std::string>()) <= 20)
      c["name"] = name;
    if (web_address(e.value("url", json()))) c["url"] = e["url"];
    else if (e.contains("url"))
      warnings.push_back("站点配置项 hot_sources 中 " + c["key"].get<std::string>() +
                         " 的 url 不是 http(s) 地址，已忽略");
    out.push_back(std::move(c));
  }
  return out;
}

// hot_hosts: {primary, alternate}, each the aggregator's http(s) base (a trailing / goes).
json hot_hosts_of(const json& in, std::vector<std::string>& warnings) {
  json out = json::object();
  for (const char* k : {"primary", "alternate"}) {
    if (!in.contains(k)) continue;
    // Only an absent member is skipped quietly. A null one fails this test and is warned about,
    // whereas a null top-level setting counts as not set.
    if (!web_address(in[k])) {
      warnings.push_back(std::string("站点配置项 hot_hosts.") + k + " 不是 http(s) 地址，已忽略");
      continue;
    }
    // web_address() has established that the character after the scheme is not a slash, so
    // stripping stops there at the latest: a value ending in "/api//" is stored ending in "/api".
    std::string v = in[k].get<std::string>();
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    out[k] = v;
  }
  return out;
}

// ocr_mirrors: at most two {script, integrity, lang}; a mirror is used only with the
// integrity hash of the pinned file, so an entry without one (or with a bad address) goes.
json ocr_mirrors_of(const json& in, std::vector<std::string>& warnings) {
  json out = json::array();
  for (const auto& m : in) {
    if (out.size() == 2) {
      warnings.push_back("站点配置项 ocr_mirrors 最多两个，其余已忽略");
      break;
    }
    // An element that is not an object gets a null hash here. That makes `hash` false, and the
    // combined test below then stops before m.value(), which would throw on it.
    const json sri = m.is_object() ? m.value("integrity", json()) : json();
    bool hash = sri.is_string();
    if (hash) {
      const auto& h = sri.get_ref<const std::string&>();
      // For "sha384-AB==" the dash is at 6, `alg` is "sha384" and the digest is checked from
      // position 7. "sha256-" fails because its size, 7, is not above dash + 1. Without a dash
      // `alg` is empty, so the && chain ends before dash + 1 is used.
      const auto dash = h.find('-');
      const auto alg = h.substr(0, dash == std::string::npos ? 0 : dash);
      hash = (alg == "sha256" || alg == "sha384" || alg == "sha512") && h.size() > dash + 1 && h.size() < 200 &&
             h.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", dash + 1) ==
                 std::string::npos;
    }
    if (!hash || !web_address(m.value("script", json())) || !web_address(m.value("lang", json()))) {
      warnings.push_back("站点配置项 ocr_mirrors 的一项缺少 script、lang 地址或 integrity 校验值，已忽略");
      continue;
    }
    out.push_back({{"script", m["script"]}, {"integrity", sri}, {"lang", m["lang"]}});
  }
  return out;
}

}  // namespace

// Returns just the settings that passed their checks. A missing file gives an empty object
// silently; a file that is too large, too deeply nested or not a JSON object gives the same with a
// warning. One bad setting costs only itself, not the rest of the file.
json load_site_config(const fs::path& file, std::vector<std::string>& warnings) {
  json out = json::object();
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  auto size = fs::file_size(file, ec);
  // Tested before the file is opened, so an oversized one is not loaded into memory.
  if (ec || size > kMaxSiteConfigBytes) {
    warnings.push_back("站点配置 " + file.string() + " 无法读取或超过 256 KB，已使用默认配置");
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Served as parsed, and written out recursively: deep nesting is refused before parsing.
  if (json_nesting(text) > kMaxJsonNesting) {
    warnings.push_back("站点配置 " + file.string() + " 的嵌套层次太深，已使用默认配置");
    return out;
  }
  // With exceptions turned off, bad input, including an empty text, comes back as a discarded
  // value.
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    warnings.push_back("站点配置 " + file.string() + " 不是有效的 JSON 对象，已使用默认配置");
    return out;
  }
  for (const auto& f : kFields) {
    auto it = j.find(f.name);
    if (it == j.end() || it->is_null()) continue;
    if (fits(*it, f.shape)) out[f.name] = *it;
    else warnings.push_back(std::string("站点配置项 ") + f.name + " 应为" + shape_name(f.shape) + "，已忽略");
  }
  // The addresses the page itself calls are checked one by one: it fetches and runs what they name.
  if (out.contains("hot_sources")) out["hot_sources"] = hot_sources_of(out["hot_sources"], warnings);
  // These steps must follow the shape loop: hot_hosts_of() expects an object and the other two
  // iterate what they get. A result with nothing left in it is still served as an empty list or
  // object.
  if (out.contains("hot_hosts")) out["hot_hosts"] = hot_hosts_of(out["hot_hosts"], warnings);
  if (out.contains("ocr_mirrors")) out["ocr_mirrors"] = ocr_mirrors_of(out["ocr_mirrors"], warnings);
  return out;
}

// ---- feedback

namespace {

// `sql` must select one count and take the time as its first parameter. Pass `address` exactly
// when the statement has a second one; add_feedback() hands in the sender there.
std::int64_t count_since(Db& db, const char* sql, std::int64_t since, const std::string* address) {
  Stmt st(db.handle(), sql);
  st.bind(1, since);
  if (address) st.bind(2, *address);
  return st.step() ? st.int64(0) : 0;
}

}  // namespace

// The key by which submissions are counted per visitor. An IPv6 address keeps its first 64 bits,
// groups a to h becoming "a:b:c:d::/64", so changing the lower half does not start a new count. An
// IPv4-mapped address becomes plain IPv4 and shares its count with the same peer seen over IPv4.
std::string sender_of(const boost::asio::ip::address& a) {
  if (!a.is_v6()) return a.to_string();
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// Checks the fields first, then counts and inserts inside one db.write. A `return` in that lambda
// only leaves the write, so refusals travel out through `out`. On success just the id is set, and
// the kind stays as a fresh FeedbackOutcome has it.
FeedbackOutcome add_feedback(Db& db, Feedback f, const FeedbackLimits& lim) {
  f.text = std::string(trim(f.text));
  f.type = std::string(trim(f.type));
  f.contact = std::string(trim(f.contact));
  if (f.text.empty()) return {FeedbackOutcome::invalid, "请先描述你的问题"};
  if (utf8_chars(f.text) > lim.text)
    return {FeedbackOutcome::invalid, "反馈内容太长了（最多 " + std::to_string(lim.text) + " 字）"};
  if (f.type.empty()) f.type = "其他";
  if (utf8_chars(f.type) > lim.type) return {FeedbackOutcome::invalid, "反馈类型太长了"};
  if (utf8_chars(f.contact) > lim.contact)
    return {FeedbackOutcome::invalid, "联系方式太长了（最多 " + std::to_string(lim.contact) + " 字）"};
  f.time = static_cast<std::int64_t>(std::time(nullptr));

  if (f.sender.empty()) f.sender = f.address;

  FeedbackOutcome out;
  auto r = db.write([&](Db& d) {
    // The comparison in the queries is strict: with a window of 600 seconds an entry made 600
    // seconds ago no longer counts, one made 599 seconds ago does.
    const auto recent = f.time - lim.address_window.count();
    const std::int64_t mine =
        count_since(d, "SELECT COUNT(*) FROM feedback WHERE time > ? AND sender = ?", recent, &f.sender);
    std::int64_t theirs = 0;
    if (f.account_id) {
      Stmt st(d.handle(), "SELECT COUNT(*) FROM feedback WHERE account_id = ? AND time > ?");
      st.bind(1, *f.account_id).bind(2, recent);
      theirs = st.step() ? st.int64(0) : 0;
    }
    // Sender and account are held to the same limit separately, not added up, so changing address
    // does not help a signed-in user. The new entry is not in the counts yet: with a limit of 5, a
    // count of 4 passes and 5 is refused.
    if (mine >= lim.per_address || theirs >= lim.per_address) {
      out = {FeedbackOutcome::too_often,
             "反馈提交得太频繁了，请 " + std::to_string(lim.address_window.count() / 60) + " 分钟后再试"};
      return;
    }
    const auto hour = f.time - lim.all_window.count();
    const std::int64_t all = count_since(d, "SELECT COUNT(*) FROM feedback WHERE time > ?", hour, nullptr);
    if (all >= lim.in_all) {
      out = {FeedbackOutcome::busy, "反馈通道繁忙，请稍后再试"};
      return;
    }
    // When lim.anonymous is below lim.in_all, the difference stays open to signed-in users even
    // while anonymous entries fill their share.
    if (!f.account_id && !f.local) {
      // This computer's entries count among the anonymous ones; only the refusal spares it.
      const std::int64_t anon =
          count_since(d, "SELECT COUNT(*) FROM feedback WHERE time > ? AND account_id IS NULL", hour, nullptr);
      if (anon >= lim.anonymous) {
        out = {FeedbackOutcome::busy, "反馈通道繁忙：请登录后再提交，或稍后再试"};
        return;
      }
    }
    d.require_room();
    Stmt ins(
        d.handle(),
        "INSERT INTO feedback (time, type, text, contact, account_id, address, sender) VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, f.time).bind(2, f.type).bind(3, f.text).bind(4, f.contact);
    // The anonymous count above selects on account_id IS NULL, so a missing account must be stored
    // as NULL and not as 0.
    if (f.account_id) ins.bind(5, *f.account_id);
    else ins.bind_null(5);
    ins.bind(6, f.address).bind(7, f.sender).step();
    // The row id belongs to the connection's latest insert, so it is read inside the write, before
    // another insert can replace it.
    out.id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(d.handle()));
  });
  if (!r) return {FeedbackOutcome::failed, "反馈保存失败，请稍后再试"};
  return out;
}

// The LEFT JOIN keeps entries without a matching account; their `account` stays unset. The account
// id and sender are not selected, so those fields keep their defaults. The caller holds the
// store's lock.
std::vector<Feedback> list_feedback(Db& db) {
  std::vector<Feedback> out;
  Stmt st(db.handle(),
          "SELECT f.id, f.time, f.type, f.text, f.contact, a.acct, f.address FROM feedback f"
          " LEFT JOIN accounts a ON a.id = f.account_id ORDER BY f.id DESC");
  while (st.step()) {
    Feedback f;
    f.id = st.int64(0);
    f.time = st.int64(1);
    f.type = st.text(2);
    f.text = st.text(3);
    f.contact = st.text(4);
    if (!st.is_null(5)) f.account = st.text(5);
    f.address = st.text(6);
    out.push_back(std::move(f));
  }
  return out;
}

int feedback_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::string usage = "用法: veltra-service feedback list [--data-dir DIR]";
  // argc is tested first because argv[1] may not exist. Bad arguments exit with 2, a store that
  // cannot be opened with 1.
  if (argc < 2 || std::string_view(argv[1]) != "list") {
    err << usage << "\n";
    return 2;
  }
  // The rest are the service's own options (for --data-dir and its default).
  auto opts = parse_options(argc - 1, argv + 1, {});
  if (!opts) {
    err << opts.message() << "\n" << usage << "\n";
    return 2;
  }
  auto db = open_service_store(opts->data_dir);
  if (!db) {
    err << db.message() << "\n";
    return 1;
  }
  std::vector<Feedback> all;
  {
    // The entries are copied out under the lock and printed after it is released, so slow output
    // does not hold up the store.
    std::lock_guard lock((*db)->lock());
    all = list_feedback(**db);
  }
  if (all.empty()) {
    out << "还没有反馈。\n";
    return 0;
  }
  out << "共 " << all.size() << " 条反馈（最新在前）\n";
  // Stored text goes through printable() before it reaches the terminal; a field added to this
  // listing needs the same.
  for (const auto& f : all) {
    out << "\n#" << f.id << "  " << local_time(f.time) << "  [" << printable(f.type, true) << "]  来自 "
        << printable(f.address, true);
    if (f.account) out << "  账号 " << printable(*f.account, true);
    if (!f.contact.empty()) out << "  联系 " << printable(f.contact, true);
    out << "\n    " << printable(f.text, true, "    ") << "\n";
  }
  return 0;
}

}  // namespace veltra::svc
