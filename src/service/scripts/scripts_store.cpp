// The script library's store, the origin names and the administrator's script sub-command.
// Sections: titles and texts, reading, writing, revisions, origins, the sub-command.
#include "scripts_store.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <variant>

#include "accounts/accounts_store.h"
#include "core/log.h"
#include "core/settings.h"
#include "text.h"

namespace veltra::svc::scripts {

namespace fs = std::filesystem;

namespace {

// The accepted values for a script's source. Another value is not an error: known_source turns it
// into "", and the script is saved without one.
constexpr const char* kSources[] = {"ai", "voice", "image", "ocr", "tpl", "file", "hand", "tele"};

Refusal not_found() { return {404, "没有这条台词（可能已在别处删除）"}; }

// The bytes are read as unsigned: as signed char, those of a multi-byte character would be
// negative and count as below 0x20. Tabs and line breaks do count as control characters.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Unicode white space the pages' \s also matches, besides ASCII: no-break and ideographic space.
std::size_t space_len(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.compare(i, 2, "\xC2\xA0") == 0) return 2;
  if (s.compare(i, 3, "\xE3\x80\x80") == 0) return 3;
  return 0;
}

// Strips both ends and leaves inner white space alone. For blank input the first loop brings b up
// to e, and the guards against b then stop the second one, so the result is "".
std::string trim_text(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    auto n = space_len(s, b);
    if (!n) break;
    b += n;
  }
  // Trailing: ASCII and the two multi-byte spaces, checked from the end.
  for (;;) {
    if (e > b && space_len(s, e - 1) == 1) --e;
    else if (e >= b + 2 && s.compare(e - 2, 2, "\xC2\xA0") == 0) e -= 2;
    else if (e >= b + 3 && s.compare(e - 3, 3, "\xE3\x80\x80") == 0) e -= 3;
    else break;
  }
  return std::string(s.substr(b, e - b));
}

// The date in the server's local time zone, without padding zeros, such as 2025/3/7.
std::string today(std::int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday);
}

// An empty name is valid and means no folder. The length limit counts characters, not bytes, and
// applies after trimming.
Outcome<std::string> clean_folder(std::string_view folder) {
  std::string f(trim(folder));
  if (has_control(f)) return Refusal{400, "文件夹名不能包含换行或控制字符"};
  if (utf8_chars(f) > kMaxFolderChars)
    return Refusal{400, "文件夹名太长了（最多 " + std::to_string(kMaxFolderChars) + " 字）"};
  return f;
}

std::string known_source(const std::string& s) {
  for (const char* k : kSources)
    if (s == k) return s;
  return {};
}

// The column numbers follow the order of kEntryCols, with the text, when asked for, as an eleventh
// column after them. Changing one without the other puts values into the wrong fields.
Entry read_entry(Stmt& st, bool with_text) {
  Entry e;
  e.title = st.text(0);
  e.folder = st.text(1);
  e.pinned = st.int64(2) != 0;
  e.origin = st.int64(3);
  e.source = st.text(4);
  e.created = st.int64(5);
  e.updated = st.int64(6);
  e.size = st.int64(7);
  e.preview = st.text(8);
  e.version = st.int64(9);
  if (with_text) e.text = st.text(10);
  return e;
}

constexpr const char* kEntryCols = "title, folder, pinned, origin, source, created, updated, size, preview, version";

