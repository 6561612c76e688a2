// Secrets of the accounts: Argon2id password hashes, random session tokens, SMS codes and
// slider ids, and the one-way digest under which tokens, codes and ids are stored.
// Thread safety: pure functions over libsodium (initialised once, any thread). Hashing and
// verifying passwords take tens of milliseconds and 19 MiB each: call them on the worker pool,
// never on the network thread, and only while holding a PasswordSlots permit.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::svc {

// The password policy shared with the login dialog: at least 8 characters, an ASCII letter and a
// digit. Nothing when it holds, else the Chinese text for `err`.
std::optional<std::string> password_policy_error(std::string_view pw);

// Argon2id (t = 2, m = 19 MiB, p = 1) in libsodium's self-describing string form.
std::string hash_password(std::string_view pw);
bool verify_password(const std::string& hash, std::string_view pw);
bool hash_needs_rehash(const std::string& hash);

// 32 random bytes in base64url: session tokens.
std::string random_token();
// `digits` random decimal digits: SMS codes.
std::string random_digits(int digits);
// Hex SHA-256: how tokens, codes and slider ids are stored and looked up.
std::string secret_digest(std::string_view secret);
// Constant-time equality of two strings of the same length.
bool secret_equal(std::string_view a, std::string_view b);

}  // namespace veltra::svc
