/*
 * Fetches manifests over https, works out which web files differ, installs those as one folder
 * switch, and downloads and launches program installers. With a key set, the calls depend on each
 * other: the two check methods record what a signed document named in trusted_files_ and
 * trusted_installers_, under trust_mu_, and apply_web_update and install_update refuse what is not
 * recorded there. A check must therefore come first on the same Updater, since the records live in
 * memory. Without a key neither the signature nor these records are consulted. On disk, the
 * manifest left by one apply is what the next check compares against.
 */
#include "updater.h"

#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "text.h"

namespace veltra::update {

using nlohmann::json;

namespace {

constexpr std::string_view kBadSignature = "更新清单的签名校验不通过，已拒绝";

// An unreadable file gives nothing while an empty file gives an empty string; apply_web_update
// relies on the difference when it decides whether a marker existed before.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return s;
}

// Written beside the target and renamed over it: readers see the old or the new file, whole.
bool write_atomic(const fs::path& p, std::string_view text) {
  auto tmp = p;
  // Appended to the whole name, so "web-manifest.json" is written as "web-manifest.json.tmp" in
  // the same folder, where the rename does not have to cross file systems.
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may fail only when they reach the disk, so the stream is flushed before it is
    // tested; a full disk then stops here and the target keeps its old content.
    f.flush();
    if (!f) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

// The defaults stand for "nothing installed": with an empty files map, check_web_update finds no
// match and offers each usable remote entry.
struct LocalManifest {
  std::string version;
  std::map<std::string, std::string> files;  // path → md5, small letters
  bool present = false;
};

LocalManifest read_local(const std::optional<fs::path>& root) {
  LocalManifest m;
  if (!root) return m;
  auto text = read_file(*root / "web-manifest.json");
  if (!text) return m;
  // With exceptions switched off, broken JSON comes back as a discarded value, so a damaged
  // manifest is treated like a missing one.
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return m;
  m.present = true;
  if (j.contains("version") && j["version"].is_string()) m.version = j["version"].get<std::string>();
  if (j.contains("files") && j["files"].is_array())
    for (const auto& f : j["files"])
      if (f.is_object() && f.contains("path") && f["path"].is_string() && f.contains("md5") && f["md5"].is_string())
        m.files[f["path"].get<std::string>()] = lower(f["md5"].get<std::string>());
  return m;
}

// Missing, null and non-string values all become "", which callers test as "not given". The
// contains test has to come before o[key], because indexing a const object with an absent key is
// undefined.
std::string str_field(const json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return "";
  return o[key].get<std::string>();
}

std::int64_t size_field(const json& o) {
  if (!o.contains("size")) return 0;
  const auto& s = o["size"];
  // Tested before the signed case because a value above 2^63 - 1 would turn negative if read as
  // signed; the cap at 2^62 keeps the conversion positive. Negative, fractional and non-numeric
  // sizes end as 0, which apply_web_update treats as "size unknown".
  if (s.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(s.get<std::uint64_t>(), 1ull << 62));
  if (s.is_number_integer() && s.get<std::int64_t>() >= 0) return s.get<std::int64_t>();
  return 0;
}

// Tries hexadecimal when the trimmed text has exactly 128 characters, then standard base64 with
// padding, where 64 bytes take 88 characters. Both ways must yield the full 64 bytes, because the
// verify call reads that many without being given a length.
std::optional<std::string> decode_signature(std::string_view text) {
  auto t = trim(text);
  std::string out(crypto_sign_BYTES, '\0');
  std::size_t len = 0;
  if (t.size() == 2 * crypto_sign_BYTES &&
      sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr, &len,
                     nullptr) == 0 &&
      len == crypto_sign_BYTES)
    return out;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
      len == crypto_sign_BYTES)
    return out;
  return std::nullopt;
}

std::string sys_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

bool is_https(std::string_view url) { return url.starts_with("https://"); }

