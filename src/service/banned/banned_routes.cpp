// GET /api/banned: the administrator's banned-word lists for logged-in users, from banned.json
// in the data folder (re-read when it changes, checked at most once a second). A missing file
// is written with the lists the pages have built in; a malformed or oversized one is logged and
// the lists in use are kept. The pages screen texts themselves: no text ever comes here.
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "banned/builtin_lists.h"
#include "banned/reply_clean.h"
#include "core/log.h"
#include "core/service.h"
#include "core/watched_file.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::uintmax_t kMaxFileBytes = 512 * 1024;
constexpr std::size_t kMaxGroups = 100;  // per platform, and general groups
constexpr std::size_t kMaxWords = 5000;  // per list
constexpr std::size_t kMaxWordChars = 64;
constexpr std::size_t kMaxNameChars = 40;
// A live reply is a sentence or two; the prompt asks for at most 60 characters.
constexpr std::size_t kMaxReplyChars = 2000;
// The pages' platform keys; other keys of the file are not served.
constexpr const char* kPlatforms[] = {"douyin", "xhs", "kuaishou", "sph"};

// Characters, not bytes: the parser has already refused invalid UTF-8.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The usable words of `v` (a list): non-empty texts of at most kMaxWordChars, at most kMaxWords.
json words(const json& v, const std::string& where, std::vector<std::string>& warnings) {
  json out = json::array();
  std::size_t dropped = 0;
  for (const auto& w : v) {
    if (out.size() >= kMaxWords || !w.is_string() || w.get_ref<const std::string&>().empty() ||
        chars(w.get_ref<const std::string&>()) > kMaxWordChars) {
      ++dropped;
      continue;
    }
    out.push_back(w);
  }
  if (dropped)
    warnings.push_back("违禁词表 " + where + " 有 " + std::to_string(dropped) + " 个词不是文本、为空、超过 " +
                       std::to_string(kMaxWordChars) + " 字或超出 " + std::to_string(kMaxWords) + " 个，已忽略");
  return out;
}

// The groups of `v` (a list of {cat, name, ws}) that can be used.
json groups(const json& v, const std::string& where, std::vector<std::string>& warnings) {
  json out = json::array();
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& g = v[i];
    const std::string at = where + " 第 " + std::to_string(i + 1) + " 组";
    if (out.size() >= kMaxGroups) {
      warnings.push_back("违禁词表 " + where + " 超过 " + std::to_string(kMaxGroups) + " 组，其余已忽略");
      break;
    }
    if (!g.is_object() || !g.contains("name") || !g["name"].is_string() || !g.contains("ws") || !g["ws"].is_array() ||
        g["name"].get_ref<const std::string&>().empty() ||
        chars(g["name"].get_ref<const std::string&>()) > kMaxNameChars) {
      warnings.push_back("违禁词表 " + at + " 应有名称（1 到 40 字）和词列表 ws，已忽略");
      continue;
    }
    int cat = 0;
    if (g.contains("cat") && !g["cat"].is_null()) {
      // As read (0 to 2 parse as unsigned): a huge number must not wrap into the range.
      const auto& c = g["cat"];
      if (c.is_number_unsigned() && c.get<std::uint64_t>() <= 2) cat = static_cast<int>(c.get<std::uint64_t>());
      else warnings.push_back("违禁词表 " + at + " 的 cat 应为 0、1 或 2，已按 0 处理");
    }
    out.push_back({{"cat", cat}, {"name", g["name"]}, {"ws", words(g["ws"], at, warnings)}});
  }
  return out;
}

