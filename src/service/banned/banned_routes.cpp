// GET /api/banned: the administrator's banned-word lists for logged-in users, from banned.json
// in the data folder (re-read when it changes, checked at most once a second). A missing file
// is written with the lists the pages have built in; a malformed or oversized one is logged and
// the lists in use are kept. The pages screen texts themselves: no text ever comes here.
#include <fstream>
#include <iterator>
#include <memory>

#include "core/log.h"
#include "core/service.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::uintmax_t kMaxFileBytes = 512 * 1024;
constexpr std::size_t kMaxGroups = 100;  // per platform, and general groups
constexpr std::size_t kMaxWords = 5000;  // per list
constexpr std::size_t kMaxWordChars = 64;
constexpr std::size_t kMaxNameChars = 40;
// The pages' platform keys; other keys of the file are not served.
constexpr const char* kPlatforms[] = {"douyin", "xhs", "kuaishou", "sph"};

// The pages' built-in lists. `general` is one list of middle-severity words, so the general
// groups of high severity travel in `groups`, with their category.
constexpr const char* kDefault = R"({
  "general": [],
  "groups": [
    {"cat": 0, "name": "极限词", "ws": ["最好", "最佳", "第一", "顶级", "极致", "最便宜", "最低价", "全网最低", "史上最", "国家级", "世界级", "销量冠军", "No.1", "TOP1", "独一无二", "绝无仅有", "前无古人"]},
    {"cat": 0, "name": "绝对化", "ws": ["百分之百", "绝对", "永久", "永远有效", "彻底", "根除", "万能", "全能", "100%"]},
    {"cat": 1, "name": "虚假承诺", "ws": ["包治", "包好", "根治", "治愈", "见效", "立竿见影", "无效退款", "退款保障", "稳赚", "保本", "躺赚", "零风险", "保收益"]},
    {"cat": 2, "name": "诱导互动", "ws": ["点赞", "关注", "扣1", "扣个1", "扣666", "评论区", "私信我", "加微信", "下单", "上链接"]}
  ],
  "platforms": {
    "douyin": {"label": "抖音", "groups": [
      {"cat": 1, "name": "抖音电商违禁", "ws": ["秒杀", "抢购", "原价", "划线价", "点击领券", "返现", "返红包", "抽奖", "中奖", "免费送", "抽奖送礼", "实物奖励"]},
      {"cat": 0, "name": "抖音医疗功效", "ws": ["减肥", "瘦身", "丰胸", "壮阳", "增高", "祛疤", "生发", "美白", "排毒", "内分泌", "消炎", "杀菌", "抗炎", "修复受损"]},
      {"cat": 2, "name": "抖音导流违禁", "ws": ["其他平台", "淘宝", "拼多多", "京东", "微信", "二维码", "扫码", "搜索", "抖音外", "站外"]}
    ]},
    "kuaishou": {"label": "快手", "groups": [
      {"cat": 1, "name": "快手电商违禁", "ws": ["老铁价", "跳楼价", "清仓", "亏本", "破产价", "倒闭", "拆迁", "违约金", "假一赔十", "祖传", "宫廷秘方", "军需", "专供"]},
      {"cat": 0, "name": "快手功效违禁", "ws": ["补肾", "壮阳", "早泄", "阳痿", "痛风", "三高", "降血压", "降血糖", "糖尿病", "血栓", "湿气", "宫寒", "暖宫"]},
      {"cat": 2, "name": "快手导流违禁", "ws": ["私信", "主页", "微信", "直播间外", "链接在", "下单在", "老铁们", "家人们", "双击", "666"]}
    ]},
    "xhs": {"label": "小红书", "groups": [
      {"cat": 1, "name": "小红书营销违禁", "ws": ["代购", "拼单", "接单", "私聊", "优惠价", "粉丝价", "内部价", "渠道货", "原单", "尾单", "复刻", "平替"]},
      {"cat": 0, "name": "小红书功效违禁", "ws": ["美白", "祛斑", "抗衰", "抗老", "去皱", "瘦脸", "脱毛", "生发", "乌发", "丰胸", "瘦腿", "去黑头", "刷酸换肤"]},
      {"cat": 2, "name": "小红书导流违禁", "ws": ["加V", "加微", "VX", "威信", "私我", "私信", "看主页", "置顶", "戳我", "淘宝店", "天猫", "京东"]}
    ]},
    "sph": {"label": "视频号", "groups": [
      {"cat": 1, "name": "视频号电商违禁", "ws": ["秒杀", "抢购", "原价", "划线价", "点击领券", "返现", "返红包", "抽奖", "中奖", "免费送", "实物奖励"]},
      {"cat": 0, "name": "视频号功效违禁", "ws": ["美白", "祛斑", "抗衰", "抗老", "祛痘", "丰胸", "减肥", "瘦身", "生发", "壮阳"]},
      {"cat": 2, "name": "视频号导流违禁", "ws": ["微信", "加微", "加V", "VX", "二维码", "扫码", "公众号", "小程序", "主页", "私信", "其他平台", "淘宝", "拼多多", "京东", "抖音", "搜索"]}
    ]}
  }
})";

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
  if (j.contains("groups")) out["groups"] = groups(j["groups"], "groups", warnings);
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