bool safe_relative_path(std::string_view p) {
  if (p.empty() || p.size() > 1024) return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  if (p.size() >= 2 && p[1] == ':') return false;  // a drive
  std::size_t start = 0;
  for (;;) {
    auto end = p.find('/', start);
    auto seg = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty segment covers three cases at once: "/a" (leading slash), "a//b" and "a/" (trailing
    // slash).
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(base);
  out += '/';
  for (unsigned char c : path) {
    // "%" is not in the kept set, so a path that is already encoded gets encoded again ("%20"
    // becomes "%2520"); manifests must carry plain paths. "?" and "#" are encoded too and cannot
    // begin a query or fragment.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: a space, 0x20, gives "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {
std::string to_hex(const unsigned char* d, unsigned n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // Two digits for each byte, so leading zeros stay: 0x0a gives "0a". MD5's 16 bytes thus make
    // 32 letters, comparable with the lowered manifest values.
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}
}  // namespace

std::string md5_hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  return to_hex(d, n);
}

std::optional<std::string> md5_file(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<char> buf(1 << 16);
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail state while still delivering bytes,
    // so gcount decides what is hashed, not the stream state.
    if (f.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(f.gcount()));
  }
  // End of file also ends the loop; bad() singles out a real read error, so that the digest of a
  // partial file is not returned.
  if (f.bad()) return std::nullopt;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &n);
  return to_hex(d, n);
}

std::optional<PublicKey> parse_public_key(std::string_view hex) {
  hex = trim(hex);
  if (hex.size() != 64) return std::nullopt;
  PublicKey k{};
  std::size_t len = 0;
  if (sodium_hex2bin(k.data(), k.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 || len != k.size())
    return std::nullopt;
  return k;
}

bool signature_ok(const PublicKey& key, std::string_view document, std::string_view signature_text) {
  // Returns 1 when the library is already initialised, so calling it for each check is fine; only
  // a negative value is a failure.
  if (sodium_init() < 0) return false;
  auto sig = decode_signature(signature_text);
  if (!sig) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(document.data()), document.size(),
                                     key.data()) == 0;
}

Updater::Updater(std::optional<fs::path> root, fs::path temp, Net& net, std::optional<PublicKey> key)
    : now([] {
        // `now` is a public member that can be replaced; apply_web_update calls it for the
        // manifest's installed_at.
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
      }),
      root_(std::move(root)),
      temp_(std::move(temp)),
      net_(net),
      key_(key) {}

result<std::string> Updater::fetch_document(const std::string& url, std::string_view net_fail,
                                            std::string_view bad_text) {
  auto body = net_.get(url, std::chrono::seconds(20), kManifestMax);
  // The case is chosen by the exact message text that the Net reports for an oversized body. If
  // the two texts drift apart, such a body is reported with net_fail instead of bad_text.
  if (!body) {
    // Too large is no manifest at all; everything else is the network's.
    if (body.message() == "文件超过允许的大小") return error{std::string(bad_text)};
    return error{std::string(net_fail)};
  }
  if (key_) {
    // The signature covers the exact bytes received, so it is checked here, before a caller parses
    // them. A missing, oversized or undecodable signature ends in the same error as a wrong one.
    auto sig = net_.get(url + ".sig", std::chrono::seconds(20), 4096);
    if (!sig || !signature_ok(*key_, *body, *sig)) return error{std::string(kBadSignature)};
  }
  return body;
}

