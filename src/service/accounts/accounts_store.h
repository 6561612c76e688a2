// The accounts' store: accounts, sessions, the login log, slider challenges and SMS codes.
// Tokens, codes and slider ids are kept only as secret_digest(); the clear value leaves the
// service once, in the reply (or the SMS) that hands it out.
//
// Tables (created by the migration "accounts"):
//   accounts         id, acct (e-mail lower-cased, or phone), sms (1: made by SMS login, no
//                    password), nickname, pw_hash (Argon2id or NULL), phone (bound, unique),
//                    created, failures and locked_until (password lockout), invite
//   sessions         id, account_id, token_hash, prev_hash/prev_until (the token replaced by a
//                    renewal, still good for a moment), device, ip, created, last_seen, expires
//   login_log        id, account_id, result ('ok' / 'fail'), method, device, ip, time, detail
//   slide_challenges sid_hash, ip, created, verified_at, failures, spent
//   sms_codes        id, phone, purpose ('login' / 'reset'), code_hash, ip, checked (sent after a
//                    slider check), created, expires, attempts, used
//
// Times are seconds since the epoch. Every function takes the Db with its lock held by the
// caller (they run on the worker pool); callers wrap each request's writes in one Db::write, so
// that a check and the change it allows commit together.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace veltra::svc::accounts {

inline constexpr std::int64_t kSessionSecs = 7 * 24 * 3600;
inline constexpr std::int64_t kRenewWithinSecs = 24 * 3600;  // session/check renews past this
inline constexpr std::int64_t kPrevTokenGraceSecs = 120;     // other tabs may still send the old one
inline constexpr int kMaxSessionsPerAccount = 20;
inline constexpr int kLoginLogKeep = 30;

struct Account {
  std::int64_t id = 0;
  std::string acct;
  bool sms = false;
  std::string nickname;
  std::optional<std::string> pw_hash;
  std::optional<std::string> phone;
  std::int64_t created = 0;
  int failures = 0;
  std::int64_t locked_until = 0;
};

// The logged-in user behind a token.
struct SessionUser {
  std::int64_t account_id = 0;
  std::int64_t session_id = 0;
  std::string acct;
  std::string nickname;
  bool sms = false;
  std::int64_t expires = 0;
  bool notice = false;  // notices wait for it (take_session_notices)
};

// A live session as the account's device list shows it.
struct SessionRow {
  std::int64_t id = 0;
  std::string device;
  std::string ip;
  std::int64_t created = 0;
};

struct LoginRow {
  bool ok = false;
  std::string method, device, ip, detail;
  std::int64_t time = 0;
};

struct Issued {
  std::string token;  // clear token: goes into the reply, nowhere else
  std::int64_t expires = 0;
};

// ---- accounts
std::optional<Account> find_account(Db& db, const std::string& acct);
std::optional<Account> account_by_id(Db& db, std::int64_t id);
std::optional<Account> account_by_phone(Db& db, const std::string& phone);  // bound or SMS name
// Inserts; nothing when the name (or phone) is already taken.
std::optional<std::int64_t> create_account(Db& db, const Account& a, const std::string& invite, std::int64_t now);
void set_password(Db& db, std::int64_t account, const std::string& pw_hash);
void set_nickname(Db& db, std::int64_t account, const std::string& nickname);

// Password attempts. Each one is taken before its hash runs, in the same transaction that
// reads the count, so parallel guesses cannot share a window. Failures from one address to one
// name pass kFreeAttempts free, then one waits kFirstDelay and each further one twice as long (up to
// kMaxAddressDelay); all addresses together get kFreeNameAttempts, then delays up to
// kMaxNameDelay, so a flood from elsewhere slows the owner by a minute at most and never locks
// the account. A refused attempt costs nothing and counts nothing.
inline constexpr int kFreeAttempts = 5;
inline constexpr int kFreeNameAttempts = 20;
inline constexpr std::int64_t kFirstDelay = 15;
inline constexpr std::int64_t kMaxAddressDelay = 15 * 60;
inline constexpr std::int64_t kMaxNameDelay = 60;
// 0 when the attempt may go ahead (it is counted as a failure until settled), else the
// seconds to wait.
std::int64_t take_attempt(Db& db, const std::string& name, const std::string& ip, std::int64_t now);
// The password was right: this address starts afresh and the attempt leaves the name's count.
void attempt_passed(Db& db, const std::string& name, const std::string& ip);
// The attempt never reached its check (the hashing was full): it leaves both counts.
void attempt_void(Db& db, const std::string& name, const std::string& ip);
// Every count of `name` (the account is deleted).
void forget_attempts(Db& db, const std::string& name);