// The lists in use; touched on the network thread only.
struct BannedCache {
  fs::path file;
  json lists;
  std::optional<fs::file_time_type> mtime;
  std::uintmax_t size = 0;
  std::chrono::steady_clock::time_point checked{};
};

// What the pool found: the file unchanged, or its new stamp and, when usable, its lists.
struct BannedRead {
  bool changed = false;
  fs::file_time_type mtime{};
  std::uintmax_t size = 0;
  std::optional<json> lists;
  std::vector<std::string> warnings;
};

// Writes the built-in lists as the administrator's file to edit; a failure only costs the file.
void write_default(const fs::path& file, std::vector<std::string>& warnings) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto tmp = file;
  tmp += ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << json::parse(kDefault).dump(2) << '\n';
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

BannedRead read_banned(const fs::path& file, std::optional<fs::file_time_type> old, std::uintmax_t old_size) {
  BannedRead r;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    write_default(file, r.warnings);
    r.changed = true;
    r.mtime = fs::last_write_time(file, ec);
    if (ec) r.mtime = fs::file_time_type::min();
    r.lists = check_banned(json::parse(kDefault), r.warnings);
    return r;
  }
  r.mtime = fs::last_write_time(file, ec);
  if (ec) r.mtime = fs::file_time_type::min();
  r.size = fs::file_size(file, ec);
  if (ec) r.size = 0;
  if (old && *old == r.mtime && old_size == r.size) return r;
  r.changed = true;
  if (r.size > kMaxFileBytes) {
    r.warnings.push_back("违禁词表 " + file.string() + " 超过 512 KB，继续使用原来的词表");
    return r;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = json::parse(text, nullptr, false);
  if (!j.is_discarded()) r.lists = check_banned(j, r.warnings);
  if (!r.lists)
    r.warnings.push_back("违禁词表 " + file.string() +
                         " 不是有效的词表（应为含 general 列表和 platforms 对象的 JSON），继续使用原来的词表");
  return r;
}

asio::awaitable<const json*> banned_lists(BannedCache& cache, Service& svc) {
  auto now = std::chrono::steady_clock::now();
  if (cache.mtime && now - cache.checked < std::chrono::seconds(1)) co_return &cache.lists;
  cache.checked = now;
  auto read = [file = cache.file, old = cache.mtime, size = cache.size] { return read_banned(file, old, size); };
  auto r = co_await run_blocking(svc.pool, read);
  if (r.changed) {
    for (const auto& w : r.warnings) log_warn(w);
    cache.mtime = r.mtime;
    cache.size = r.size;
    if (r.lists) cache.lists = std::move(*r.lists);
  }
  co_return &cache.lists;
}

}  // namespace

void add_banned_routes(Service& s) {
  auto cache = std::make_shared<BannedCache>();
  cache->file = s.opts.data_dir / "banned.json";
  std::vector<std::string> unused;
  cache->lists = *check_banned(json::parse(kDefault), unused);

  Route get{http::verb::get, "/api/banned", [cache](const Request&, Context&, Service& svc) -> asio::awaitable<Reply> {
              const json* lists = co_await banned_lists(*cache, svc);
              co_return ok_reply({{"banned", *lists}});
            }};
  get.access = Access::User;
  s.add_route(std::move(get));
}

}  // namespace veltra::svc
