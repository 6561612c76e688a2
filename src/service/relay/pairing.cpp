// Pairing key file: made, read, renewed, compared.
#include "pairing.h"

#include <sodium.h>

#include <fstream>
#include <iterator>

namespace veltra::svc {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 32;
// 32 bytes as unpadded base64url.
constexpr std::size_t kKeyChars = 43;

bool well_formed(std::string_view k) {
  if (k.size() != kKeyChars) return false;
  for (char c : k)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::string fresh_key() {
  unsigned char raw[kKeyBytes];
  randombytes_buf(raw, sizeof raw);
  char out[sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return out;
}

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Writes `key` into a new file beside `file` with owner-only permissions set before any byte of
// the key is in it, then renames it over `file`.
result<void> write_key(const fs::path& file, const std::string& key, std::string_view label = "配对密钥") {
  const std::string what(label);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto tmp = file;
  tmp += ".new";
  fs::remove(tmp, ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return error{"无法写入" + what + "文件 " + tmp.string()};
    fs::permissions(tmp, kOwnerOnly, fs::perm_options::replace, ec);
    if (ec) return error{"无法设置" + what + "文件的权限：" + ec.message()};
    out << key << '\n';
    out.flush();
    if (!out) return error{"无法写入" + what + "文件 " + tmp.string()};
  }
  fs::rename(tmp, file, ec);
  if (ec) return error{"无法替换" + what + "文件 " + file.string() + "：" + ec.message()};
  return {};
}

std::optional<std::string> read_key(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!well_formed(text)) return std::nullopt;
  return text;
}

bool init_sodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

result<std::string> renew_pairing_key(const fs::path& file, std::string_view label) {
  if (!init_sodium()) return error{"随机数源不可用，无法生成" + std::string(label)};
  auto key = fresh_key();
  if (auto w = write_key(file, key, label); !w) return error{w.message()};
  return key;
}

result<void> PairingKey::load() {
  if (!init_sodium()) return error{"随机数源不可用，无法生成" + label_};
  std::error_code ec;
  if (auto k = read_key(file_)) {
    key_ = *k;
    // A copy left readable by others (restored from a backup, say) is made private again.
    auto p = fs::status(file_, ec).permissions();
    if (!ec && (p & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
      fs::permissions(file_, kOwnerOnly, fs::perm_options::replace, ec);
  } else {
    // Missing or damaged: a new key (phones paired with the old one scan again).
    auto made = renew_pairing_key(file_, label_);
    if (!made) return error{made.message()};
    key_ = *made;
  }
  return {};
}

std::optional<std::string> look_pairing_key(const fs::path& file, const std::string& current) {
  auto key = read_key(file);
  if (!key && !current.empty()) (void)write_key(file, current);
  return key;
}

bool PairingKey::take(const std::optional<std::string>& found) {
  if (!found || *found == key_) return false;
  key_ = *found;
  return true;
}

bool PairingKey::matches(std::string_view k) const {
  if (k.empty() || k.size() != key_.size()) return false;  // the length is no secret
  return sodium_memcmp(k.data(), key_.data(), k.size()) == 0;
}

}  // namespace veltra::svc