result<json> Updater::check_web_update(const std::string& url) {
  if (!is_https(url)) return error{std::string(kNeedHttps)};
  auto text =
      fetch_document(url, "拉取网页资源清单失败（网络问题或服务不可用）", "版本服务暂时不可用（拿到的不是有效清单）");
  if (!text) return error{text.message()};
  json remote = json::parse(*text, nullptr, false);
  if (remote.is_discarded() || !remote.is_object()) return error{"版本服务暂时不可用（拿到的不是有效清单）"};
  const std::string version = str_field(remote, "version"), base = str_field(remote, "base_url");
  // An absent or non-array "files" counts as an empty list, so the answer is has_update false and
  // not an error.
  const json files = remote.contains("files") && remote["files"].is_array() ? remote["files"] : json::array();

  const auto local = read_local(root_);
  json changed = json::array();
  std::int64_t bytes = 0;
  std::map<std::pair<std::string, std::string>, std::string> trusted;
  for (const auto& f : files) {
    const std::string path = str_field(f, "path"), md5 = lower(str_field(f, "md5"));
    // An entry that could never be downloaded safely is not offered either.
    if (path.empty() || md5.empty() || !safe_relative_path(path)) continue;
    // Recorded before the test for unchanged files below, so an up-to-date file is trusted as well
    // and may still be requested in an apply. The key holds base_url exactly as the manifest
    // spells it; apply_web_update must be given the same string.
    if (key_) trusted[{base, path}] = md5;
    std::error_code ec;
    if (root_) {
      auto it = local.files.find(path);
      // Unchanged means that the local manifest has the same MD5 and the file exists under web;
      // the file itself is not hashed again. A deleted file is therefore offered once more.
      if (it != local.files.end() && it->second == md5 && fs::is_regular_file(*root_ / "web" / path, ec)) continue;
    }
    const auto size = size_field(f);
    changed.push_back({{"path", path}, {"md5", md5}, {"size", size}});
    bytes += size;
  }
  if (key_) {
    std::lock_guard hold(trust_mu_);
    // merge keeps entries that already exist, so without this erase an older MD5 for the same path
    // would win over the new manifest's. Entries of other base addresses stay.
    std::erase_if(trusted_files_, [&](const auto& e) { return e.first.first == base; });
    trusted_files_.merge(trusted);
  }
  return json{{"remote_version", version}, {"local_version", local.version},
              {"base_url", base},          {"has_update", !changed.empty()},
              {"changed", changed},        {"download_bytes", bytes}};
}

