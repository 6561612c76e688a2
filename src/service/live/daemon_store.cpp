// The daemon's token table and its administrator command.
#include "live/daemon_store.h"

#include <charconv>
#include <chrono>
#include <ostream>

#include "core/settings.h"
#include "text.h"

namespace veltra::svc::live {

// Keeps one row per paired device in collector_tokens and gives an administrator a command to list
// or delete rows. A row enters through add_token, has its last use refreshed by use_token, and
// leaves by revocation or by falling outside the kMaxTokens most recently used. Changes run inside
// db.write, and a failed write is thrown as runtime_error; reads go straight to the handle. The
// table functions don't call db.lock() themselves, so the caller takes it first, as the command
// does.
std::int64_t add_token(Db& db, const std::string& digest, const std::string& peer, std::int64_t now) {
  std::int64_t id = 0;
  auto w = db.write([&](Db& d) {
    Stmt ins(d.handle(), "INSERT INTO collector_tokens (token_hash, peer, created, last_used) VALUES (?, ?, ?, ?)");
    ins.bind(1, digest).bind(2, peer).bind(3, now).bind(4, now).step();
    id = sqlite3_last_insert_rowid(d.handle());
    // Equal last_used values are settled by the higher id: with 100 rows already stamped `now`,
    // the new row stays and the lowest id goes.
    Stmt trim(d.handle(),
              "DELETE FROM collector_tokens WHERE id NOT IN"
              " (SELECT id FROM collector_tokens ORDER BY last_used DESC, id DESC LIMIT ?)");
    trim.bind(1, static_cast<std::int64_t>(kMaxTokens)).step();
  });
  if (!w) throw std::runtime_error(w.message());
  return id;
}

std::optional<TokenRow> use_token(Db& db, const std::string& digest, std::int64_t now) {
  std::optional<TokenRow> row;
  auto w = db.write([&](Db& d) {
    Stmt q(d.handle(), "SELECT id, created, peer FROM collector_tokens WHERE token_hash = ?");
    q.bind(1, digest);
    // An unknown digest ends the write normally with `row` empty, so the caller gets nullopt; only
    // a store failure throws.
    if (!q.step()) return;
    // Takes `now` as the last use instead of reading the old value, so the returned row matches
    // the update below.
    row = TokenRow{q.int64(0), q.int64(1), now, q.text(2)};
    Stmt up(d.handle(), "UPDATE collector_tokens SET last_used = ? WHERE id = ?");
    up.bind(1, now).bind(2, row->id).step();
  });
  if (!w) throw std::runtime_error(w.message());
  return row;
}

std::vector<TokenRow> list_tokens(Db& db) {
  std::vector<TokenRow> out;
  Stmt q(db.handle(), "SELECT id, created, last_used, peer FROM collector_tokens ORDER BY id");
  while (q.step()) out.push_back({q.int64(0), q.int64(1), q.int64(2), q.text(3)});
  return out;
}

// Leaves last_used alone, unlike use_token, so checking a token doesn't shield it from the trim in
// add_token.
bool token_exists(Db& db, std::int64_t id) {
  Stmt q(db.handle(), "SELECT 1 FROM collector_tokens WHERE id = ?");
  q.bind(1, id);
  return q.step();
}

bool revoke_token(Db& db, std::int64_t id) {
  bool gone = false;
  auto w = db.write([&](Db& d) {
    Stmt del(d.handle(), "DELETE FROM collector_tokens WHERE id = ?");
    del.bind(1, id).step();
    // Zero changed rows means that the id was unknown or already revoked.
    gone = sqlite3_changes(d.handle()) > 0;
  });
  if (!w) throw std::runtime_error(w.message());
  return gone;
}

std::size_t revoke_all_tokens(Db& db) {
  std::size_t n = 0;
  auto w = db.write([&](Db& d) {
    Stmt del(d.handle(), "DELETE FROM collector_tokens");
    del.step();
    n = static_cast<std::size_t>(sqlite3_changes(d.handle()));
  });
  if (!w) throw std::runtime_error(w.message());
  return n;
}

// Exit codes: 0 when done, 1 when the store can't be opened or the id is unknown, 2 for wrong
// usage.
int collector_tokens_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::string usage =
      "用法: veltra-service collector-tokens list [--data-dir DIR]\n"
      "      veltra-service collector-tokens revoke 编号 [--data-dir DIR]\n"
      "      veltra-service collector-tokens revoke-all [--data-dir DIR]";
  if (argc < 2) {
    err << usage << "\n";
    return 2;
  }
  const std::string sub = argv[1];
  std::optional<std::int64_t> id;
  // Collects what parse_options should see, without the action and the number: `x revoke 7
  // --data-dir D` leaves {x, --data-dir, D} and id 7.
  std::vector<const char*> rest{argv[0]};
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (sub == "revoke" && !id && !a.empty() && a[0] != '-') {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
      // The end check refuses "7x", where from_chars stops at the x, and `ec` refuses numbers too
      // large for 64 bits.
      if (ec != std::errc{} || end != a.data() + a.size() || v <= 0) {
        err << "编号应为正整数：" << printable(a) << "\n" << usage << "\n";
        return 2;
      }
      id = v;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if ((sub != "list" && sub != "revoke" && sub != "revoke-all") || (sub == "revoke" && !id)) {
    err << usage << "\n";
    return 2;
  }
  auto opts = parse_options(static_cast<int>(rest.size()), rest.data(), {});
  if (!opts) {
    err << opts.message() << "\n";
    return 2;
  }
  auto opened = open_service_store(opts->data_dir);
  if (!opened) {
    err << opened.message() << "\n";
    return 1;
  }
  Db& db = **opened;
  std::lock_guard hold(db.lock());
  if (sub == "list") {
    auto rows = list_tokens(db);
    if (rows.empty()) out << "还没有配对的设备。\n";
    for (const auto& r : rows)
      out << r.id << "  配对于 " << local_time(r.created) << "  最近使用 " << local_time(r.last_used) << "  来自 "
          << printable(r.peer) << "\n";
    return 0;
  }
  if (sub == "revoke-all") {
    out << "已撤销 " << revoke_all_tokens(db) << " 个配对设备的令牌，它们需要重新输入配对码。\n";
    return 0;
  }
  // `id` is set here, because the usage check above turned away a revoke without a number.
  if (!revoke_token(db, *id)) {
    err << "没有编号为 " << *id << " 的配对设备\n";
    return 1;
  }
  out << "已撤销配对设备 " << *id << " 的令牌，它需要重新输入配对码。\n";
  return 0;
}

}  // namespace veltra::svc::live
