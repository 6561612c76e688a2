// Command line and settings file parsing.
#include "settings.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "paths.h"

namespace veltra::svc {

namespace fs = std::filesystem;

// Walks the arguments once, left to right, and stops at the first bad one, so a later mistake goes
// unreported. Paths that depend on one another are settled after the loop, and a repeated option
// keeps its last value.
result<Options> parse_options(int argc, const char* const* argv, const fs::path& default_web) {
  Options o;
  // Held aside because the speech folder's default depends on the data folder: `--asr-dir` and
  // `--data-dir` may then come in either order.
  std::optional<fs::path> data, asr;
  o.web_dir = default_web;
  // The program folder beside the pages.
  o.collector_dir = default_web.parent_path() / "collector";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    auto eq = a.find('=');
    // Splits at the first '=' only, so `--data-dir=/srv/a=b` gives the value `/srv/a=b`.
    if (a.starts_with("--") && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (a == "--port" || a == "--host" || a == "--data-dir" || a == "--web-dir" || a == "--asr-dir" ||
               a == "--ocr-dir" || a == "--collector-port" || a == "--collector-dir") {
      if (i + 1 >= argc) return error{"参数 " + a + " 缺少取值"};
      value = argv[++i];
    } else if (a == kAiLoopbackSwitch) {
      o.ai_loopback_for_tests = true;
      // Skips the value dispatch below, which knows only options with values and would reject the
      // switch as unknown.
      continue;
    } else if (a == kLinkLoopbackSwitch) {
      o.link_loopback_for_tests = true;
      continue;
    } else if (a == kLiveLoopbackSwitch) {
      o.live_loopback_for_tests = true;
      continue;
    } else if (a == "--help" || a == "-h") {
      // Help travels as an error too, so no Options come back and the remaining arguments are not
      // looked at.
      return error{
          "用法: veltra-service [--port 8788] [--host ADDR] [--data-dir DIR] [--web-dir DIR] [--asr-dir DIR]"
          " [--ocr-dir DIR] [--collector-port 8791] [--collector-dir DIR]\n"
          "      veltra-service renew-pairing-key [--data-dir DIR]（更换手机配对密钥）"};
    } else {
      return error{"未知参数: " + a};
    }
    if (a == "--port" || a == "--collector-port") {
      unsigned p = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), p);
      // The whole value must be digits: `80x` stops before the end, an empty value or `-1` does
      // not parse, and 70000 is over the limit. Zero passes.
      if (ec != std::errc{} || end != value.data() + value.size() || p > 65535) return error{"端口无效: " + value};
      (a == "--port" ? o.port : o.collector_port.emplace()) = static_cast<std::uint16_t>(p);
    } else if (a == "--host") {
      // Reached by `--host=`. An absent host selects the default interfaces, so an empty one is
      // refused rather than stored as an address.
      if (value.empty()) return error{"参数 --host 缺少取值"};
      o.host = value;
    } else if (a == "--data-dir") {
      data = value;
    } else if (a == "--web-dir") {
      o.web_dir = value;
    } else if (a == "--asr-dir") {
      asr = value;
    } else if (a == "--ocr-dir") {
      if (value.empty()) return error{"参数 --ocr-dir 缺少取值"};
      o.ocr_dir = value;
    } else if (a == "--collector-dir") {
      o.collector_dir = value;
    } else {
      // Catches the `=` form of names the chain above never checked, such as `--foo=1`, and also
      // `--help=x`, since switches take no value.
      return error{"未知参数: " + a};
    }
  }
  // With `--data-dir D` the key lies inside D; without it the data goes to `<root>/service` and
  // the key beside that folder, not in it. data_root() is not consulted when the option is given.
  if (data) {
    o.data_dir = *data;
    o.local_key_file = o.data_dir / "account_data" / "local_api_key";
  } else if (auto root = data_root()) {
    o.data_dir = *root / "service";
    // Where the collector looks for it first under the data root.
    o.local_key_file = *root / "account_data" / "local_api_key";
  } else {
    return error{"找不到数据目录：请设置 LOCALAPPDATA 或用 --data-dir 指定"};
  }
  // Without --data-dir this is asr_folder(), which the shell serves too.
  o.asr_dir = asr ? *asr : o.data_dir / "asr";
  return o;
}

