// The co-pilot's personas: the built-in ones every caller sees (not deletable) and each
// account's own, kept in the store and part of the account's data.
//
// Table (created by the migration "copilot_personas"):
//   copilot_personas  id, account_id (deleted with the account), name, description, tone, product,
//                     rules (a JSON list of texts), created (seconds since the epoch)
//
// Every function taking a Db runs with its lock held (on the worker pool).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "result.h"

namespace veltra::svc::personas {

// Limits in characters; past them a persona is refused with the reason, never cut.
inline constexpr std::size_t kMaxPerAccount = 30;
inline constexpr std::size_t kMaxNameChars = 24;
inline constexpr std::size_t kMaxDescChars = 200;
inline constexpr std::size_t kMaxToneChars = 60;
inline constexpr std::size_t kMaxProductChars = 60;
inline constexpr std::size_t kMaxRules = 5;
inline constexpr std::size_t kMaxRuleChars = 100;
inline constexpr std::size_t kMaxIdChars = 40;

struct Persona {
  std::string id, name, desc, tone, product;
  std::vector<std::string> rules;
  bool builtin = false;
};

nlohmann::json to_json(const Persona& p);

// The built-in personas, in the order they are listed.
const std::vector<Persona>& builtins();

// The built-in personas, then the account's own (oldest first); a guest (account 0) sees the
// built-in ones only.
std::vector<Persona> list(Db& db, std::int64_t account);

// The persona `id` as `account` sees it, or nothing.
std::optional<Persona> find(Db& db, std::int64_t account, const std::string& id);

// `body`'s fields checked (name required; desc, tone, product, rules optional), or the reason.
result<Persona> check(const nlohmann::json& body);

// Stores `p` for `account`; its new id, or the reason (too many personas).
result<std::string> create(Db& db, std::int64_t account, const Persona& p, std::int64_t now);

// Deletes the account's persona `id`; an error for a built-in one or one the account has not got.
result<void> remove(Db& db, std::int64_t account, const std::string& id);

}  // namespace veltra::svc::personas
