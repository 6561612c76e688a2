// The store's schema history, oldest first. Add a step at the end for every change; never edit
// a step that has shipped (an existing store has already run it).
#include <array>

#include "db.h"
#include "identity.h"

namespace veltra::svc {

std::span<const Migration> service_migrations() {
  static const std::array<Migration, 14> steps = {{
      {1, "meta", "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
       [](Db& d) {
         Stmt ins(d.handle(), "INSERT INTO meta (key, value) VALUES (?, ?), ('created_at', datetime('now'))");
         ins.bind(1, std::string_view("created_by")).bind(2, kVersion).step();
       }},
      // Accounts and what hangs off them; tokens, codes and slider ids only as digests.
      {2, "accounts",
       "CREATE TABLE accounts ("
       " id INTEGER PRIMARY KEY, acct TEXT NOT NULL UNIQUE, sms INTEGER NOT NULL DEFAULT 0,"
       " nickname TEXT NOT NULL DEFAULT '', pw_hash TEXT, phone TEXT UNIQUE, created INTEGER NOT NULL,"
       " failures INTEGER NOT NULL DEFAULT 0, locked_until INTEGER NOT NULL DEFAULT 0, invite TEXT);"
       "CREATE TABLE sessions ("
       " id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " token_hash TEXT NOT NULL UNIQUE, prev_hash TEXT, prev_until INTEGER NOT NULL DEFAULT 0,"
       " device TEXT NOT NULL, ip TEXT NOT NULL, created INTEGER NOT NULL, last_seen INTEGER NOT NULL,"
       " expires INTEGER NOT NULL);"
       "CREATE INDEX sessions_account ON sessions(account_id);"
       "CREATE INDEX sessions_prev ON sessions(prev_hash) WHERE prev_hash IS NOT NULL;"
       "CREATE TABLE login_log ("
       " id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " result TEXT NOT NULL, method TEXT NOT NULL, device TEXT NOT NULL, ip TEXT NOT NULL,"
       " time INTEGER NOT NULL, detail TEXT NOT NULL DEFAULT '');"
       "CREATE INDEX login_log_account ON login_log(account_id, id);"
       "CREATE TABLE slide_challenges ("
       " sid_hash TEXT PRIMARY KEY, ip TEXT NOT NULL, created INTEGER NOT NULL, verified_at INTEGER,"
       " failures INTEGER NOT NULL DEFAULT 0, spent INTEGER NOT NULL DEFAULT 0);"
       "CREATE TABLE sms_codes ("
       " id INTEGER PRIMARY KEY, phone TEXT NOT NULL, purpose TEXT NOT NULL, code_hash TEXT NOT NULL,"
       " ip TEXT NOT NULL, checked INTEGER NOT NULL, created INTEGER NOT NULL, expires INTEGER NOT NULL,"
       " attempts INTEGER NOT NULL DEFAULT 0, used INTEGER NOT NULL DEFAULT 0);"
       "CREATE INDEX sms_codes_phone ON sms_codes(phone, purpose, id);"
       "CREATE INDEX sms_codes_ip ON sms_codes(ip, created);"},
      // Visitors' feedback; the address index serves the per-address rate limit. A deleted
      // account leaves its feedback without a name.
      {3, "feedback",
       "CREATE TABLE feedback (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, type TEXT NOT NULL,"
       " text TEXT NOT NULL, contact TEXT NOT NULL DEFAULT '',"
       " account_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL, address TEXT NOT NULL);"
       "CREATE INDEX feedback_address_time ON feedback(address, time);"
       "CREATE INDEX feedback_time ON feedback(time);"},
      // Each account's scripts and the texts they replaced.
      {4, "scripts",
       "CREATE TABLE scripts ("
       " id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " title TEXT NOT NULL, text TEXT NOT NULL, folder TEXT NOT NULL DEFAULT '',"
       " pinned INTEGER NOT NULL DEFAULT 0, origin INTEGER NOT NULL DEFAULT 0, source TEXT NOT NULL DEFAULT '',"
       " created INTEGER NOT NULL, updated INTEGER NOT NULL, size INTEGER NOT NULL, preview TEXT NOT NULL,"
       " UNIQUE (account_id, title));"
       "CREATE TABLE script_revisions ("
       " id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " title TEXT NOT NULL, text TEXT NOT NULL, folder TEXT NOT NULL, origin INTEGER NOT NULL,"
       " source TEXT NOT NULL, updated INTEGER NOT NULL, kept INTEGER NOT NULL, reason TEXT NOT NULL);"
       "CREATE INDEX script_revisions_title ON script_revisions(account_id, title, id);"},
      // Each account's AI writing history (ai_records.h).
      {5, "ai_records",
       "CREATE TABLE ai_records ("
       " id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " title TEXT NOT NULL, text TEXT NOT NULL, meta TEXT NOT NULL, created INTEGER NOT NULL);"
       "CREATE INDEX ai_records_account ON ai_records(account_id, id);"},
      // A script's version (raised by every text write) for the pages' stale-save check; a kept
      // script remembers whether it was pinned, so that a restore brings the pin back.
      {6, "script_versions",
       "ALTER TABLE scripts ADD COLUMN version INTEGER NOT NULL DEFAULT 1;"
       "ALTER TABLE script_revisions ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"},
      // The collector daemon's paired devices, tokens only as digests (live/daemon_store.h).
      {7, "collector_tokens",
       "CREATE TABLE collector_tokens ("
       " id INTEGER PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, peer TEXT NOT NULL,"
       " created INTEGER NOT NULL, last_used INTEGER NOT NULL);"},
      // Password attempts per login name, from one address (ip) and from all (ip ''): the
      // growing delays that replace the account lock. Keyed by the name typed, so that names
      // without an account are slowed the same way.
      {8, "password_attempts",
       "CREATE TABLE password_attempts (name TEXT NOT NULL, ip TEXT NOT NULL,"
       " failures INTEGER NOT NULL, next_at INTEGER NOT NULL, updated INTEGER NOT NULL,"
       " PRIMARY KEY (name, ip));"
       "CREATE INDEX password_attempts_updated ON password_attempts(updated);"},
      // What the account's other sessions are told at their next check: a live session by its
      // id (the phone changed), an ended one by its token digests (the password changed).
      {9, "session_notices",
       "CREATE TABLE session_notices (id INTEGER PRIMARY KEY,"
       " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " session_id INTEGER, token_hash TEXT, text TEXT NOT NULL, created INTEGER NOT NULL);"
       "CREATE INDEX session_notices_session ON session_notices(session_id) WHERE session_id IS NOT NULL;"
       "CREATE INDEX session_notices_token ON session_notices(token_hash) WHERE token_hash IS NOT NULL;"
       // The global SMS rate counts every code of the last minute and day.
       "CREATE INDEX sms_codes_created ON sms_codes(created);"},
      // The slider's start on the service's own clock, in milliseconds.
      {10, "slide_started_ms", "ALTER TABLE slide_challenges ADD COLUMN started_ms INTEGER NOT NULL DEFAULT 0;"},
      // The bytes each account's scripts, kept versions and recycle bin hold (its quota), kept
      // by triggers so that every write, prune and deletion counts without knowing of it.
      // Feedback remembers who sent it for the limits: an account, else the address (IPv6 by /64).
      {11, "usage_and_senders",
       "CREATE TABLE script_usage (account_id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL);"
       "CREATE TRIGGER scripts_usage_add AFTER INSERT ON scripts BEGIN"
       " INSERT INTO script_usage (account_id, bytes) VALUES (NEW.account_id, length(CAST(NEW.title AS BLOB)) + "
       "length(CAST(NEW.text AS BLOB)))"
       " ON CONFLICT (account_id) DO UPDATE SET bytes = bytes + excluded.bytes; END;"
       "CREATE TRIGGER scripts_usage_drop AFTER DELETE ON scripts BEGIN"
       " UPDATE script_usage SET bytes = bytes - (length(CAST(OLD.title AS BLOB)) + length(CAST(OLD.text AS BLOB))) "
       "WHERE account_id = OLD.account_id; END;"
       "CREATE TRIGGER scripts_usage_change AFTER UPDATE OF title, text ON scripts BEGIN"
       " UPDATE script_usage SET bytes = bytes - (length(CAST(OLD.title AS BLOB)) + length(CAST(OLD.text AS BLOB))) + "
       "length(CAST(NEW.title AS BLOB)) + length(CAST(NEW.text AS BLOB))"
       " WHERE account_id = OLD.account_id; END;"
       "CREATE TRIGGER script_revisions_usage_add AFTER INSERT ON script_revisions BEGIN"
       " INSERT INTO script_usage (account_id, bytes) VALUES (NEW.account_id, length(CAST(NEW.title AS BLOB)) + "
       "length(CAST(NEW.text AS BLOB)))"
       " ON CONFLICT (account_id) DO UPDATE SET bytes = bytes + excluded.bytes; END;"
       "CREATE TRIGGER script_revisions_usage_drop AFTER DELETE ON script_revisions BEGIN"
       " UPDATE script_usage SET bytes = bytes - (length(CAST(OLD.title AS BLOB)) + length(CAST(OLD.text AS BLOB))) "
       "WHERE account_id = OLD.account_id; END;"
       "CREATE TRIGGER script_revisions_usage_change AFTER UPDATE OF title, text ON script_revisions BEGIN"
       " UPDATE script_usage SET bytes = bytes - (length(CAST(OLD.title AS BLOB)) + length(CAST(OLD.text AS BLOB))) + "
       "length(CAST(NEW.title AS BLOB)) + length(CAST(NEW.text AS BLOB))"
       " WHERE account_id = OLD.account_id; END;"
       "INSERT INTO script_usage (account_id, bytes) SELECT account_id, SUM(b) FROM ("
       " SELECT account_id, length(CAST(title AS BLOB)) + length(CAST(text AS BLOB)) AS b FROM scripts UNION ALL"
       " SELECT account_id, length(CAST(title AS BLOB)) + length(CAST(text AS BLOB)) FROM script_revisions)"
       " GROUP BY account_id;"
       "ALTER TABLE feedback ADD COLUMN sender TEXT NOT NULL DEFAULT '';"
       "UPDATE feedback SET sender = address;"
       "CREATE INDEX feedback_sender_time ON feedback(sender, time);"
       "CREATE INDEX feedback_account_time ON feedback(account_id, time) WHERE account_id IS NOT NULL;"},
      // The live view's knowledge base: one text per account (live/kb_routes.cpp).
      {12, "knowledge_base",
       "CREATE TABLE knowledge_base (account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
       " text TEXT NOT NULL, updated INTEGER NOT NULL);"},
      // The library list in its own order from an index that holds every column it shows: the
      // table's rows keep the whole text before those columns, so reading them from the table
      // walks every text's overflow pages.
      {13, "scripts_list_index",
       "CREATE INDEX scripts_list ON scripts(account_id, pinned, updated, id, title, folder, origin, source,"
       " created, size, preview, version);"},
      // Each account's own co-pilot personas (copilot/personas.h); the built-in ones live in code.
      {14, "copilot_personas",
       "CREATE TABLE copilot_personas ("
       " id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
       " name TEXT NOT NULL, description TEXT NOT NULL, tone TEXT NOT NULL, product TEXT NOT NULL,"
       " rules TEXT NOT NULL, created INTEGER NOT NULL);"
       "CREATE INDEX copilot_personas_account ON copilot_personas(account_id, id);"},
  }};
  return steps;
}

result<std::unique_ptr<Db>> open_service_store(const std::filesystem::path& data_dir) {
  return Db::open(data_dir / "service.db", service_migrations());
}

}  // namespace veltra::svc