// Stores a copy of e under its title. updated stays the time of that text, while kept is the
// moment it was set aside, which is the time prune measures age by. Callers run it in the same
// write that replaces or deletes the script.
void keep_revision(Db& db, std::int64_t account, const Entry& e, const char* reason, std::int64_t now) {
  Stmt ins(db.handle(),
           "INSERT INTO script_revisions (account_id, title, text, folder, origin, source, updated, kept, reason,"
           " pinned) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bind(1, account).bind(2, e.title).bind(3, e.text).bind(4, e.folder).bind(5, e.origin).bind(6, e.source);
  ins.bind(7, e.updated).bind(8, now).bind(9, std::string_view(reason)).bind(10, std::int64_t{e.pinned}).step();
}

// Drops what is past keeping: edits beyond the last ten of a title, deletions after 30 days or
// beyond the account's cap, and edits of a title that is gone once its deletion has expired.
void prune(Db& db, std::int64_t account, std::int64_t now) {
  // Ids stand for age here: the edits of each title are numbered from the highest id down, and
  // those past the limit go. With twelve edits of one title and a limit of ten, the two lowest ids
  // are dropped.
  Stmt(db.handle(),
       "DELETE FROM script_revisions WHERE account_id = ?1 AND reason = 'edit' AND id NOT IN ("
       " SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY title ORDER BY id DESC) AS n"
       "  FROM script_revisions WHERE account_id = ?1 AND reason = 'edit') WHERE n <= ?2)")
      .bind(1, account)
      .bind(2, std::int64_t{kRevisionsPerTitle})
      .step();
  // Either reason is enough: a deletion goes when it is too old, or when it is not among the
  // newest ones the cap allows for the account, whatever their titles.
  Stmt(db.handle(),
       "DELETE FROM script_revisions WHERE account_id = ?1 AND reason = 'delete' AND (kept < ?2 OR id NOT IN ("
       " SELECT id FROM script_revisions WHERE account_id = ?1 AND reason = 'delete' ORDER BY id DESC LIMIT ?3))")
      .bind(1, account)
      .bind(2, now - kKeepDeletedSecs)
      .bind(3, kMaxDeletedKept)
      .step();
  // The age is that of the edit itself. While a script with the title exists, its edits are not
  // dropped for age, only by the count above.
  Stmt(db.handle(),
       "DELETE FROM script_revisions WHERE account_id = ?1 AND reason = 'edit' AND kept < ?2 AND NOT EXISTS"
       " (SELECT 1 FROM scripts s WHERE s.account_id = ?1 AND s.title = script_revisions.title)")
      .bind(1, account)
      .bind(2, now - kKeepDeletedSecs)
      .step();
}

std::optional<Entry> load(Db& db, std::int64_t account, const std::string& title) {
  Stmt st(db.handle(), std::string("SELECT ") + kEntryCols + ", text FROM scripts WHERE account_id = ? AND title = ?");
  st.bind(1, account).bind(2, title);
  if (!st.step()) return std::nullopt;
  return read_entry(st, true);
}

// size and preview are derived from the text, so they are set together with it. The version goes
// up by one at each call, which is what lets put notice a stale base. size counts characters: "台词"
// is 2, though it takes six bytes.
void write_text(Db& db, std::int64_t account, const std::string& title, const std::string& text, std::int64_t now) {
  Stmt(db.handle(),
       "UPDATE scripts SET text = ?, size = ?, preview = ?, updated = ?, version = version + 1"
       " WHERE account_id = ? AND title = ?")
      .bind(1, text)
      .bind(2, static_cast<std::int64_t>(utf8_chars(text)))
      .bind(3, preview_of(text))
      .bind(4, now)
      .bind(5, account)
      .bind(6, title)
      .step();
}

template <class F>
void write_or_throw(Db& db, F&& f) {
  auto r = db.write(std::forward<F>(f));
  if (!r) throw std::runtime_error(r.message());
}

// Thrown inside a write to roll it back once the refusal is noted.
struct Undo : std::exception {};

// A write whose refusal (set inside it, then Undo thrown) rolls it back whole.
template <class F>
std::optional<Refusal> write_or_refuse(Db& db, F&& f) {
  std::optional<Refusal> refused;
  auto r = db.write([&](Db& d) { f(d, refused); });
  // The refusal is looked at before r, because a write ended by Undo is an expected answer and not
  // a store error. A failed r without a refusal is a real failure and is thrown.
  if (refused) return refused;
  if (!r) throw std::runtime_error(r.message());
  return std::nullopt;
}

// Past the quota and grown: refused, and the write undone.
void check_quota(Db& d, std::int64_t account, std::int64_t before, std::int64_t quota,
                 std::optional<Refusal>& refused) {
  // A quota of zero or less means no limit.
  if (quota <= 0) return;
  const auto after = usage(d, account);
  // Both conditions are needed, so that an account already past its quota can still make changes
  // that do not grow it. With a quota of 100 and 120 used, ending at 110 passes and ending at 130
  // is refused.
  if (after > quota && after > before) {
    refused = over_quota(before, quota);
    throw Undo{};
  }
}

std::string mib(std::int64_t bytes) {
  // Tenths of 2^20 bytes; adding half a unit (1 << 19) before the shift rounds to the nearest.
  // 1572864 bytes give 16252928 >> 20 = 15, shown as "1.5 MB".
  const auto tenths = (bytes * 10 + (1 << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace

// Bytes held by the account, 0 when it has no row yet. check_quota reads it again inside the open
// write, so the figure it compares must already reflect the changes made there.
std::int64_t usage(Db& db, std::int64_t account) {
  Stmt st(db.handle(), "SELECT bytes FROM script_usage WHERE account_id = ?");
  st.bind(1, account);
  return st.step() ? st.int64(0) : 0;
}

Refusal over_quota(std::int64_t used, std::int64_t quota) {
  return {
      507,
      "云端空间已满（已用 " + mib(used) + "，上限 " + mib(quota) +
          "）：这次没有存到云端，本机的台词还在。请删除不用的台词，或在「回收站」和「版本」里彻底删除旧内容后再保存"};
}

// ---- titles and texts

Outcome<std::string> normalize_title(std::string_view title, std::int64_t now) {
  std::string t = trim_text(title);
  // Blank titles and those that start with the placeholder get a dated name. Scripts saved this
  // way on one day share one title, so the second save counts as an edit of the first.
  if (t.empty() || t.rfind("未命名稿件", 0) == 0) return "未命名 " + today(now);
  if (has_control(t)) return Refusal{400, "标题不能包含换行或控制字符"};
  if (utf8_chars(t) > kMaxTitleChars)
    return Refusal{400, "标题太长了（最多 " + std::to_string(kMaxTitleChars) + " 字）"};
  return t;
}

// Builds a one-line preview: each run of white space becomes one space and leading white space
// vanishes, so "  a \n b" gives "a b". It stops at kPreviewChars characters.
std::string preview_of(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool blank = false;
  for (std::size_t i = 0; i < text.size() && chars < kPreviewChars;) {
    if (auto n = space_len(text, i)) {
      // The space is only noted here and written when another character follows. While out is
      // still empty it is not noted at all, which drops leading white space.
      blank = !out.empty();
      i += n;
      continue;
    }
    if (blank) {
      out += ' ';
      blank = false;
      if (++chars == kPreviewChars) break;
    }
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    out.append(text, i, len);
    i += len;
    ++chars;
  }
  return out;
}

// ---- reading

std::vector<Entry> list(Db& db, std::int64_t account) {
  std::vector<Entry> out;
  // Pinned scripts come first, then the most recently updated; the id settles equal times so that
  // the order is stable.
  Stmt st(db.handle(), std::string("SELECT ") + kEntryCols +
                           " FROM scripts WHERE account_id = ? ORDER BY pinned DESC, updated DESC, id DESC");
  st.bind(1, account);
  while (st.step()) out.push_back(read_entry(st, false));
  return out;
}

std::optional<Entry> get(Db& db, std::int64_t account, const std::string& title) { return load(db, account, title); }

// ---- writing

Outcome<Saved> put(Db& db, std::int64_t account, std::string_view title, std::string_view text,
                   const std::string& source, const std::optional<std::string>& folder, std::int64_t now,
                   std::optional<std::int64_t> base, std::int64_t quota) {
  // All input is cleaned and checked before the write starts. The title is cleaned first, because
  // the cleaned form is the key under which an existing script is looked for.
  auto t = normalize_title(title, now);
  if (auto* r = std::get_if<Refusal>(&t)) return *r;
  const std::string key = std::get<std::string>(t);
  std::string body = trim_text(text);
  if (body.empty()) return Refusal{400, "台词内容为空，没有保存"};
  if (utf8_chars(body) > kMaxTextChars)
    return Refusal{413, "台词太长了（最多 " + std::to_string(kMaxTextChars) + " 字），请分成几篇保存"};
  std::string dir;
  if (folder) {
    auto f = clean_folder(*folder);
    if (auto* r = std::get_if<Refusal>(&f)) return *r;
    dir = std::get<std::string>(f);
  }

  std::optional<Entry> conflict;
  auto refusal = write_or_refuse(db, [&](Db& d, std::optional<Refusal>& refused) {
    // Measured before anything changes, so that check_quota can tell growth from an account that
    // was already full.
    const auto before = usage(d, account);
    if (auto old = load(d, account, key)) {
      // A text made from another version would silently replace what that version became.
      if (base && *base != old->version && old->text != body) {
        conflict = std::move(old);
        return;
      }
      // The same text again (a retry) changes nothing, its version included.
      if (old->text != body) {
        d.require_room();
        // The old text is kept first, then surplus revisions are pruned, and only then is the
        // quota checked, so that the space freed by pruning counts in the caller's favour.
        keep_revision(d, account, *old, "edit", now);
        prune(d, account, now);
        write_text(d, account, key, body, now);
        check_quota(d, account, before, quota, refused);
      }
      // A source is filled in only while the script has none; once a known one is stored, later
      // saves leave it as it is.
      if (old->source.empty() && !known_source(source).empty())
        Stmt(d.handle(), "UPDATE scripts SET source = ? WHERE account_id = ? AND title = ?")
            .bind(1, known_source(source))
            .bind(2, account)
            .bind(3, key)
            .step();
      // Applies even if the text is unchanged, so sending the same text with another folder moves
      // the script without a new version.
      if (folder)
        Stmt(d.handle(), "UPDATE scripts SET folder = ? WHERE account_id = ? AND title = ?")
            .bind(1, dir)
            .bind(2, account)
            .bind(3, key)
            .step();
      return;
    }
    Stmt count(d.handle(), "SELECT COUNT(*) FROM scripts WHERE account_id = ?");
    count.bind(1, account).step();
    // Only new titles reach this point, so a full library still accepts changes to the scripts it
    // holds.
    if (count.int64(0) >= kMaxScripts) {
      refused = Refusal{403, "台词库已满（最多 " + std::to_string(kMaxScripts) + " 篇），请先删除不用的台词"};
      return;
    }
    d.require_room();
    // origin, pinned and version are not named here and get the table's defaults.
    Stmt(d.handle(),
         "INSERT INTO scripts (account_id, title, text, folder, source, created, updated, size, preview)"
         " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, account)
        .bind(2, key)
        .bind(3, body)
        .bind(4, dir)
        .bind(5, known_source(source))
        .bind(6, now)
        .bind(7, now)
        .bind(8, static_cast<std::int64_t>(utf8_chars(body)))
        .bind(9, preview_of(body))
        .step();
    check_quota(d, account, before, quota, refused);
  });
  if (refusal) return *refusal;
  if (conflict) return Saved{std::move(*conflict), true};
  // The row was just written or found under this key, so it is read back to return the stored
  // version and times.
  return Saved{*load(db, account, key), false};
}

std::optional<Refusal> remove(Db& db, std::int64_t account, const std::string& title, std::int64_t now) {
  bool found = false;
  write_or_throw(db, [&](Db& d) {
    auto old = load(d, account, title);
    if (!old) return;
    found = true;
    // The copy goes into the revisions before the row is deleted, in one write, so a failure
    // leaves the script in place. It is this copy that restore brings back.
    keep_revision(d, account, *old, "delete", now);
    Stmt(d.handle(), "DELETE FROM scripts WHERE account_id = ? AND title = ?").bind(1, account).bind(2, title).step();
    prune(d, account, now);
  });
  if (!found) return not_found();
  return std::nullopt;
}

Outcome<std::string> patch(Db& db, std::int64_t account, const std::string& title, const Patch& p,
                           const std::map<std::int64_t, std::string>& origins, std::int64_t now) {
  // Counts the fields that are set: pinned together with newTitle gives 2 and is refused before
  // any read or write.
  const int fields = int(p.pinned.has_value()) + int(p.origin.has_value()) + int(p.new_title.has_value());
  if (fields != 1) return Refusal{400, "一次只能修改一项：pinned、origin 或 newTitle"};
  if (p.origin && !origins.count(*p.origin)) return Refusal{400, "没有这个来源编号：" + std::to_string(*p.origin)};
  std::string target = title;
  if (p.new_title) {
    auto t = normalize_title(*p.new_title, now);
    if (auto* r = std::get_if<Refusal>(&t)) return *r;
    target = std::get<std::string>(t);
  }
  std::optional<Refusal> refused;
  write_or_throw(db, [&](Db& d) {
    if (!load(d, account, title)) {
      refused = not_found();
      return;
    }
    if (p.pinned) {
      Stmt(d.handle(), "UPDATE scripts SET pinned = ? WHERE account_id = ? AND title = ?")
          .bind(1, std::int64_t{*p.pinned})
          .bind(2, account)
          .bind(3, title)
          .step();
    } else if (p.origin) {
      Stmt(d.handle(), "UPDATE scripts SET origin = ? WHERE account_id = ? AND title = ?")
          .bind(1, *p.origin)
          .bind(2, account)
          .bind(3, title)
          .step();
    } else if (target != title) {
      // The title is the key scripts are found by, so a rename onto an existing one is refused
      // with 409. A new title that cleans up to the old one skips this branch and succeeds with no
      // change.
      if (load(d, account, target)) {
        refused = Refusal{409, "已经有一篇叫「" + target + "」的台词了，请换一个标题"};
        return;
      }
      Stmt(d.handle(), "UPDATE scripts SET title = ? WHERE account_id = ? AND title = ?")
          .bind(1, target)
          .bind(2, account)
          .bind(3, title)
          .step();
      // The kept edits follow the script; a deleted script of the new name keeps its own.
      Stmt(d.handle(), "UPDATE script_revisions SET title = ? WHERE account_id = ? AND title = ? AND reason = 'edit'")
          .bind(1, target)
          .bind(2, account)
          .bind(3, title)
          .step();
    }
  });
  if (refused) return *refused;
  return target;
}

Outcome<std::int64_t> move(Db& db, std::int64_t account, const std::vector<std::string>& titles,
                           std::string_view folder) {
  if (titles.size() > kMaxMoveTitles) return Refusal{400, "一次最多移动 " + std::to_string(kMaxMoveTitles) + " 篇台词"};
  auto f = clean_folder(folder);
  if (auto* r = std::get_if<Refusal>(&f)) return *r;
  std::int64_t moved = 0;
  write_or_throw(db, [&](Db& d) {
    for (const auto& t : titles) {
      Stmt one(d.handle(), "UPDATE scripts SET folder = ? WHERE account_id = ? AND title = ?");
      one.bind(1, std::get<std::string>(f)).bind(2, account).bind(3, t).step();
      // Counts the rows matched by this UPDATE: 1 for a script found, 0 for an unknown title.
      // Unknown titles are passed over, and the answer is 404 only if none of the given titles
      // matched; an empty list gives 0.
      moved += sqlite3_changes(d.handle());
    }
  });
  if (moved == 0 && !titles.empty()) return not_found();
  return moved;
}

// ---- revisions

std::vector<Revision> revisions(Db& db, std::int64_t account, const std::optional<std::string>& title, std::int64_t now,
                                bool deleted_only) {
  // Listing also writes: expired revisions are removed first, so they do not appear in the result.
  write_or_throw(db, [&](Db& d) { prune(d, account, now); });
  std::vector<Revision> out;
  Stmt st(db.handle(),
          "SELECT id, title, reason, text, updated, kept FROM script_revisions"
          " WHERE account_id = ? AND (? IS NULL OR title = ?) AND (? = 0 OR reason = 'delete')"
          " ORDER BY id DESC LIMIT ?");
  st.bind(1, account);
  // The title fills two parameters: with NULL in the first, the test "? IS NULL" holds for all
  // rows and the title filter drops out. The deleted_only flag works the same way with 0.
  if (title) st.bind(2, *title).bind(3, *title);
  else st.bind_null(2).bind_null(3);
  st.bind(4, std::int64_t{deleted_only}).bind(5, static_cast<std::int64_t>(kMaxRevisionsListed));
  while (st.step()) {
    Revision r;
    r.id = st.int64(0);
    r.title = st.text(1);
    r.reason = st.text(2);
    r.text = st.text(3);
    r.updated = st.int64(4);
    r.kept = st.int64(5);
    r.size = static_cast<std::int64_t>(utf8_chars(r.text));
    out.push_back(std::move(r));
  }
  return out;
}

// Puts a kept text back under its old title, whether or not a script of that name exists now. A
// refusal for the quota rolls back all of it, so a deletion stays in the recycle bin.
Outcome<std::string> restore(Db& db, std::int64_t revision, std::int64_t now, std::optional<std::int64_t> owner,
                             std::int64_t quota) {
  std::string title;
  auto refusal = write_or_refuse(db, [&](Db& d, std::optional<Refusal>& refused) {
    Stmt st(
        d.handle(),
        "SELECT account_id, title, text, folder, origin, source, pinned, reason FROM script_revisions WHERE id = ?");
    st.bind(1, revision);
    // Another account's revision is answered as missing: its number says nothing.
    if (!st.step() || (owner && st.int64(0) != *owner)) {
      refused = Refusal{404, "没有编号为 " + std::to_string(revision) + " 的版本"};
      return;
    }
    const std::int64_t account = st.int64(0);
    const auto before = usage(d, account);
    d.require_room();
    title = st.text(1);
    const std::string text = st.text(2);
    // A deleted script that comes back leaves the recycle bin.
    if (st.text(7) == "delete") Stmt(d.handle(), "DELETE FROM script_revisions WHERE id = ?").bind(1, revision).step();
    if (auto cur = load(d, account, title)) {
      // The current text becomes an edit before it is overwritten, so a restore can itself be
      // taken back. If the texts are equal, no copy is added, but write_text still raises the
      // version.
      if (cur->text != text) keep_revision(d, account, *cur, "edit", now);
      write_text(d, account, title, text, now);
      // A pin comes back only from a deletion, and an existing pin is not cleared. The folder,
      // origin and source of the existing script stay as they are.
      if (st.text(7) == "delete" && st.int64(6))
        Stmt(d.handle(), "UPDATE scripts SET pinned = 1 WHERE account_id = ? AND title = ?")
            .bind(1, account)
            .bind(2, title)
            .step();
      prune(d, account, now);
      check_quota(d, account, before, quota, refused);
      return;
    }
    // With no script of that title, a new row is made from the revision, with its folder, origin,
    // source and pin. created and updated are both set to now.
    Stmt(d.handle(),
         "INSERT INTO scripts (account_id, title, text, folder, origin, source, created, updated, size, preview,"
         " pinned) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, account)
        .bind(2, title)
        .bind(3, text)
        .bind(4, st.text(3))
        .bind(5, st.int64(4))
        .bind(6, st.text(5))
        .bind(7, now)
        .bind(8, now)
        .bind(9, static_cast<std::int64_t>(utf8_chars(text)))
        .bind(10, preview_of(text))
        .bind(11, st.int64(6))
        .step();
    check_quota(d, account, before, quota, refused);
  });
  if (refusal) return *refusal;
  return title;
}

// With an id, removes that one row whatever its reason; without one, removes the account's
// deletions and leaves the edits. An unknown id is a 404, while emptying an empty bin gives 0. The
// account is part of both conditions.
Outcome<std::int64_t> purge(Db& db, std::int64_t account, std::optional<std::int64_t> id) {
  std::int64_t removed = 0;
  write_or_throw(db, [&](Db& d) {
    Stmt del(d.handle(), id ? "DELETE FROM script_revisions WHERE account_id = ? AND id = ?"
                            : "DELETE FROM script_revisions WHERE account_id = ? AND reason = 'delete'");
    del.bind(1, account);
    if (id) del.bind(2, *id);
    del.step();
    removed = sqlite3_changes(d.handle());
  });
  if (id && removed == 0) return Refusal{404, "没有编号为 " + std::to_string(*id) + " 的版本"};
  return removed;
}

// ---- origins

namespace {

// Reads {"code": "name"} pairs over the built-in 0. Each bad part adds a warning and is skipped,
// so one wrong entry does not cost the others, and a missing file is no warning at all.
std::optional<std::map<std::int64_t, std::string>> load_origins(const fs::path& file,
                                                                std::vector<std::string>& warnings) {
  std::map<std::int64_t, std::string> names{{0, "其他"}};
  std::error_code ec;
  if (!fs::exists(file, ec)) return names;
  // On error file_size returns the largest value, which would look like a huge file; testing ec
  // after the call keeps that case out of this branch.
  if (fs::file_size(file, ec) > 64 * 1024 && !ec) {
    warnings.push_back("来源配置 " + file.string() + " 超过 64 KB，已忽略");
    return names;
  }
  std::ifstream in(file, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The false argument turns parse exceptions off, so broken JSON comes back as a discarded value
  // and is tested below.
  auto j = nlohmann::json::parse(raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    warnings.push_back("来源配置 " + file.string() + " 不是有效的 JSON 对象，已忽略");
    return names;
  }
  for (const auto& [k, v] : j.items()) {
    char* end = nullptr;
    long code = std::strtol(k.c_str(), &end, 10);
    // The whole key must be a number: "12" passes, while "12a" leaves end at the "a" and fails.
    // Code 0 is refused too, so the file cannot rename "其他".
    const bool good_code = !k.empty() && *end == '\0' && code > 0 && code <= 9999;
    const bool good_name = v.is_string() && !trim(v.get<std::string>()).empty() &&
                           utf8_chars(v.get<std::string>()) <= 20 && !has_control(v.get<std::string>());
    if (good_code && good_name) names[code] = std::string(trim(v.get<std::string>()));
    else warnings.push_back("来源配置项 " + k + " 应为 1 到 9999 的编号和 1 到 20 字的名称，已忽略");
  }
  return names;
}

}  // namespace

// A bad file gives only "其他": the administrator sees why in the log.
Origins::Origins(fs::path file) : file_(std::move(file), {{0, "其他"}}, load_origins, std::chrono::milliseconds(0)) {}

// ---- the sub-command

namespace {

std::int64_t now_secs() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// Returns 0 on success, 2 for wrong arguments and 1 when the store cannot be opened or the account
// or revision is not found. Arguments are checked in full before the store is opened.
int script_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::string usage =
      "用法: veltra-service script revisions --account 账号 [--title 标题] [--data-dir DIR]\n"
      "      veltra-service script restore 版本编号 [--data-dir DIR]";
  if (argc < 2) {
    err << usage << "\n";
    return 2;
  }
  const std::string sub = argv[1];
  std::optional<std::string> account, title;
  std::optional<std::int64_t> id;
  // Our own arguments out, the service's options (--data-dir) left for parse_options.
  std::vector<const char*> rest{argv[0]};
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if ((a == "--account" || a == "--title") && i + 1 < argc) {
      (a == "--account" ? account : title) = argv[++i];
    } else if (sub == "restore" && !id && !a.empty() && a[0] != '-') {
      char* end = nullptr;
      long long v = std::strtoll(argv[i], &end, 10);
      // end must reach the end of the argument, so "12x" is refused instead of being read as 12.
      if (*end != '\0' || v <= 0) {
        err << "版本编号应为正整数：" << printable(a) << "\n" << usage << "\n";
        return 2;
      }
      id = v;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // revisions needs an account and restore needs a number; other sub-commands end here with the
  // usage text.
  if ((sub == "revisions" && !account) || (sub == "restore" && !id) || (sub != "revisions" && sub != "restore")) {
    err << usage << "\n";
    return 2;
  }
  auto opts = parse_options(static_cast<int>(rest.size()), rest.data(), {});
  if (!opts) {
    err << opts.message() << "\n" << usage << "\n";
    return 2;
  }
  auto opened = open_service_store(opts->data_dir);
  if (!opened) {
    err << opened.message() << "\n";
    return 1;
  }
  Db& db = **opened;
  // The lock is held until the function returns, so it covers both the restore and the listing
  // with its pruning.
  std::lock_guard hold(db.lock());
  if (sub == "restore") {
    // No owner or quota is passed here, unlike the restore route, which names the caller's
    // account.
    auto r = restore(db, *id, now_secs());
    if (auto* no = std::get_if<Refusal>(&r)) {
      err << no->err << "\n";
      return 1;
    }
    out << "已恢复「" << printable(std::get<std::string>(r)) << "」（版本 " << *id << "）\n";
    return 0;
  }
  // The name is trimmed and put in lower case before the lookup, so " Anna " is looked up as
  // "anna".
  auto acct = accounts::find_account(db, lower(trim(*account)));
  if (!acct) {
    err << "没有这个账号：" << printable(*account) << "\n";
    return 1;
  }
  auto all = revisions(db, acct->id, title, now_secs());
  if (all.empty()) {
    out << "没有保留的版本。\n";
    return 0;
  }
  out << "共 " << all.size() << " 个版本（最新在前；恢复：veltra-service script restore 编号）\n";
  for (const auto& r : all) {
    out << "\n#" << r.id << "  「" << printable(r.title) << "」  " << (r.reason == "delete" ? "已删除" : "被覆盖")
        << "于 " << local_time(r.kept) << "  " << r.size << " 字\n    " << printable(preview_of(r.text)) << "\n";
  }
  return 0;
}

}  // namespace veltra::svc::scripts