// Runs in three stages: refuse bad requests, build and verify a full copy in web_staging, then
// swap folders by renaming. Until the swap starts, a failure drops the copy and leaves web as it
// was. Entries with an unusable path or no MD5 are skipped silently, and the call fails if none
// remain.
result<json> Updater::apply_web_update(const std::string& base_url, const json& files, const std::string& version) {
  struct Entry {
    std::string path, md5;
    std::int64_t size;
  };
  std::vector<Entry> list;
  if (files.is_array())
    for (const auto& f : files) {
      const std::string path = str_field(f, "path"), md5 = lower(str_field(f, "md5"));
      if (path.empty() || md5.empty() || !safe_relative_path(path)) continue;
      list.push_back({path, md5, f.is_object() ? size_field(f) : 0});
    }
  if (!is_https(base_url)) return error{std::string(kNeedHttps)};
  if (!root_) return error{"找不到数据目录（LOCALAPPDATA 缺失）"};
  if (list.empty()) return error{"没有需要下载的文件"};
  if (key_) {
    std::lock_guard hold(trust_mu_);
    for (const auto& e : list) {
      // Address, path and MD5 must all match one record; a single unknown entry refuses the whole
      // request before anything is touched on disk.
      auto it = trusted_files_.find({base_url, e.path});
      if (it == trusted_files_.end() || it->second != e.md5) return error{"要下载的文件不在已验证的清单里，已拒绝"};
    }
  }
  // Held until return, because each apply uses the same staging, archive and marker names. A
  // second caller gets an error at once instead of waiting.
  std::unique_lock busy(apply_mu_, std::try_to_lock);
  if (!busy) return error{"已有一个网页资源更新在进行，请稍后再试"};

  const fs::path root = *root_, web = root / "web", prev = root / "web_prev", staging = root / "web_staging";
  const fs::path manifest = root / "web-manifest.json", prev_manifest = root / "web-manifest.prev.json";
  const fs::path marker = root / "web_switched.flag";
  std::error_code ec;
  // Clears what an earlier apply may have left; stale files here would otherwise be switched in
  // with the new ones.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return error{"建临时目录失败: " + sys_text(ec)};
  // Uses its own error code, since callers still read `ec` for the message after calling it.
  auto drop_staging = [&] {
    std::error_code e2;
    fs::remove_all(staging, e2);
  };
  if (fs::is_directory(web, ec)) {
    // Links are not copied: a link in the copy could lead a download out of the folder.
    fs::copy(web, staging, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    if (ec) {
      drop_staging();
      return error{"复制现有资源失败: " + sys_text(ec)};
    }
  }

  // Downloads straight into the staging copy; a file in the way of a folder (or the reverse)
  // fails the update like a broken download.
  std::vector<FileJob> jobs;
  // Both sides are resolved to real paths before comparing. With staging at /d/web_staging, a
  // parent of /d/web_staging/js gives "js" and passes, while /d/other gives "../other" and fails
  // the update.
  const fs::path staging_real = fs::canonical(staging, ec);
  for (const auto& e : list) {
    fs::path target = staging / e.path;
    std::error_code e2;
    fs::create_directories(target.parent_path(), e2);
    auto parent_real = fs::canonical(target.parent_path(), e2);
    auto rel = parent_real.lexically_relative(staging_real);
    if (e2 || rel.empty() || *rel.begin() == ".." || fs::is_directory(target, e2)) {
      drop_staging();
      return error{"更新失败，已保持原样：下载未完成"};
    }
    fs::remove(target, e2);
    // A declared size of 1000 allows 5096 bytes, size plus kSizeSlack; an unknown size allows
    // kUnsizedFileMax, 32 MiB. The 2^40 cap bounds what a huge declared size can permit.
    const std::size_t max =
        e.size > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(e.size, 1ll << 40)) + kSizeSlack : kUnsizedFileMax;
    jobs.push_back({join_url(base_url, e.path), target, max});
  }
  if (auto got = net_.get_files(jobs, std::chrono::seconds(120), parallel); !got) {
    drop_staging();
    return error{"更新失败，已保持原样：下载未完成"};
  }
  std::string bad;
  for (const auto& e : list) {
    // An unreadable file becomes "", which cannot equal e.md5 because entries without an MD5 were
    // dropped above. The loop goes on after a mismatch so that the error lists each bad file.
    auto h = md5_file(staging / e.path).value_or("");
    if (h == e.md5) continue;
    if (!bad.empty()) bad += " | ";
    bad += e.path + " = " + h;
  }
  if (!bad.empty()) {
    drop_staging();
    return error{"更新失败，已保持原样：FAIL:" + bad};
  }

  // The switch. The marker goes first, once web_prev is gone, so that whatever the renames leave
  // is provisional; a crash between the renames is undone by start-up.
  const auto old = read_local(root_);
  // The archive name must be free: renaming web onto a non-empty folder would fail.
  fs::remove_all(prev, ec);
  {
    json prev_json = {{"version", old.version}, {"files", json::array()}};
    for (const auto& [p, m] : old.files) prev_json["files"].push_back({{"path", p}, {"md5", m}});
    write_atomic(prev_manifest, prev_json.dump());
  }
  step("archived-prev");
  // An earlier switch may still await confirmation. Keeping its marker lets a failed switch
  // restore that state, instead of confirming the earlier version by deleting the marker.
  const auto old_marker = read_file(marker);
  auto restore_marker = [&] {
    std::error_code e2;
    if (old_marker) write_atomic(marker, *old_marker);
    else fs::remove(marker, e2);
  };
  write_atomic(marker, "1");
  step("marker");
  const bool had_web = fs::exists(web, ec);
  if (had_web) fs::rename(web, prev, ec);
  else fs::create_directory(prev, ec);  // an empty archive: a rollback then serves the embedded pages
  if (ec) {
    restore_marker();
    return error{"切换（归档旧版）失败: " + sys_text(ec)};
  }
  step("archived");
  // Works because web has just been moved away or never existed.
  fs::rename(staging, web, ec);
  if (ec) {
    // A separate code for the way back, so that `ec` still names the failure that caused it.
    std::error_code e2;
    if (had_web) fs::rename(prev, web, e2);
    else fs::remove(prev, e2);
    restore_marker();
    return error{"切换失败，已回退: " + sys_text(ec)};
  }
  step("switched");

  // Starts from the old list because staging began as a copy of web. Old {a: 1, b: 2} with a
  // download of b: 3 gives {a: 1, b: 3}; files not in the request keep their entries.
  auto files_now = old.files;
  for (const auto& e : list) files_now[e.path] = e.md5;
  json m = {{"version", version}, {"files", json::array()}, {"installed_at", now()}};
  for (const auto& [p, h] : files_now) m["files"].push_back({{"path", p}, {"md5", h}});
  // Written after the folders are switched. If the process ends before this, the old MD5s remain
  // and the next check offers the same files again.
  write_atomic(manifest, m.dump());
  step("manifest");
  return json{{"ok", true}, {"version", version}, {"changed_count", list.size()}, {"web_dir", web.string()}};
}

