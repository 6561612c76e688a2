// Each account's AI writing history: the generations the AI view saved, newest first, at most
// kKeep per account (older ones go as new ones arrive).
//
// Table (created by the migration "ai_records"):
//   ai_records  id, account_id (deleted with the account), title, text, meta (a JSON object of
//               the request's fields: mode, product, selling, platform, style, length, topic),
//               created (seconds since the epoch)
//
// Every function takes the Db with its lock held (they run on the worker pool).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db.h"
#include "result.h"

namespace veltra::svc::ai_records {

inline constexpr std::int64_t kKeep = 100;  // per account
inline constexpr std::size_t kMaxTitleChars = 100;
inline constexpr std::size_t kMaxTextChars = 20000;
inline constexpr std::size_t kMaxMetaChars = 2000;  // each meta field
// The add body at its limits, BMP characters escaped (six bytes each).
inline constexpr std::size_t kMaxBodyBytes = (kMaxTitleChars + kMaxTextChars + 7 * kMaxMetaChars) * 6 + 8 * 1024;

struct Record {
  std::int64_t id = 0;
  std::string title, text;
  nlohmann::json meta;
  std::int64_t time = 0;
};

// The meta fields kept; other keys of a sent meta are dropped.
inline constexpr const char* kMetaFields[] = {"mode", "product", "selling", "platform", "style", "length", "topic"};

// The account's records, newest first.
std::vector<Record> list(Db& db, std::int64_t account);

// Checks and stores one record (the title cut to kMaxTitleChars; an empty title becomes
// "AI 生成稿"), then drops the account's records beyond kKeep. The new record, or a Chinese error
// for an empty or too long text or meta field.
result<Record> add(Db& db, std::int64_t account, std::string title, std::string text, const nlohmann::json& meta,
                   std::int64_t now);

// Deletes the account's record `id`; false when the account has no such record.
bool remove(Db& db, std::int64_t account, std::int64_t id);

// Deletes every record of the account, inside the caller's Db::write (account deletion; the
// foreign key's cascade does it too).
void remove_account(Db& db, std::int64_t account);

}  // namespace veltra::svc::ai_records
