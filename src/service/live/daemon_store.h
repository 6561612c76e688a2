// The collector daemon's paired devices: long-lived tokens, kept only as digests in the store
// (table collector_tokens), so a copy of the store opens no connection. A token lives in one
// installation's store, so it works only on the daemon that issued it.
//
// Thread: the worker pool, holding the store's lock (Service::store), and the administrator's
// `collector-tokens` sub-command.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace veltra::svc::live {

inline constexpr std::size_t kMaxTokens = 100;  // past it the least recently used goes

struct TokenRow {
  std::int64_t id = 0;
  std::int64_t created = 0, last_used = 0;
  std::string peer;  // the address that paired
};

// Stores a new token's digest for `peer`; returns its id. The oldest tokens beyond kMaxTokens go.
std::int64_t add_token(Db& db, const std::string& digest, const std::string& peer, std::int64_t now);
// The token's row, its last use updated; nothing for an unknown or revoked token.
std::optional<TokenRow> use_token(Db& db, const std::string& digest, std::int64_t now);
std::vector<TokenRow> list_tokens(Db& db);
bool token_exists(Db& db, std::int64_t id);
bool revoke_token(Db& db, std::int64_t id);
std::size_t revoke_all_tokens(Db& db);

// `veltra-service collector-tokens list | revoke ID | revoke-all [--data-dir DIR]`.
int collector_tokens_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace veltra::svc::live