// Confirms the last switch by deleting its marker, after which web_status reports pending_confirm
// as false. Calling it with no marker present does nothing.
void Updater::web_health_ok() {
  if (!root_) return;
  std::error_code ec;
  fs::remove(*root_ / "web_switched.flag", ec);
}

json Updater::web_status() const {
  if (!root_)
    return {{"dir", nullptr}, {"active", false}, {"version", ""}, {"file_count", 0}, {"pending_confirm", false}};
  std::error_code ec;
  const auto web = *root_ / "web";
  std::string version;
  std::size_t count = 0;
  if (auto text = read_file(*root_ / "web-manifest.json")) {
    json j = json::parse(*text, nullptr, false);
    // A discarded parse is not an object either, so a damaged manifest leaves the version empty
    // and the count 0.
    if (j.is_object()) {
      version = str_field(j, "version");
      if (j.contains("files") && j["files"].is_array()) count = j["files"].size();
    }
  }
  return {{"dir", web.string()},
          {"active", fs::is_directory(web, ec)},
          {"version", version},
          {"file_count", count},
          {"pending_confirm", fs::exists(*root_ / "web_switched.flag", ec)}};
}

result<json> Updater::check_update(const std::string& url) {
  if (!is_https(url)) return error{std::string(kNeedHttps)};
  auto text = fetch_document(url, "拉取更新清单失败（网络问题或版本服务不可用）",
                             "版本服务暂时不可用（拿到的不是有效更新清单）");
  if (!text) return error{text.message()};
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return error{"版本服务暂时不可用（拿到的不是有效更新清单）"};
  if (key_ && doc.is_object()) {
    const auto u = str_field(doc, "url"), m = lower(str_field(doc, "md5"));
    if (!u.empty() && !m.empty()) {
      // URL and MD5 are stored as a pair, so an address from one document cannot be combined with
      // the digest of another. A document lacking either is still returned to the page, but
      // records nothing.
      std::lock_guard hold(trust_mu_);
      trusted_installers_.insert({u, m});
    }
  }
  return doc;
}

// Downloads under a ".part" name and renames after the digest check, so the name handed to launch
// does not appear for an unchecked or mismatched download when an MD5 was given.
result<std::string> Updater::install_update(const std::string& url, const std::string& md5, const Launch& launch) {
  if (!is_https(url)) return error{std::string(kNeedHttps)};
  const std::string want = lower(trim(md5));
  if (key_) {
    std::lock_guard hold(trust_mu_);
    if (want.empty() || !trusted_installers_.contains({url, want}))
      return error{"安装包不在已验证的更新清单里，已拒绝"};
  }
  std::error_code ec;
  fs::create_directories(temp_, ec);
  // Requests owner-only access before the download starts, which keeps other accounts from
  // swapping the file between the check and the launch.
  fs::permissions(temp_, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path file = temp_ / std::string(kInstallerName);
  fs::path part = file;
  part += ".part";
  fs::remove(part, ec);
  fs::remove(file, ec);  // the last installer goes: what stays is this download, checked
  if (auto got = net_.get_files({{url, part, kInstallerMax}}, std::chrono::seconds(300), 1); !got) {
    fs::remove(part, ec);
    return error{"下载安装包失败（网络或磁盘问题）"};
  }
  // With a key, an empty digest was already refused above; without one, an empty md5 leaves
  // nothing to compare and the download goes on.
  if (!want.empty()) {
    auto have = md5_file(part);
    if (!have) {
      fs::remove(part, ec);
      return error{"校验失败: 读不到下载的安装包"};
    }
    if (*have != want) {
      fs::remove(part, ec);
      return error{"安装包校验不通过（期望 " + want + "，实得 " + *have + "），已丢弃"};
    }
  }
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    return error{"下载安装包失败（网络或磁盘问题）"};
  }
  // owner_all includes the execute bit, which a downloaded file normally lacks and needs in order
  // to be started.
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (auto started = launch(file); !started) return error{"启动安装器失败: " + started.message()};
  return std::string("更新已开始，程序将自动关闭并重启");
}

}  // namespace veltra::update
