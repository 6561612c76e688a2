// The script library paths: list (previews, no texts), one script, save (with the stale-save
// check), delete, one-field patch and move, the kept versions and the recycle bin and their
// restore. Every path needs a login; every query names the caller's account, so one account
// never reads or changes another's scripts.
#include <chrono>
#include <variant>

#include "core/service.h"
#include "scripts_store.h"

namespace veltra::svc {

namespace {

using json = nlohmann::json;
namespace sc = scripts;

// Whole seconds since the epoch. The handlers call it inside the function they hand to the store,
// so a stored time is that of the store work, not of the request's arrival.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A refusal carries its HTTP status as a plain number, such as 404 or 507, and is turned into a
// reply here.
Reply refused(const sc::Refusal& r) { return err_reply(static_cast<http::status>(r.status), r.err); }

// A script can hold a code that the names no longer list. It then shows as "其他", while the code
// itself still goes out unchanged in the origin field.
std::string origin_name(const std::map<std::int64_t, std::string>& names, std::int64_t code) {
  auto it = names.find(code);
  return it == names.end() ? "其他" : it->second;
}

// The reply for one script. append_entry writes the same fields by hand for the list, so a field
// added, renamed or dropped here needs the same change there, or the two replies differ.
json entry_json(const sc::Entry& e, const std::map<std::int64_t, std::string>& names, bool with_text) {
  json j = {{"title", e.title},
            {"folder", e.folder},
            {"pinned", e.pinned},
            {"origin", e.origin},
            {"origin_name", origin_name(names, e.origin)},
            {"source", e.source},
            {"created", e.created},
            {"updated", e.updated},
            {"size", e.size},
            {"preview", e.preview},
            {"version", e.version}};
  if (with_text) j["text"] = e.text;
  return j;
}

// JSON object keys are strings, so the codes are written as text: {0: "其他"} becomes {"0": "其他"}.
json origins_json(const std::map<std::int64_t, std::string>& names) {
  json o = json::object();
  for (const auto& [code, name] : names) o[std::to_string(code)] = name;
  return o;
}

// One State serves all the script routes: add_script_routes makes it, and the function stored in
// each route shares its ownership.
struct State {
  explicit State(std::filesystem::path file) : origins(std::move(file)) {}
  sc::Origins origins;
};

using Names = std::map<std::int64_t, std::string>;

// One list entry as JSON text, fields in json_reply's (sorted) order: written straight to text,
// a list of thousands costs a few copies instead of a tree of thousands of objects.
void append_entry(std::string& out, const sc::Entry& e, const Names& names) {
  // The key argument brings its own punctuation (comma or opening brace, quotes, colon) and is
  // copied as it stands; only the value is formatted. With v = 5, num(",\"size\":", v) adds
  // ,"size":5 to the text.
  const auto num = [&out](const char* key, std::int64_t v) {
    out += key;
    out += std::to_string(v);
  };
  // Titles, folders and previews can hold quotes or backslashes, so the value goes through
  // append_json_string; plain appending could break the whole list.
  const auto str = [&out](const char* key, std::string_view v) {
    out += key;
    append_json_string(out, v);
  };
  num("{\"created\":", e.created);
  str(",\"folder\":", e.folder);
  num(",\"origin\":", e.origin);
  str(",\"origin_name\":", origin_name(names, e.origin));
  out += e.pinned ? ",\"pinned\":true" : ",\"pinned\":false";
  str(",\"preview\":", e.preview);
  num(",\"size\":", e.size);
  str(",\"source\":", e.source);
  str(",\"title\":", e.title);
  num(",\"updated\":", e.updated);
  num(",\"version\":", e.version);
  out += '}';
}

asio::awaitable<Reply> list_scripts(const Request&, Context& ctx, Service& svc, State& st) {
  const auto uid = ctx.user->id;
  // The scripts and the origin names are fetched in one store call. uid is copied into the
  // function, while st is taken by reference and lives as long as the route.
  auto read = [uid, &st](Db& db) { return std::make_pair(sc::list(db, uid), st.origins.get()); };
  auto [entries, names] = co_await svc.store(read);
  std::string out = "{\"ok\":true,\"origins\":";
  // With the replace handler, a name with broken UTF-8 gets a replacement character; the default
  // handler would throw and the list would fail.
  out += origins_json(names).dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"scripts\":[";
  std::size_t guess = 64;
  // A size hint, not a limit. Each entry counts its variable text plus 200 bytes for keys and
  // numbers: two entries with 100 bytes of text each give 64 + 2 * 300 = 664. Escapes can exceed
  // it, and the string then grows by itself.
  for (const auto& e : entries) guess += e.title.size() + e.preview.size() + e.folder.size() + 200;
  out.reserve(guess);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    append_entry(out, entries[i], names);
  }
  out += "]}";
  co_return json_text_reply(http::status::ok, std::move(out));
}

asio::awaitable<Reply> get_script(const Request& req, Context& ctx, Service& svc, State& st) {
  auto title = query_param(req.target(), "title");
  if (!title || title->empty()) co_return err_reply(http::status::bad_request, "缺少台词标题");
  const auto uid = ctx.user->id;
  auto read = [uid, t = *title, &st](Db& db) { return std::make_pair(sc::get(db, uid, t), st.origins.get()); };
  auto [entry, names] = co_await svc.store(read);
  if (!entry) co_return err_reply(http::status::not_found, "没有这条台词（可能已在别处删除）");
  co_return ok_reply(entry_json(*entry, names, true));
}

asio::awaitable<Reply> put_script(const Request&, Context& ctx, Service& svc, State&) {
  const auto uid = ctx.user->id;
  const auto& b = ctx.body;
  // b is a const json, whose operator[] must not be given a missing key, so optional fields are
  // tested with contains first. A missing title becomes "", which the store turns into a dated
  // default title.
  std::string title = b.contains("title") && b["title"].is_string() ? b["title"].get<std::string>() : "";
  // Read without a test because kPutBody lists text as a required string.
  std::string text = b["text"].get<std::string>();
  std::string source = b.contains("source") && b["source"].is_string() ? b["source"].get<std::string>() : "";
  // An absent folder and an empty one differ: without the field a stored script stays where it is,
  // while "" takes it out of its folder.
  std::optional<std::string> folder;
  if (b.contains("folder") && b["folder"].is_string()) folder = b["folder"].get<std::string>();
  // The version the caller's text was made from. Absent or null means no stale-save check, and the
  // save then replaces whatever is stored.
  std::optional<std::int64_t> base;
  if (b.contains("base") && !b["base"].is_null()) base = b["base"].get<std::int64_t>();
  const auto quota = svc.settings().account_quota_bytes();
  auto save = [uid, title, text, source, folder, base, quota](Db& db) {
    return sc::put(db, uid, title, text, source, folder, now_secs(), base, quota);
  };
  auto out = co_await svc.store(save);
  if (auto* r = std::get_if<sc::Refusal>(&out)) co_return refused(*r);
  const auto& saved = std::get<sc::Saved>(out);
  const auto& e = saved.entry;
  if (saved.conflict) {
    // The caller's own script: the newer text comes along, for a choice without another call.
    json j = {{"ok", false},    {"err", "云端已有更新的版本"}, {"conflict", true},    {"title", e.title},
              {"text", e.text}, {"version", e.version},        {"updated", e.updated}};
    co_return json_reply(http::status::conflict, j);
  }
  // The title goes back because the store may have trimmed it or replaced it with a dated default;
  // later calls must use the returned one to find the script.
  co_return ok_reply({{"title", e.title}, {"updated", e.updated}, {"size", e.size}, {"version", e.version}});
}

asio::awaitable<Reply> delete_script(const Request&, Context& ctx, Service& svc, State&) {
  const auto uid = ctx.user->id;
  std::string title = ctx.body["title"].get<std::string>();
  auto del = [uid, title](Db& db) { return sc::remove(db, uid, title, now_secs()); };
  // remove returns an optional refusal, so a value here means failure and an empty result means
  // the script was deleted.
  if (auto r = co_await svc.store(del)) co_return refused(*r);
  co_return ok_reply();
}

asio::awaitable<Reply> patch_script(const Request&, Context& ctx, Service& svc, State& st) {
  const auto uid = ctx.user->id;
  const auto& b = ctx.body;
  std::string title = b["title"].get<std::string>();
  // A null field counts as absent, so {"title": "A", "pinned": true, "origin": null} is one
  // change. sc::patch refuses a body that sets none or more than one.
  sc::Patch p;
  if (b.contains("pinned") && !b["pinned"].is_null()) p.pinned = b["pinned"].get<bool>();
  if (b.contains("origin") && !b["origin"].is_null()) p.origin = b["origin"].get<std::int64_t>();
  if (b.contains("newTitle") && !b["newTitle"].is_null()) p.new_title = b["newTitle"].get<std::string>();
  auto change = [uid, title, p, &st](Db& db) { return sc::patch(db, uid, title, p, st.origins.get(), now_secs()); };
  auto out = co_await svc.store(change);
  if (auto* r = std::get_if<sc::Refusal>(&out)) co_return refused(*r);
  // On success the variant holds the title the script now has: the cleaned new one after a rename,
  // otherwise the title that was sent.
  co_return ok_reply({{"title", std::get<std::string>(out)}});
}

asio::awaitable<Reply> move_scripts(const Request&, Context& ctx, Service& svc, State&) {
  const auto uid = ctx.user->id;
  const auto& b = ctx.body;
  std::vector<std::string> titles;
  // The element types are checked here, before the store is called, so one bad element refuses the
  // request with nothing moved.
  for (const auto& t : b["titles"]) {
    if (!t.is_string()) co_return err_reply(http::status::bad_request, "字段 titles 应为标题的列表");
    titles.push_back(t.get<std::string>());
  }
  std::string folder = b.contains("folder") && b["folder"].is_string() ? b["folder"].get<std::string>() : "";
  auto mv = [uid, titles, folder](Db& db) { return sc::move(db, uid, titles, folder); };
  auto out = co_await svc.store(mv);
  if (auto* r = std::get_if<sc::Refusal>(&out)) co_return refused(*r);
  co_return ok_reply({{"moved", std::get<std::int64_t>(out)}});
}

// The preview is worked out from the full text at each call, as a Revision carries no stored one.
// The text itself is left out; list_revisions adds it for a single revision.
json revision_json(const sc::Revision& r) {
  return {{"id", r.id},
          {"title", r.title},
          {"reason", r.reason},
          {"updated", r.updated},
          {"kept", r.kept},
          {"size", r.size},
          {"preview", sc::preview_of(r.text)}};
}

// ?title=T: the kept texts of one script (its own and, once deleted, its deletion);
// ?deleted=1: the recycle bin. With ?id=N only that revision, with its text.
asio::awaitable<Reply> list_revisions(const Request& req, Context& ctx, Service& svc, State&) {
  auto title = query_param(req.target(), "title");
  auto deleted = query_param(req.target(), "deleted");
  auto id = query_param(req.target(), "id");
  const bool bin = deleted && *deleted == "1";
  // One of the three parameters is enough. An empty title counts as none, so ?title= alone is
  // refused rather than listing the whole account.
  if ((!title || title->empty()) && !bin && !id)
    co_return err_reply(http::status::bad_request, "缺少台词标题（或 deleted=1 查看回收站）");
  const auto uid = ctx.user->id;
  std::optional<std::string> t;
  if (title && !title->empty()) t = *title;
  // Title and bin narrow the list together: both given, only the deletions of that title remain.
  // With id alone neither filter applies.
  auto read = [uid, t, bin](Db& db) {
    auto all = sc::revisions(db, uid, t, now_secs(), bin);  // prunes first: the usage follows
    return std::make_pair(std::move(all), sc::usage(db, uid));
  };
  auto [all, used] = co_await svc.store(read);
  if (id) {
    // The id is compared as text, so no parsing can fail: "12" finds revision 12, while "012" or
    // "abc" matches nothing and gets the 404 below.
    for (const auto& r : all)
      if (std::to_string(r.id) == *id) {
        json j = revision_json(r);
        j["text"] = r.text;
        co_return ok_reply({{"revision", j}});
      }
    co_return err_reply(http::status::not_found, "没有这个版本（可能已过期）");
  }
  json list = json::array();
  for (const auto& r : all) list.push_back(revision_json(r));
  // What the account holds against its quota, so that the page can say how full it is.
  co_return ok_reply({{"revisions", list}, {"usage", used}, {"quota", svc.settings().account_quota_bytes()}});
}

// {id}: one kept version or deleted script gone for good; {deleted: true}: the whole recycle bin.
asio::awaitable<Reply> purge_revisions(const Request&, Context& ctx, Service& svc, State&) {
  const auto uid = ctx.user->id;
  const auto& b = ctx.body;
  std::optional<std::int64_t> id;
  if (b.contains("id") && !b["id"].is_null()) id = b["id"].get<std::int64_t>();
  const bool bin = b.contains("deleted") && b["deleted"].is_boolean() && b["deleted"].get<bool>();
  if (!id && !bin) co_return err_reply(http::status::bad_request, "缺少版本编号 id（或 deleted: true 清空回收站）");
  // sc::purge takes a missing id as "empty the recycle bin", and bin itself is not passed on. The
  // check above is therefore what keeps an empty body from clearing the bin. With both fields
  // given, the id wins and the rest of the bin stays.
  auto drop = [uid, id](Db& db) {
    auto out = sc::purge(db, uid, id);
    return std::make_pair(std::move(out), sc::usage(db, uid));
  };
  auto [out, used] = co_await svc.store(drop);
  if (auto* r = std::get_if<sc::Refusal>(&out)) co_return refused(*r);
  co_return ok_reply({{"removed", std::get<std::int64_t>(out)}, {"usage", used}});
}

asio::awaitable<Reply> restore_revision(const Request&, Context& ctx, Service& svc, State&) {
  const auto uid = ctx.user->id;
  const std::int64_t id = ctx.body["id"].get<std::int64_t>();
  const auto quota = svc.settings().account_quota_bytes();
  // The return type is spelled out because the two returns differ: a Refusal on one path, an Entry
  // on the other.
  auto back = [uid, id, quota](Db& db) -> sc::Outcome<sc::Entry> {
    auto r = sc::restore(db, id, now_secs(), uid, quota);
    if (auto* no = std::get_if<sc::Refusal>(&r)) return *no;
    // restore has just written a script under the title it returns, and the read follows in the
    // same store call, so the optional is dereferenced without a test.
    return *sc::get(db, uid, std::get<std::string>(r));
  };
  auto out = co_await svc.store(back);
  if (auto* r = std::get_if<sc::Refusal>(&out)) co_return refused(*r);
  const auto& e = std::get<sc::Entry>(out);
  co_return ok_reply({{"title", e.title}, {"version", e.version}, {"updated", e.updated}, {"pinned", e.pinned}});
}

using ScriptHandler = asio::awaitable<Reply> (*)(const Request&, Context&, Service&, State&);

// The third value marks a field as optional when false. The handlers read required fields directly
// and test the optional ones, so making a field optional here means adding a test there.
constexpr ArgSpec kPutBody[] = {{"title", ArgType::String, false},
                                {"text", ArgType::String},
                                {"source", ArgType::String, false},
                                {"folder", ArgType::String, false},
                                {"base", ArgType::Integer, false}};
constexpr ArgSpec kIdBody[] = {{"id", ArgType::Integer}};
constexpr ArgSpec kPurgeBody[] = {{"id", ArgType::Integer, false}, {"deleted", ArgType::Boolean, false}};
constexpr ArgSpec kTitleBody[] = {{"title", ArgType::String}};
constexpr ArgSpec kPatchBody[] = {{"title", ArgType::String},
                                  {"pinned", ArgType::Boolean, false},
                                  {"origin", ArgType::Integer, false},
                                  {"newTitle", ArgType::String, false}};
constexpr ArgSpec kMoveBody[] = {{"titles", ArgType::Array}, {"folder", ArgType::String, false}};

constexpr std::size_t kSmallBody = 8 * 1024;
// Up to kMaxMoveTitles titles of kMaxTitleChars characters, escaped.
constexpr std::size_t kMoveBodyBytes = sc::kMaxMoveTitles * sc::kMaxTitleChars * 6 + 4096;

}  // namespace

