// libsodium behind the account secrets.
#include "secrets.h"

#include <sodium.h>

#include <stdexcept>

#include "text.h"

namespace veltra::svc {

namespace {

// OWASP's minimum for Argon2id; libsodium's "interactive" preset would take 64 MiB per login.
constexpr unsigned long long kOps = 2;
// In bytes, as libsodium expects. Changing this or kOps makes hash_needs_rehash() report the
// hashes stored under the old values.
constexpr std::size_t kMem = 19u * 1024 * 1024;

// The static runs sodium_init() once, even with threads racing here; it returns 1 when already
// initialised, so only a negative result is a failure.
void ensure_sodium() {
  static const int rc = sodium_init();
  if (rc < 0) throw std::runtime_error("libsodium 初始化失败");
}

}  // namespace

std::optional<std::string> password_policy_error(std::string_view pw) {
  if (utf8_chars(pw) < 8) return "密码至少 8 位，且需包含字母和数字";
  bool letter = false, digit = false;
  // Bytes of multi-byte UTF-8 characters are 0x80 or above and match neither range: eight Chinese
  // characters pass the length check but fail here.
  for (unsigned char c : pw) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
    if (c >= '0' && c <= '9') digit = true;
  }
  if (!letter || !digit) return "密码需同时包含字母和数字";
  return std::nullopt;
}

std::string hash_password(std::string_view pw) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, pw.data(), pw.size(), kOps, kMem) != 0)
    throw std::runtime_error("密码哈希失败（内存不足）");
  return out;
}

// Salt and cost are read from `hash` itself, so hashes made with other kOps or kMem still verify.
bool verify_password(const std::string& hash, std::string_view pw) {
  ensure_sodium();
  return crypto_pwhash_str_verify(hash.c_str(), pw.data(), pw.size()) == 0;
}

// Also true for a string libsodium cannot parse, since that returns -1.
bool hash_needs_rehash(const std::string& hash) {
  ensure_sodium();
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kOps, kMem) != 0;
}

std::string random_token() {
  ensure_sodium();
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 bytes give 43 characters without padding, plus the terminating NUL.
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

std::string random_digits(int digits) {
  ensure_sodium();
  std::string s;
  // randombytes_uniform avoids modulo bias; building text keeps leading zeros.
  for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + randombytes_uniform(10));
  return s;
}

// Unsalted, so equal secrets give the same 64 hex characters and can be looked up by digest.
std::string secret_digest(std::string_view secret) {
  ensure_sodium();
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

bool secret_equal(std::string_view a, std::string_view b) {
  // Sizes go first: sodium_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace veltra::svc
