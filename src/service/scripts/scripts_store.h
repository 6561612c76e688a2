// Each account's script library: the live scripts, the texts they replaced (revisions) and the
// scripts deleted in the last 30 days, the origin names of the administrator's origins.json,
// and the administrator's `veltra-service script …` sub-commands that list and restore them.
//
// Tables (created by the migration "scripts"):
//   scripts           id, account_id, title (unique per account), text, folder, pinned, origin,
//                     source, created, updated, size (characters), preview (the first words),
//                     version (1 when made, raised by every change of the text)
//   script_revisions  id, account_id, title, text, folder, origin, source, pinned, updated (of
//                     the text kept), kept (when it was replaced), reason ('edit': overwritten by
//                     a save, 'delete': the script was deleted)
//
//   script_usage      account_id, bytes: what the account's scripts and revisions hold (titles and
//                     texts in UTF-8), kept by triggers (migration "usage_and_senders")
//
// Times are seconds since the epoch. Every function takes the Db with its lock held (they run
// on the worker pool); each changing one is one Db::write.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/db.h"
#include "core/watched_file.h"
#include "result.h"

namespace veltra::svc::scripts {

inline constexpr std::size_t kMaxTextChars = 200000;
inline constexpr std::size_t kMaxTitleChars = 100;
inline constexpr std::size_t kMaxFolderChars = 40;
inline constexpr std::size_t kPreviewChars = 60;
inline constexpr std::int64_t kMaxScripts = 5000;   // per account
inline constexpr std::size_t kMaxMoveTitles = 500;  // per move request
inline constexpr int kRevisionsPerTitle = 10;
inline constexpr std::int64_t kKeepDeletedSecs = 30 * 24 * 3600;
inline constexpr std::int64_t kMaxDeletedKept = 1000;  // per account, oldest dropped first
inline constexpr std::size_t kMaxRevisionsListed = 1000;
// A JSON body of the longest text: BMP characters may arrive escaped (\uXXXX, six bytes each).
inline constexpr std::size_t kMaxBodyBytes = kMaxTextChars * 6 + 16 * 1024;

struct Entry {
  std::string title, text, folder, source, preview;
  bool pinned = false;
  std::int64_t origin = 0, created = 0, updated = 0, size = 0, version = 1;
};

struct Revision {
  std::int64_t id = 0;
  std::string title, reason, text;
  std::int64_t updated = 0, kept = 0, size = 0;
};

// A refusal with its HTTP status and Chinese text.
struct Refusal {
  int status;
  std::string err;
};

template <class T>
using Outcome = std::variant<T, Refusal>;

// The stored form of a title: trimmed; empty or "未命名稿件…" becomes "未命名 " and today's date
// (2026/10/7), as the pages name an untitled script. Refused: too long, control characters.
Outcome<std::string> normalize_title(std::string_view title, std::int64_t now);

// The first words: white-space runs as one blank, trimmed, cut to kPreviewChars characters.
std::string preview_of(std::string_view text);

// Every script of the account without its text, pinned first, then newest first.
std::vector<Entry> list(Db& db, std::int64_t account);
std::optional<Entry> get(Db& db, std::int64_t account, const std::string& title);

// Stores `text` (trimmed, not empty) under the normalised title; a changed text over an existing
// script is kept as a revision first. A new script takes `source` and `folder`; an existing one
// keeps its own folder, pinned and origin, and its source unless it has none.
// `base`: the version the caller's text was made from (0: a script the caller believes new).
// When the stored script has another version and another text, nothing is written and the
// result is a conflict holding the stored script. Without `base` the text is stored as it is.
struct Saved {
  Entry entry;  // the stored script (with its text on a conflict)
  bool conflict = false;
};
// `quota`: the bytes the account may hold (0: no quota); a save that would take it past the
// quota and grow what it holds is refused (507) and changes nothing.
Outcome<Saved> put(Db& db, std::int64_t account, std::string_view title, std::string_view text,
                   const std::string& source, const std::optional<std::string>& folder, std::int64_t now,
                   std::optional<std::int64_t> base = std::nullopt, std::int64_t quota = 0);

// The bytes the account's scripts, kept versions and recycle bin hold together.
std::int64_t usage(Db& db, std::int64_t account);

// The refusal of a write past the quota: what is used, the limit, and how to make room.
Refusal over_quota(std::int64_t used, std::int64_t quota);

// Removes for good one kept version or deleted script of the account (`id`), or without an id
// everything in its recycle bin. Returns how many went; 404 for an id it does not own.
Outcome<std::int64_t> purge(Db& db, std::int64_t account, std::optional<std::int64_t> id);

// Deletes, keeping the script as a 'delete' revision for kKeepDeletedSecs.
std::optional<Refusal> remove(Db& db, std::int64_t account, const std::string& title, std::int64_t now);

// One field: pinned, origin (a known code) or a new title (refused when taken). Never the text.
struct Patch {
  std::optional<bool> pinned;
  std::optional<std::int64_t> origin;
  std::optional<std::string> new_title;
};
Outcome<std::string> patch(Db& db, std::int64_t account, const std::string& title, const Patch& p,
                           const std::map<std::int64_t, std::string>& origins, std::int64_t now);

// Files the named scripts in `folder` ("" = not filed); returns how many were found.
Outcome<std::int64_t> move(Db& db, std::int64_t account, const std::vector<std::string>& titles,
                           std::string_view folder);

// Revisions of the account (of one title when given; only deleted scripts with `deleted_only`),
// newest first, at most kMaxRevisionsListed; expired ones pruned first.
std::vector<Revision> revisions(Db& db, std::int64_t account, const std::optional<std::string>& title, std::int64_t now,
                                bool deleted_only = false);

// Puts a revision's text back under its title; the current text, if any, becomes a revision.
// A deleted script comes back with its folder, origin, source and pin, and leaves the recycle
// bin. With `account`, a revision of another account is not found. Returns the title restored.
// `quota` as for put (the administrator's restore has none).
Outcome<std::string> restore(Db& db, std::int64_t revision, std::int64_t now,
                             std::optional<std::int64_t> account = std::nullopt, std::int64_t quota = 0);

// The administrator's origin names (origins.json: {"1": "名称", …}), 0 = "其他" always. Re-read
// when the file changes; a bad file or entry is logged and left out. Safe from any thread.
class Origins {
 public:
  explicit Origins(std::filesystem::path file);
  std::map<std::int64_t, std::string> get() { return file_.get_blocking(); }

 private:
  WatchedFile<std::map<std::int64_t, std::string>> file_;
};

// `veltra-service script revisions --account NAME [--title T] [--data-dir DIR]` and
// `veltra-service script restore ID [--data-dir DIR]`; returns the exit code (2: bad arguments,
// 1: the store or the revision cannot be used).
int script_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace veltra::svc::scripts