// The lists `j` holds in the reply's shape, or nothing when `j` is not of that shape at all.
// Entries that cannot be used are dropped with a warning each.
std::optional<json> check_banned(const json& j, std::vector<std::string>& warnings) {
  if (!j.is_object() || !j.contains("general") || !j["general"].is_array() || !j.contains("platforms") ||
      !j["platforms"].is_object() || (j.contains("groups") && !j["groups"].is_array()))
    return std::nullopt;
  json out = {{"general", words(j["general"], "general", warnings)}, {"platforms", json::object()}};
  // Words that only warn, never stop a start; without the key the pages keep their own set.
  if (j.contains("warn")) {
    if (j["warn"].is_array()) out["warn"] = words(j["warn"], "warn", warnings);
    else warnings.push_back("违禁词表 warn 应为词列表，已忽略");
  }
  if (j.contains("groups")) {
    out["groups"] = groups(j["groups"], "groups", warnings);
    // A reader of the plain shape sees every general word; one that knows `groups` keeps the
    // categories. Words already listed stay once.
    auto& gen = out["general"];
    std::set<std::string> seen;
    for (const auto& w : gen) seen.insert(w.get<std::string>());
    for (const auto& g : out["groups"])
      for (const auto& w : g["ws"])
        if (gen.size() < kMaxWords && seen.insert(w.get<std::string>()).second) gen.push_back(w);
  }
  for (const char* key : kPlatforms) {
    auto it = j["platforms"].find(key);
    if (it == j["platforms"].end() || it->is_null()) continue;
    if (!it->is_object() || !it->contains("groups") || !(*it)["groups"].is_array()) {
      warnings.push_back(std::string("违禁词表平台 ") + key + " 应为带 groups 列表的对象，已忽略");
      continue;
    }
    json p = {{"label", it->contains("label") && (*it)["label"].is_string() ? (*it)["label"] : json(key)},
              {"groups", groups((*it)["groups"], key, warnings)}};
    out["platforms"][key] = std::move(p);
  }
  return out;
}

// Writes the built-in lists as the administrator's file to edit; a failure only costs the file.
void write_default(const fs::path& file, std::vector<std::string>& warnings) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto tmp = file;
  tmp += ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    std::vector<std::string> unused;
    out << check_banned(json::parse(banned::kBuiltinLists), unused)->dump(2) << '\n';
    out.flush();
    if (!out) {
      warnings.push_back("无法写入默认违禁词表 " + tmp.string());
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) warnings.push_back("无法写入默认违禁词表 " + file.string() + "：" + ec.message());
}

// The lists of the file, or nothing to keep those in use; a missing file is written first.
std::optional<json> read_banned(const fs::path& file, std::vector<std::string>& warnings) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    write_default(file, warnings);
    return check_banned(json::parse(banned::kBuiltinLists), warnings);
  }
  if (fs::file_size(file, ec) > kMaxFileBytes && !ec) {
    warnings.push_back("违禁词表 " + file.string() + " 超过 512 KB，继续使用原来的词表");
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = json::parse(text, nullptr, false);
  std::optional<json> lists;
  if (!j.is_discarded()) lists = check_banned(j, warnings);
  if (!lists)
    warnings.push_back("违禁词表 " + file.string() +
                       " 不是有效的词表（应为含 general 列表和 platforms 对象的 JSON），继续使用原来的词表");
  return lists;
}

}  // namespace

std::shared_ptr<WatchedFile<json>> add_banned_routes(Service& s) {
  std::vector<std::string> unused;
  auto cache = std::make_shared<WatchedFile<json>>(
      s.opts.data_dir / "banned.json", *check_banned(json::parse(banned::kBuiltinLists), unused), read_banned);

  Route get{http::verb::get, "/api/banned", [cache](const Request&, Context&, Service& svc) -> asio::awaitable<Reply> {
              const json* lists = co_await cache->get(svc.pool);
              co_return ok_reply({{"banned", *lists}});
            }};
  get.access = Access::User;
  s.add_route(std::move(get));

  // The live view's model replies, cleaned against the same lists before they reach the stage.
  // Anyone: the words are the pages' own built-in lists unless the administrator changed them,
  // and a guest with an own model gets clean replies too.
  static constexpr ArgSpec kCleanBody[] = {{"text", ArgType::String}, {"platform", ArgType::String, false}};
  s.add_route({.method = http::verb::post,
               .path = "/api/live/ai-clean",
               .handler = [cache](const Request&, Context& ctx, Service& svc) -> asio::awaitable<Reply> {
                 const auto text = ctx.body["text"].get<std::string>();
                 const auto platform = ctx.body.value("platform", std::string());
                 if (chars(text) > kMaxReplyChars)
                   co_return err_reply(http::status::bad_request,
                                       "回复太长（最多 " + std::to_string(kMaxReplyChars) + " 字）");
                 if (platform.size() > 32) co_return err_reply(http::status::bad_request, "平台名称不对");
                 const json* lists = co_await cache->get(svc.pool);
                 auto cleaned = banned::clean_reply(text, banned::words_for(*lists, platform));
                 co_return ok_reply({{"text", cleaned.text}, {"hits", cleaned.hits}});
               },
               .access = Access::Anyone,
               .body = kCleanBody,
               .max_body = 16 * 1024});
  return cache;
}

}  // namespace veltra::svc
