// Web-resource hot update and program update: the rules of the update commands, free of any
// toolkit and of the network (reached through update::Net).
//
// The web folder is switched all or nothing: changed files are downloaded into a copy of it
// (web_staging) and checked (size bound, MD5), then the marker "1" is written and the folders are
// renamed (web → web_prev, web_staging → web). A crash at any point leaves the old folder, the
// new one with its marker (confirmed by the page or rolled back at start-up), or a half-done
// switch that start-up completes backwards (startup::recover_interrupted_switch).
//
// Threads: the commands call these from pool threads. Two applies never overlap (a second one
// is refused while the first runs); the rest reads files that are replaced by renames only.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"
#include "update_net.h"

namespace veltra::update {

namespace fs = std::filesystem;

// The failure texts that pages show.
inline constexpr std::string_view kNeedHttps = "更新地址必须是 https";

// Begins with "https://", exactly.
bool is_https(std::string_view url);

// A manifest path that stays inside the folder it is joined to: relative, "/"-separated, no
// empty, "." or ".." segment, no "\", no drive, no control character, at most 1024 bytes.
bool safe_relative_path(std::string_view path);

// base without trailing "/" + "/" + path without leading "/", each path byte outside the
// unreserved set and "/" percent-encoded.
std::string join_url(std::string_view base, std::string_view path);

// MD5 in small hexadecimal letters; nothing when the file cannot be read.
std::string md5_hex(std::string_view bytes);
std::optional<std::string> md5_file(const fs::path& file);

// An Ed25519 public key; with one, every manifest and document the shell fetches must come with
// a valid detached signature at its address + ".sig" (64 bytes, hexadecimal or base64).
using PublicKey = std::array<unsigned char, 32>;
// 64 hexadecimal digits; nothing for anything else.
std::optional<PublicKey> parse_public_key(std::string_view hex);
bool signature_ok(const PublicKey& key, std::string_view document, std::string_view signature_text);

// A Unix time in seconds (tests fix it).
using Clock = std::function<std::int64_t()>;

class Updater {
 public:
  // `root`: the data root (nothing when LOCALAPPDATA is unavailable); `temp`: the private
  // folder for downloaded installers; `key`: signature checking on when set.
  Updater(std::optional<fs::path> root, fs::path temp, Net& net, std::optional<PublicKey> key = std::nullopt);

  result<nlohmann::json> check_web_update(const std::string& url);
  result<nlohmann::json> apply_web_update(const std::string& base_url, const nlohmann::json& files,
                                          const std::string& version);
  void web_health_ok();
  nlohmann::json web_status() const;

  result<nlohmann::json> check_update(const std::string& url);
  // Downloads, checks and hands the installer to `launch` (which starts it without waiting).
  using Launch = std::function<result<void>(const fs::path& installer)>;
  result<std::string> install_update(const std::string& url, const std::string& md5, const Launch& launch);

  // Tests: called after each step of the switch ("archived-prev", "marker", "archived",
  // "switched", "manifest") so that a test can end the process there.
  std::function<void(std::string_view)> on_step;
  Clock now;
  unsigned parallel = 6;  // concurrent file downloads of one apply

  static constexpr std::size_t kManifestMax = 4u << 20;
  static constexpr std::size_t kUnsizedFileMax = 32u << 20;
  static constexpr std::size_t kSizeSlack = 4096;
  static constexpr std::size_t kInstallerMax = 1u << 30;
  static constexpr std::string_view kInstallerName = "VeltraSetup_update.run";

 private:
  result<std::string> fetch_document(const std::string& url, std::string_view net_fail, std::string_view bad_text);
  void step(std::string_view name) {
    if (on_step) on_step(name);
  }

  std::optional<fs::path> root_;
  fs::path temp_;
  Net& net_;
  std::optional<PublicKey> key_;
  std::mutex apply_mu_;
  // With a key: what signed documents allowed, so that the page cannot ask for anything else.
  std::mutex trust_mu_;
  std::map<std::pair<std::string, std::string>, std::string> trusted_files_;  // (base, path) → md5
  std::set<std::pair<std::string, std::string>> trusted_installers_;          // (url, md5)
};

}  // namespace veltra::update
