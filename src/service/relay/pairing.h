// Pairing: the per-installation key that phones on the local network show on every relay request
// (it reaches them only inside the stage's QR address).
//
// Thread: see each function; file work never runs on the network thread once the service runs.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace veltra::svc {

// The key file in the data folder: one line of base64url text, readable by the user only.
inline constexpr const char* kPairingKeyFile = "pairing.key";

// Writes a fresh random key to `file` (replacing it whole, owner-only permissions) and returns
// it. The running service notices the change within a second and drops every paired stream.
// `label` names the key in error texts.
result<std::string> renew_pairing_key(const std::filesystem::path& file, std::string_view label = "配对密钥");

// Reads the key in `file` (blocking: run it on the pool; 44 bytes, so read every time rather than
// trusting a file time that may not change within a few milliseconds). A file that is gone or
// damaged while the service runs gets `current` written back, and nothing is returned.
std::optional<std::string> look_pairing_key(const std::filesystem::path& file, const std::string& current);

// The key in effect. Thread: the network thread; file work happens in load() (start-up) and in
// look_pairing_key (the pool). The live assistant's local key is one too (`label` "本机密钥").
class PairingKey {
 public:
  explicit PairingKey(std::filesystem::path file, std::string label = "配对密钥")
      : file_(std::move(file)), label_(std::move(label)) {}

  // Reads the key, making one when the file is missing or unusable. The error text is Chinese.
  result<void> load();

  // Takes what a look found; true when the key is now a different one.
  bool take(const std::optional<std::string>& found);

  // Constant-time comparison with the current key; an empty `k` never matches.
  bool matches(std::string_view k) const;
  const std::string& value() const { return key_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string label_;
  std::string key_;
};

}  // namespace veltra::svc