// Binds `phone` to an e-mail account, or unbinds it (nothing).
void set_phone(Db& db, std::int64_t account, const std::optional<std::string>& phone);
// Removes the account and every row of it in one go: each table with an `account_id` column
// (scripts, revisions, sessions, the login log, the AI records, whatever a later step adds),
// its SMS codes; feedback keeps its text without the name. Call inside one Db::write.
void delete_account(Db& db, std::int64_t account);

// ---- notices to the other sessions
// Tells every other live session of `account` (all but `keep`) `text` at its next check.
void notify_live_sessions(Db& db, std::int64_t account, std::int64_t keep, const std::string& text, std::int64_t now);
// Before the sessions of `account` (all but `keep`) are ended: their tokens will hear `text`
// in place of the plain expiry.
void notify_ending_sessions(Db& db, std::int64_t account, std::int64_t keep, const std::string& text, std::int64_t now);
// The notices waiting for a live session, oldest first; taken (removed).
std::vector<std::string> take_session_notices(Db& db, std::int64_t session);
// The notice of an ended session's token, taken; empty when there is none.
std::string take_ended_notice(Db& db, const std::string& token);

// ---- sessions
Issued create_session(Db& db, std::int64_t account, const std::string& device, const std::string& ip, std::int64_t now);
// The user behind `token` when its session is live; refreshes last_seen at most once a minute.
std::optional<SessionUser> lookup_session(Db& db, const std::string& token, std::int64_t now);
// A new token and expiry for a session near its end; the old token stays good briefly.
Issued renew_session(Db& db, std::int64_t session, std::int64_t now);
// Ends one session of `account`; false when it has no such session (another account's id).
bool revoke_session(Db& db, std::int64_t account, std::int64_t session);
void revoke_all_sessions(Db& db, std::int64_t account);
// Ends every session of `account` but `keep`; returns how many ended.
int revoke_other_sessions(Db& db, std::int64_t account, std::int64_t keep);
// The account's live sessions, newest login first.
std::vector<SessionRow> live_sessions(Db& db, std::int64_t account, std::int64_t now);

// ---- login log
void log_login(Db& db, std::int64_t account, bool ok, const std::string& method, const std::string& device,
               const std::string& ip, const std::string& detail, std::int64_t now);
// The account's newest `limit` attempts, newest first.
std::vector<LoginRow> login_history(Db& db, std::int64_t account, int limit);

// ---- slider challenges
// The clear sid; the start is kept in milliseconds of this service's clock.
std::string start_challenge(Db& db, const std::string& ip, std::int64_t now, std::int64_t now_ms);
enum class SlideVerdict { passed, failed, too_fast, unknown };
// One use per challenge: marks it verified when `human` (the caller judged the drag) and at
// least `min_ms` passed on this service's clock since its start, else voids it (`too_fast`
// for the clock). `unknown`: no such sid from this address, too old, or already used.
SlideVerdict judge_challenge(Db& db, const std::string& sid, const std::string& ip, bool human, std::int64_t now,
                             std::int64_t now_ms, std::int64_t min_ms);
// Spends a verified challenge once: same address, verified within the last two minutes.
bool spend_challenge(Db& db, const std::string& sid, const std::string& ip, std::int64_t now);

// ---- SMS codes
// Seconds until `phone` may get another code (0: now).
std::int64_t resend_wait(Db& db, const std::string& phone, std::int64_t now);
// Codes stored since `since` for every phone (the global SMS rate).
int codes_sent_since(Db& db, std::int64_t since);
int codes_sent_from(Db& db, const std::string& ip, std::int64_t since);
void store_code(Db& db, const std::string& phone, const std::string& purpose, const std::string& code,
                const std::string& ip, bool checked, std::int64_t now);
void drop_code(Db& db, const std::string& phone, const std::string& purpose, const std::string& code);
enum class CodeVerdict { ok, wrong, exhausted, none };
struct CodeCheck {
  CodeVerdict verdict = CodeVerdict::none;
  bool checked = false;  // the code was sent after a slider check
};
// Looks at the newest live code of `phone` for `purpose` without spending it.
std::optional<bool> code_was_checked(Db& db, const std::string& phone, const std::string& purpose, std::int64_t now);
// Checks and, when right, spends the code in one transaction; a wrong code counts an attempt.
CodeCheck use_code(Db& db, const std::string& phone, const std::string& purpose, const std::string& code,
                   int max_attempts, std::int64_t now);

}  // namespace veltra::svc::accounts
