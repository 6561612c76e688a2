// The accounts' tables: prepared statements with bound parameters only.
#include "accounts_store.h"

#include <algorithm>

#include "secrets.h"

namespace veltra::svc::accounts {

namespace {

// The limit applies twice: from creation to the verdict in judge_challenge, then afresh from that
// verdict to spend_challenge. A challenge made at 1000 and passed at 1100 can still be spent at
// 1219, but not at 1220.
constexpr std::int64_t kChallengeSecs = 120;  // a challenge must be dragged, and spent, within this
// Counted from storing. A code stored at 1000 expires at 1300, and as the queries ask for expires
// > now, it works at 1299 and is refused at 1300.
constexpr std::int64_t kCodeSecs = 300;

// read_account picks these columns by position, so a change in their order or number must be made
// there too.
const char* kAccountCols = "id, acct, sms, nickname, pw_hash, phone, created, failures, locked_until";

// The statement must already stand on a row selected with kAccountCols. A NULL password hash or
// phone leaves the field unset, which keeps "none" apart from an empty string.
Account read_account(Stmt& st) {
  Account a;
  a.id = st.int64(0);
  a.acct = st.text(1);
  a.sms = st.int64(2) != 0;
  a.nickname = st.text(3);
  if (!st.is_null(4)) a.pw_hash = st.text(4);
  if (!st.is_null(5)) a.phone = st.text(5);
  a.created = st.int64(6);
  a.failures = static_cast<int>(st.int64(7));
  a.locked_until = st.int64(8);
  return a;
}

// The where text goes into the SQL as it is, so it must be fixed text from this code with a single
// placeholder. Outside input belongs in value, which is bound.
std::optional<Account> one_account(Db& db, const std::string& where, const std::string& value) {
  Stmt st(db.handle(), std::string("SELECT ") + kAccountCols + " FROM accounts WHERE " + where);
  st.bind(1, value);
  if (!st.step()) return std::nullopt;
  return read_account(st);
}

// SQLite reports the rows changed by the last finished INSERT, UPDATE or DELETE on this
// connection, so ask right after the statement in question, before another write runs.
std::int64_t changes(Db& db) { return sqlite3_changes64(db.handle()); }

}  // namespace

std::optional<Account> find_account(Db& db, const std::string& acct) { return one_account(db, "acct = ?", acct); }

std::optional<Account> account_by_id(Db& db, std::int64_t id) {
  Stmt st(db.handle(), std::string("SELECT ") + kAccountCols + " FROM accounts WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_account(st);
}

std::optional<Account> account_by_phone(Db& db, const std::string& phone) {
  return one_account(db, "phone = ?", phone);
}

// Takes acct, sms, nickname, password hash and phone from the given account. Its id, created and
// lock fields are ignored, and now becomes the creation time. An empty result means a uniqueness
// conflict, where nothing was written.
std::optional<std::int64_t> create_account(Db& db, const Account& a, const std::string& invite, std::int64_t now) {
  db.require_room();
  Stmt st(db.handle(),
          "INSERT INTO accounts (acct, sms, nickname, pw_hash, phone, created, invite) VALUES (?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT DO NOTHING");
  st.bind(1, a.acct).bind(2, std::int64_t{a.sms}).bind(3, a.nickname);
  if (a.pw_hash) st.bind(4, *a.pw_hash);
  else st.bind_null(4);
  if (a.phone) st.bind(5, *a.phone);
  else st.bind_null(5);
  st.bind(6, now);
  // No invite is stored as NULL rather than as an empty string.
  if (invite.empty()) st.bind_null(7);
  else st.bind(7, invite);
  st.step();
  // This check has to precede the rowid: an insert skipped by DO NOTHING leaves last_insert_rowid
  // at the value of some earlier insert, which would pass for the new account's id.
  if (changes(db) == 0) return std::nullopt;
  return sqlite3_last_insert_rowid(db.handle());
}

// A new password also lifts the lock and clears the failure count kept on the account row, in the
// same statement. Sessions and the password_attempts table are not touched here.
void set_password(Db& db, std::int64_t account, const std::string& pw_hash) {
  Stmt(db.handle(), "UPDATE accounts SET pw_hash = ?, failures = 0, locked_until = 0 WHERE id = ?")
      .bind(1, pw_hash)
      .bind(2, account)
      .step();
}

void set_nickname(Db& db, std::int64_t account, const std::string& nickname) {
  Stmt(db.handle(), "UPDATE accounts SET nickname = ? WHERE id = ?").bind(1, nickname).bind(2, account).step();
}

// An account with sms set keeps its phone: the WHERE clause then matches no row, and the caller
// gets no sign of it. An empty optional clears the number.
void set_phone(Db& db, std::int64_t account, const std::optional<std::string>& phone) {
  Stmt st(db.handle(), "UPDATE accounts SET phone = ? WHERE id = ? AND sms = 0");
  if (phone) st.bind(1, *phone);
  else st.bind_null(1);
  st.bind(2, account).step();
}

// The order matters. The account is read first because its name and phone are needed for rows not
// linked by id. Slider checks go before the sweep, since their addresses are looked up in sessions
// and login_log, which the sweep empties. The account row goes last.
void delete_account(Db& db, std::int64_t account) {
  auto a = account_by_id(db, account);
  if (!a) return;
  // Feedback keeps its text, not who sent it: neither the name nor the contact or the address.
  Stmt(db.handle(),
       "UPDATE feedback SET account_id = NULL, contact = '', address = '', sender = '' WHERE account_id = ?")
      .bind(1, account)
      .step();
  // Slider checks are not linked to an account: those from the addresses it used go as well.
  Stmt(db.handle(),
       "DELETE FROM slide_challenges WHERE ip IN (SELECT ip FROM sessions WHERE account_id = ?1 "
       "UNION SELECT ip FROM login_log WHERE account_id = ?1)")
      .bind(1, account)
      .step();
  // Every table that names an account, found in the schema itself: a table a later migration
  // adds is emptied of the account too, without this list having to know it.
  std::vector<std::string> tables;
  {
    // feedback is left out because its rows stay, already cut loose from the account above. The
    // names are collected first, so the schema query is closed before the deletes begin.
    Stmt t(db.handle(),
           "SELECT m.name FROM sqlite_schema m JOIN pragma_table_info(m.name) c "
           "WHERE m.type = 'table' AND c.name = 'account_id' AND m.name <> 'feedback'");
    while (t.step()) tables.push_back(t.text(0));
  }
  for (const auto& name : tables) {
    // A table name cannot be a bound parameter, so it is quoted as an identifier with inner quotes
    // doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    Stmt(db.handle(), "DELETE FROM " + quoted + " WHERE account_id = ?").bind(1, account).step();
  }
  // sms_codes is cleared by phone, not by account id. Codes may stand under the account name as
  // well as under the separate phone, so both are tried; a value without codes deletes nothing.
  std::vector<std::string> phones{a->acct};
  if (a->phone) phones.push_back(*a->phone);
  for (const auto& p : phones) Stmt(db.handle(), "DELETE FROM sms_codes WHERE phone = ?").bind(1, p).step();
  forget_attempts(db, a->acct);
  Stmt(db.handle(), "DELETE FROM accounts WHERE id = ?").bind(1, account).step();
}

namespace {
// The count includes the attempt being made. With free = 5 and most large enough, the 5th attempt
// gives kFirstDelay, the 6th twice that and the 8th eight times. From 20 doublings on the cap is
// returned directly, which keeps the shift from overflowing.
std::int64_t delay_after(std::int64_t failures, std::int64_t free, std::int64_t most) {
  if (failures < free) return 0;
  const auto doublings = failures - free;
  return doublings >= 20 ? most : std::min<std::int64_t>(kFirstDelay << doublings, most);
}
}  // namespace

// Returns the seconds still to wait, or 0 when the attempt may go ahead. An allowed attempt is
// booked as a failure before its outcome is known, so the caller reports back through
// attempt_passed or attempt_void if it should not count. Two rows are kept per name: one for the
// address, and one with an empty ip that totals all addresses.
std::int64_t take_attempt(Db& db, const std::string& name, const std::string& ip, std::int64_t now) {
  // Counters without a counted attempt for a day are dropped, so the name starts over with its
  // free attempts.
  Stmt(db.handle(), "DELETE FROM password_attempts WHERE updated < ?").bind(1, now - 86400).step();
  std::int64_t wait = 0;
  // Both rows can hold the attempt back, and the longer wait wins: 10 seconds for the address and
  // 40 for the name give 40.
  for (const std::string& who : {ip, std::string()}) {
    Stmt q(db.handle(), "SELECT next_at FROM password_attempts WHERE name = ? AND ip = ?");
    q.bind(1, name).bind(2, who);
    if (q.step()) wait = std::max(wait, q.int64(0) - now);
  }
  // A refused attempt leaves before anything is counted, so trying again during the wait does not
  // lengthen it.
  if (wait > 0) return wait;
  for (const std::string& who : {ip, std::string()}) {
    const bool all = who.empty();
    // The first attempt creates the row with a count of 1, and later ones add to it. RETURNING
    // hands back the new count without a second query.
    Stmt up(db.handle(),
            "INSERT INTO password_attempts (name, ip, failures, next_at, updated) VALUES (?1, ?2, 1, 0, ?3) "
            "ON CONFLICT (name, ip) DO UPDATE SET failures = failures + 1, updated = ?3 RETURNING failures");
    up.bind(1, name).bind(2, who).bind(3, now);
    const std::int64_t failures = up.step() ? up.int64(0) : 1;
    // RETURNING yields a row before the statement is done. Stepping until none is left finishes it
    // before the same row is updated below.
    while (up.step()) {
    }
    const auto delay = all ? delay_after(failures, kFreeNameAttempts, kMaxNameDelay)
                           : delay_after(failures, kFreeAttempts, kMaxAddressDelay);
    // No delay is stored as 0. Otherwise next_at is the first second at which an attempt is let
    // through again, as the wait computed above is then 0.
    Stmt(db.handle(), "UPDATE password_attempts SET next_at = ? WHERE name = ? AND ip = ?")
        .bind(1, delay ? now + delay : 0)
        .bind(2, name)
        .bind(3, who)
        .step();
  }
  return 0;
}

namespace {
// Takes back one counted attempt. The count stops at 0, and a row that does not exist is not
// created.
void uncount(Db& db, const std::string& name, const std::string& ip) {
  Stmt(db.handle(), "UPDATE password_attempts SET failures = max(failures - 1, 0) WHERE name = ? AND ip = ?")
      .bind(1, name)
      .bind(2, ip)
      .step();
}
}  // namespace

// Success clears the slate for this address, but the total for the name loses just this one
// attempt. Failures counted from other addresses therefore stay in the total.
void attempt_passed(Db& db, const std::string& name, const std::string& ip) {
  Stmt(db.handle(), "DELETE FROM password_attempts WHERE name = ? AND ip = ?").bind(1, name).bind(2, ip).step();
  uncount(db, name, "");
}

// For an attempt that should count neither as passed nor as failed: both rows give back the one
// that take_attempt booked, and earlier failures remain.
void attempt_void(Db& db, const std::string& name, const std::string& ip) {
  uncount(db, name, ip);
  uncount(db, name, "");
}

void forget_attempts(Db& db, const std::string& name) {
  Stmt(db.handle(), "DELETE FROM password_attempts WHERE name = ?").bind(1, name).step();
}

// The raw token exists just in the returned value. The table holds its digest, so the token cannot
// be read back later.
Issued create_session(Db& db, std::int64_t account, const std::string& device, const std::string& ip,
                      std::int64_t now) {
  // Each account keeps its newest sessions; the least recently seen beyond the cap is dropped.
  Stmt(db.handle(),
       "DELETE FROM sessions WHERE account_id = ?1 AND (expires <= ?2 OR id NOT IN "
       "(SELECT id FROM sessions WHERE account_id = ?1 AND expires > ?2 ORDER BY last_seen DESC, id DESC LIMIT ?3))")
      .bind(1, account)
      .bind(2, now)
      .bind(3, std::int64_t{kMaxSessionsPerAccount - 1})
      .step();
  // The trim above keeps one less than the cap because this session is added after it: with a cap
  // of 5, four stay and the new one makes five.
  Issued out{random_token(), now + kSessionSecs};
  Stmt(db.handle(),
       "INSERT INTO sessions (account_id, token_hash, device, ip, created, last_seen, expires) VALUES (?, ?, ?, ?, ?, "
       "?, ?)")
      .bind(1, account)
      .bind(2, secret_digest(out.token))
      .bind(3, device)
      .bind(4, ip)
      .bind(5, now)
      .bind(6, now)
      .bind(7, out.expires)
      .step();
  return out;
}

// Finds the session by its current token or, until prev_until, by the one a renewal replaced.
// Either way the session itself must not have expired. The notice flag tells that
// take_session_notices has something to fetch.
std::optional<SessionUser> lookup_session(Db& db, const std::string& token, std::int64_t now) {
  const std::string h = secret_digest(token);
  Stmt st(db.handle(),
          "SELECT s.id, s.account_id, s.expires, s.last_seen, a.acct, a.nickname, a.sms, "
          "EXISTS (SELECT 1 FROM session_notices n WHERE n.session_id = s.id) FROM sessions s "
          "JOIN accounts a ON a.id = s.account_id "
          "WHERE (s.token_hash = ?1 OR (s.prev_hash = ?1 AND s.prev_until > ?2)) AND s.expires > ?2");
  st.bind(1, h).bind(2, now);
  if (!st.step()) return std::nullopt;
  SessionUser u;
  u.session_id = st.int64(0);
  u.account_id = st.int64(1);
  u.expires = st.int64(2);
  const std::int64_t seen = st.int64(3);
  u.acct = st.text(4);
  u.nickname = st.text(5);
  u.sms = st.int64(6) != 0;
  u.notice = st.int64(7) != 0;
  // last_seen is written at most once a minute per session, which saves a write on most quick
  // successions of requests. Seen at 1000, a lookup at 1059 writes nothing and one at 1060 does.
  // The order used by create_session's cap can lag by that much.
  if (now - seen >= 60)
    Stmt(db.handle(), "UPDATE sessions SET last_seen = ? WHERE id = ?").bind(1, now).bind(2, u.session_id).step();
  return u;
}

namespace {
constexpr std::int64_t kNoticeSecs = kSessionSecs + 86400;  // no session lives longer to hear one

// Both notify functions call this before they insert, which clears away notices that were not
// collected.
void prune_notices(Db& db, std::int64_t now) {
  Stmt(db.handle(), "DELETE FROM session_notices WHERE created < ?").bind(1, now - kNoticeSecs).step();
}
}  // namespace

// For sessions that go on: the notice hangs on the session id, and lookup_session flags it. The
// session in keep gets none.
void notify_live_sessions(Db& db, std::int64_t account, std::int64_t keep, const std::string& text, std::int64_t now) {
  prune_notices(db, now);
  Stmt(db.handle(),
       "INSERT INTO session_notices (account_id, session_id, text, created) "
       "SELECT account_id, id, ?3, ?4 FROM sessions WHERE account_id = ?1 AND id <> ?2 AND expires > ?4")
      .bind(1, account)
      .bind(2, keep)
      .bind(3, text)
      .bind(4, now)
      .step();
}

// Must run before the sessions are deleted, because it copies their token digests. The notice
// hangs on the digest rather than the session id, so take_ended_notice can still find it once the
// session row is gone.
void notify_ending_sessions(Db& db, std::int64_t account, std::int64_t keep, const std::string& text,
                            std::int64_t now) {
  prune_notices(db, now);
  // The current token and, while it still works, the one a renewal replaced.
  Stmt(db.handle(),
       "INSERT INTO session_notices (account_id, token_hash, text, created) "
       "SELECT account_id, token_hash, ?3, ?4 FROM sessions WHERE account_id = ?1 AND id <> ?2 AND expires > ?4 "
       "UNION ALL SELECT account_id, prev_hash, ?3, ?4 FROM sessions "
       "WHERE account_id = ?1 AND id <> ?2 AND prev_hash IS NOT NULL AND prev_until > ?4")
      .bind(1, account)
      .bind(2, keep)
      .bind(3, text)
      .bind(4, now)
      .step();
}

// Hands over the notices oldest first and deletes them, so a second call returns an empty list
// unless new ones came in.
std::vector<std::string> take_session_notices(Db& db, std::int64_t session) {
  std::vector<std::string> out;
  {
    Stmt q(db.handle(), "SELECT text FROM session_notices WHERE session_id = ? ORDER BY id");
    q.bind(1, session);
    while (q.step()) out.push_back(q.text(0));
  }
  Stmt(db.handle(), "DELETE FROM session_notices WHERE session_id = ?").bind(1, session).step();
  return out;
}

// Looks up by token digest, as there is no session left to ask. Just the newest text is returned,
// though older ones under the same digest are deleted with it. An empty string means there was
// nothing to tell.
std::string take_ended_notice(Db& db, const std::string& token) {
  const std::string h = secret_digest(token);
  std::string text;
  {
    Stmt q(db.handle(), "SELECT text FROM session_notices WHERE token_hash = ? ORDER BY id DESC LIMIT 1");
    q.bind(1, h);
    if (q.step()) text = q.text(0);
  }
  if (!text.empty()) Stmt(db.handle(), "DELETE FROM session_notices WHERE token_hash = ?").bind(1, h).step();
  return text;
}

// The session keeps its id and gets a new token and a full new lifetime. There is room for one
// previous token, so a second renewal ends the token before it at once, even within its grace
// time.
Issued renew_session(Db& db, std::int64_t session, std::int64_t now) {
  Issued out{random_token(), now + kSessionSecs};
  // SQL evaluates the right-hand sides against the old row, so prev_hash receives the replaced
  // digest although token_hash is set in the same statement.
  Stmt(db.handle(),
       "UPDATE sessions SET prev_hash = token_hash, prev_until = ?, token_hash = ?, expires = ? WHERE id = ?")
      .bind(1, now + kPrevTokenGraceSecs)
      .bind(2, secret_digest(out.token))
      .bind(3, out.expires)
      .bind(4, session)
      .step();
  return out;
}

// The account is part of the condition, so a session id that belongs to someone else deletes
// nothing and returns false.
bool revoke_session(Db& db, std::int64_t account, std::int64_t session) {
  Stmt(db.handle(), "DELETE FROM sessions WHERE id = ? AND account_id = ?").bind(1, session).bind(2, account).step();
  return changes(db) > 0;
}

// The count returned includes expired sessions whose rows were still there, so it can exceed what
// live_sessions shows.
int revoke_other_sessions(Db& db, std::int64_t account, std::int64_t keep) {
  Stmt(db.handle(), "DELETE FROM sessions WHERE account_id = ? AND id <> ?").bind(1, account).bind(2, keep).step();
  return static_cast<int>(changes(db));
}

std::vector<SessionRow> live_sessions(Db& db, std::int64_t account, std::int64_t now) {
  Stmt st(db.handle(),
          "SELECT id, device, ip, created FROM sessions WHERE account_id = ? AND expires > ? "
          "ORDER BY created DESC, id DESC");
  st.bind(1, account).bind(2, now);
  std::vector<SessionRow> out;
  while (st.step()) out.push_back({st.int64(0), st.text(1), st.text(2), st.int64(3)});
  return out;
}

void revoke_all_sessions(Db& db, std::int64_t account) {
  Stmt(db.handle(), "DELETE FROM sessions WHERE account_id = ?").bind(1, account).step();
}

void log_login(Db& db, std::int64_t account, bool ok, const std::string& method, const std::string& device,
               const std::string& ip, const std::string& detail, std::int64_t now) {
  Stmt(db.handle(),
       "INSERT INTO login_log (account_id, result, method, device, ip, time, detail) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, account)
      .bind(2, std::string_view(ok ? "ok" : "fail"))
      .bind(3, method)
      .bind(4, device)
      .bind(5, ip)
      .bind(6, now)
      .bind(7, detail)
      .step();
  // Trimmed after the insert, so the new entry counts toward the limit. The order is by id, which
  // does not depend on the clock.
  Stmt(db.handle(),
       "DELETE FROM login_log WHERE account_id = ?1 AND id NOT IN "
       "(SELECT id FROM login_log WHERE account_id = ?1 ORDER BY id DESC LIMIT ?2)")
      .bind(1, account)
      .bind(2, std::int64_t{kLoginLogKeep})
      .step();
}

// Newest first. SQLite takes a negative limit as no limit, so the caller has to pass a sensible
// one.
std::vector<LoginRow> login_history(Db& db, std::int64_t account, int limit) {
  Stmt st(db.handle(),
          "SELECT result, method, device, ip, detail, time FROM login_log WHERE account_id = ? ORDER BY id DESC "
          "LIMIT ?");
  st.bind(1, account).bind(2, std::int64_t{limit});
  std::vector<LoginRow> out;
  while (st.step()) out.push_back({st.text(0) == "ok", st.text(1), st.text(2), st.text(3), st.text(4), st.int64(5)});
  return out;
}

// Returns the raw id for the client and stores its digest. The start is kept in milliseconds next
// to the seconds, because judge_challenge measures the drag with it. Rows older than an hour are
// cleared on the way.
std::string start_challenge(Db& db, const std::string& ip, std::int64_t now, std::int64_t now_ms) {
  Stmt(db.handle(), "DELETE FROM slide_challenges WHERE created < ?").bind(1, now - 3600).step();
  std::string sid = random_token();
  Stmt(db.handle(), "INSERT INTO slide_challenges (sid_hash, ip, created, started_ms) VALUES (?, ?, ?, ?)")
      .bind(1, secret_digest(sid))
      .bind(2, ip)
      .bind(3, now)
      .bind(4, now_ms)
      .step();
  return sid;
}

// A challenge gets one verdict. The query wants a row neither verified, failed nor spent, so after
// any verdict the next call returns unknown, as it does for another address or an expired
// challenge. The caller decides beforehand whether the movement looked human.
SlideVerdict judge_challenge(Db& db, const std::string& sid, const std::string& ip, bool human, std::int64_t now,
                             std::int64_t now_ms, std::int64_t min_ms) {
  std::int64_t row = 0, started = 0;
  {
    Stmt st(db.handle(),
            "SELECT rowid, started_ms FROM slide_challenges WHERE sid_hash = ? AND ip = ? AND created > ? "
            "AND verified_at IS NULL AND failures = 0 AND spent = 0");
    st.bind(1, secret_digest(sid)).bind(2, ip).bind(3, now - kChallengeSecs);
    if (!st.step()) return SlideVerdict::unknown;
    row = st.int64(0);
    started = st.int64(1);
  }
  // With a start at 5000 and min_ms at 300, an answer at 5299 is too early and one at 5300 is in
  // time.
  const bool in_time = now_ms - started >= min_ms;
  if (human && in_time) {
    Stmt(db.handle(), "UPDATE slide_challenges SET verified_at = ? WHERE rowid = ?").bind(1, now).bind(2, row).step();
    return SlideVerdict::passed;
  }
  Stmt(db.handle(), "UPDATE slide_challenges SET failures = failures + 1 WHERE rowid = ?").bind(1, row).step();
  // Speed is blamed just when the movement itself was accepted; a rejected movement is failed,
  // however fast it was.
  return human ? SlideVerdict::too_fast : SlideVerdict::failed;
}

// Check and mark are one UPDATE, so of two requests with the same id one sees a changed row and
// the other gets false. A challenge not yet passed has a NULL verified_at, which no comparison
// matches.
bool spend_challenge(Db& db, const std::string& sid, const std::string& ip, std::int64_t now) {
  // Empty or overlong ids are turned away before any hashing or database work.
  if (sid.empty() || sid.size() > 128) return false;
  Stmt(db.handle(),
       "UPDATE slide_challenges SET spent = 1 WHERE sid_hash = ? AND ip = ? AND spent = 0 AND verified_at > ?")
      .bind(1, secret_digest(sid))
      .bind(2, ip)
      .bind(3, now - kChallengeSecs)
      .step();
  return changes(db) == 1;
}

// Seconds until the phone may get another code, whatever the purpose and whether or not the last
// one was used. Sent at 1000 and asked at 1045, the answer is 15.
std::int64_t resend_wait(Db& db, const std::string& phone, std::int64_t now) {
  Stmt st(db.handle(), "SELECT MAX(created) FROM sms_codes WHERE phone = ?");
  st.bind(1, phone);
  // MAX over no rows still returns a row, holding NULL, so the null check is what catches a phone
  // without codes.
  if (!st.step() || st.is_null(0)) return 0;
  const std::int64_t wait = st.int64(0) + 60 - now;
  return wait > 0 ? wait : 0;
}

// Counts used codes too. store_code deletes rows older than a day, so a since further back than
// that would count too few.
int codes_sent_since(Db& db, std::int64_t since) {
  Stmt st(db.handle(), "SELECT COUNT(*) FROM sms_codes WHERE created > ?");
  st.bind(1, since);
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

int codes_sent_from(Db& db, const std::string& ip, std::int64_t since) {
  Stmt st(db.handle(), "SELECT COUNT(*) FROM sms_codes WHERE ip = ? AND created > ?");
  st.bind(1, ip).bind(2, since);
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

// resend_wait and the counting functions read the rows written here, so a caller has to ask them
// before storing, or the new code counts against itself.
void store_code(Db& db, const std::string& phone, const std::string& purpose, const std::string& code,
                const std::string& ip, bool checked, std::int64_t now) {
  // Codes are kept a day for the hourly and resend limits, then forgotten.
  Stmt(db.handle(), "DELETE FROM sms_codes WHERE created < ?").bind(1, now - 86400).step();
  // A new code replaces the older live ones of the same phone and purpose.
  Stmt(db.handle(), "UPDATE sms_codes SET used = 1 WHERE phone = ? AND purpose = ? AND used = 0")
      .bind(1, phone)
      .bind(2, purpose)
      .step();
  // Just the digest of the code is kept. The checked flag travels with the row and comes back
  // through code_was_checked and use_code.
  Stmt(db.handle(),
       "INSERT INTO sms_codes (phone, purpose, code_hash, ip, checked, created, expires) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, phone)
      .bind(2, purpose)
      .bind(3, secret_digest(code))
      .bind(4, ip)
      .bind(5, std::int64_t{checked})
      .bind(6, now)
      .bind(7, now + kCodeSecs)
      .step();
}

// Older codes that store_code marked as used are not revived, so the phone has no live code of
// this purpose until another is stored.
void drop_code(Db& db, const std::string& phone, const std::string& purpose, const std::string& code) {
  // Gone entirely: a code that never arrived must not hold the phone back from a new one.
  Stmt(db.handle(), "DELETE FROM sms_codes WHERE phone = ? AND purpose = ? AND code_hash = ?")
      .bind(1, phone)
      .bind(2, purpose)
      .bind(3, secret_digest(code))
      .step();
}

// Three answers: empty when no live code exists, otherwise the flag stored with the newest one.
// Looking neither uses up the code nor counts as an attempt.
std::optional<bool> code_was_checked(Db& db, const std::string& phone, const std::string& purpose, std::int64_t now) {
  Stmt st(db.handle(),
          "SELECT checked FROM sms_codes WHERE phone = ? AND purpose = ? AND used = 0 AND expires > ? "
          "ORDER BY id DESC LIMIT 1");
  st.bind(1, phone).bind(2, purpose).bind(3, now);
  if (!st.step()) return std::nullopt;
  return st.int64(0) != 0;
}

// Judges the newest live code alone. Without one, the result is returned as CodeCheck starts out.
// Once a code is found, checked is filled in whatever the verdict.
CodeCheck use_code(Db& db, const std::string& phone, const std::string& purpose, const std::string& code,
                   int max_attempts, std::int64_t now) {
  Stmt st(db.handle(),
          "SELECT id, code_hash, attempts, checked FROM sms_codes WHERE phone = ? AND purpose = ? AND used = 0 "
          "AND expires > ? ORDER BY id DESC LIMIT 1");
  st.bind(1, phone).bind(2, purpose).bind(3, now);
  CodeCheck out;
  if (!st.step()) return out;
  const std::int64_t id = st.int64(0);
  const std::string stored = st.text(1);
  const int attempts = static_cast<int>(st.int64(2));
  out.checked = st.int64(3) != 0;
  // Tested before the comparison, so after too many wrong tries even the right code is refused.
  if (attempts >= max_attempts) {
    out.verdict = CodeVerdict::exhausted;
    return out;
  }
  if (secret_equal(stored, secret_digest(code))) {
    // Marking it used makes the code work once; the query above skips it from then on.
    Stmt(db.handle(), "UPDATE sms_codes SET used = 1 WHERE id = ?").bind(1, id).step();
    out.verdict = CodeVerdict::ok;
    return out;
  }
  Stmt(db.handle(), "UPDATE sms_codes SET attempts = attempts + 1 WHERE id = ?").bind(1, id).step();
  // The attempt just counted is included: with max_attempts at 3, the first two misses are wrong
  // and the third is already exhausted.
  out.verdict = attempts + 1 >= max_attempts ? CodeVerdict::exhausted : CodeVerdict::wrong;
  return out;
}

}  // namespace veltra::svc::accounts