const std::vector<std::string>& known_features() {
  static const std::vector<std::string> names = {
      // stage
      "cloudSync", "remote", "asr", "advancedFollow", "teleTools",
      // workbench links and views
      "aiWrite", "bannedWord", "extract", "ocr", "live", "solvaneCopilot", "hotTopic", "invite",
      // the live assistant's own
      "liveDanmaku", "liveAiReply", "liveLoop", "liveRecap", "liveGuard", "liveKb"};
  return names;
}

// Starts from the defaults and overwrites a field only once its value has passed its check, so
// every early return hands back usable settings.
Settings load_settings(const fs::path& file, std::vector<std::string>& warnings) {
  Settings s;
  // Seeded before the file is read, so a switch the file leaves out stays on.
  for (const auto& n : known_features()) s.features[n] = true;

  std::error_code ec;
  if (!fs::exists(file, ec)) return s;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened ends here. An empty one gets past and is reported below as
  // invalid JSON.
  if (!in && !in.eof()) {
    warnings.push_back("无法读取设置文件 " + file.string() + "，已使用默认设置");
    return s;
  }
  // The `false` turns exceptions off: bad syntax comes back as a discarded value.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    warnings.push_back("设置文件 " + file.string() + " 不是有效的 JSON 对象，已使用默认设置");
    return s;
  }
  auto wrong = [&](const char* key, const char* want) {
    warnings.push_back(std::string("设置项 ") + key + " 应为" + want + "，已忽略");
  };
  if (auto it = j.find("features"); it != j.end()) {
    if (!it->is_object()) {
      wrong("features", "对象");
    } else {
      for (auto& [k, v] : it->items()) {
        // Names outside known_features() are stored as well, without a warning.
        if (v.is_boolean()) s.features[k] = v.get<bool>();
        else warnings.push_back("设置项 features." + k + " 应为布尔值，已忽略");
      }
    }
  }
  // A missing key or null keeps the default, but an empty string counts as a value and replaces
  // it.
  auto str = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_string()) out = it->get<std::string>();
    else wrong(key, "文本");
  };
  str("publicUrl", s.public_url);
  str("smsGateway", s.sms_gateway);
  str("smsGatewayKey", s.sms_gateway_key);
  str("trustedProxy", s.trusted_proxy);
  if (!s.trusted_proxy.empty()) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(s.trusted_proxy, ec);
    if (ec) {
      warnings.push_back("设置项 trustedProxy 应为一个 IP 地址，已忽略");
      s.trusted_proxy.clear();
    } else {
      // Stores the library's own spelling, so `0:0:0:0:0:0:0:1` becomes `::1`.
      s.trusted_proxy = a.to_string();
    }
  }
  // Only warns: the proxy address stays set, while behind_tls() remains false without the https
  // prefix. Needs `publicUrl` to have been read already.
  if (!s.trusted_proxy.empty() && !s.public_url.starts_with("https://"))
    warnings.push_back("设置项 trustedProxy 需要 https:// 开头的 publicUrl，账号接口仍只允许本机访问");
  if (!s.sms_gateway.empty() && !s.sms_gateway.starts_with("http://") && !s.sms_gateway.starts_with("https://")) {
    warnings.push_back("设置项 smsGateway 应为 http(s) 地址，已忽略（验证码写入控制台和日志）");
    s.sms_gateway.clear();
  }
  str("liveWebHost", s.live_web_host);
  str("liveShortHost", s.live_short_host);
  str("liveMainHost", s.live_main_host);
  str("collectorName", s.collector_name);
  str("localModelBase", s.local_model_base);
  if (auto it = j.find("copilotModels"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) {
      wrong("copilotModels", "列表");
    } else {
      // The cap counts accepted models, not entries: with two bad entries first, entries 3 to 18
      // can still fill all 16 places. Anything after that is left out silently.
      for (std::size_t i = 0; i < it->size() && s.copilot_models.size() < 16; ++i) {
        const auto& m = (*it)[i];
        const std::string at = "设置项 copilotModels 第 " + std::to_string(i + 1) + " 项";
        // The object test must come first, because value() throws on other types. The length limit
        // is in bytes: 66 Chinese characters of three bytes each fit in 200.
        if (!m.is_object() || !m.value("name", nlohmann::json()).is_string() ||
            !m.value("url", nlohmann::json()).is_string() || m["name"].get<std::string>().empty() ||
            m["name"].get<std::string>().size() > 200) {
          warnings.push_back(at + " 应有模型名 name 和地址 url，已忽略");
          continue;
        }
        // Positional, so it follows the member order of CopilotModel. The 3000 is repeated in the
        // timeout warning below and must change with it.
        CopilotModel c{m["name"].get<std::string>(), m["url"].get<std::string>(), {}, false, 3000};
        if (m.value("key", nlohmann::json()).is_string()) c.key = m["key"].get<std::string>();
        // An absent `wire` reads as null and quietly means openai; only another value draws the
        // warning.
        const auto wire = m.value("wire", nlohmann::json());
        if (wire.is_string() && wire.get<std::string>() == "native") c.native = true;
        else if (!wire.is_null() && !(wire.is_string() && wire.get<std::string>() == "openai"))
          warnings.push_back(at + " 的 wire 应为 native 或 openai，已按 openai 处理");
        // Must be a JSON integer: 1500 is taken, while 1500.0 and 99 are reported and leave 3000
        // in place.
        const auto t = m.value("timeout_ms", nlohmann::json());
        if (t.is_number_integer() && t.get<std::int64_t>() >= 100 && t.get<std::int64_t>() <= 60000)
          c.timeout_ms = static_cast<int>(t.get<std::int64_t>());
        else if (!t.is_null()) warnings.push_back(at + " 的 timeout_ms 应为 100 到 60000 的整数，已按 3000 处理");
        s.copilot_models.push_back(std::move(c));
      }
    }
  }
  // Null leaves the optional empty, which keeps "unknown" distinct from false.
  if (auto it = j.find("publicReachable"); it != j.end() && !it->is_null()) {
    if (it->is_boolean()) s.public_reachable = it->get<bool>();
    else wrong("publicReachable", "布尔值或 null");
  }
  // Compares in 64 bits before narrowing: 4294967297 is rejected here, where an int read first
  // could have turned it into 1.
  auto count = [&](const char* key, int& out, int least = 1) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_number_integer() && it->get<std::int64_t>() >= least && it->get<std::int64_t>() <= 1000000)
      out = static_cast<int>(it->get<std::int64_t>());
    else wrong(key, (std::to_string(least) + " 到 1000000 的整数").c_str());
  };
  count("smsPerMinute", s.sms_per_minute);
  count("smsPerDay", s.sms_per_day);
  count("accountQuotaMB", s.account_quota_mb);
  count("diskFloorMB", s.disk_floor_mb, 0);  // 0: no floor, SQLite's own "disk full" alone
  if (auto it = j.find("slider"); it != j.end() && !it->is_null()) {
    if (it->is_boolean()) s.slider = it->get<bool>();
    else wrong("slider", "布尔值");
  }
  if (auto it = j.find("lanAccess"); it != j.end() && !it->is_null()) {
    if (it->is_boolean()) s.lan_access = it->get<bool>();
    else wrong("lanAccess", "布尔值");
  }
  return s;
}

}  // namespace veltra::svc