// Registers the routes. The handlers are plain functions, so each route stores a small wrapper
// that adds the shared State to the call.
void add_script_routes(Service& s) {
  auto st = std::make_shared<State>(s.opts.data_dir / "origins.json");
  auto add = [&](http::verb m, std::string path, ScriptHandler h, std::optional<std::span<const ArgSpec>> body,
                 std::size_t max_body) {
    // st is captured by value: the copies held by the routes keep the State alive after this
    // function returns. Access::User is set here for all of them, and handlers rely on it when
    // they read ctx.user without a test.
    Route r{m,
            std::move(path),
            [st, h](const Request& req, Context& ctx, Service& svc) { return h(req, ctx, svc, *st); },
            Access::User,
            body,
            max_body};
    s.add_route(std::move(r));
  };
  using V = http::verb;
  add(V::get, "/api/script/list", list_scripts, std::nullopt, kSmallBody);
  add(V::get, "/api/script", get_script, std::nullopt, kSmallBody);
  add(V::put, "/api/script", put_script, kPutBody, sc::kMaxBodyBytes);
  add(V::post, "/api/script/delete", delete_script, kTitleBody, kSmallBody);
  add(V::post, "/api/script/patch", patch_script, kPatchBody, kSmallBody);
  add(V::post, "/api/script/move", move_scripts, kMoveBody, kMoveBodyBytes);
  add(V::get, "/api/script/revisions", list_revisions, std::nullopt, kSmallBody);
  add(V::post, "/api/script/restore", restore_revision, kIdBody, kSmallBody);
  add(V::post, "/api/script/revisions/delete", purge_revisions, kPurgeBody, kSmallBody);
}

}  // namespace veltra::svc
