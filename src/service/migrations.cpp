// The store's schema history, oldest first. Add a step at the end for every change; never edit
// a step that has shipped (an existing store has already run it).
#include <array>

#include "db.h"
#include "identity.h"

namespace veltra::svc {

std::span<const Migration> service_migrations() {
  static const std::array<Migration, 2> steps = {{
      {1, "meta",
       "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
       [](Db& d) {
         Stmt ins(d.handle(), "INSERT INTO meta (key, value) VALUES (?, ?), ('created_at', datetime('now'))");
         ins.bind(1, std::string_view("created_by")).bind(2, kVersion).step();
       }},
      // Visitors' feedback; the address index serves the per-address rate limit.
      {2, "feedback",
       "CREATE TABLE feedback (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, type TEXT NOT NULL,"
       " text TEXT NOT NULL, contact TEXT NOT NULL DEFAULT '', account TEXT, address TEXT NOT NULL);"
       "CREATE INDEX feedback_address_time ON feedback(address, time);"
       "CREATE INDEX feedback_time ON feedback(time);"},
  }};
  return steps;
}

}  // namespace veltra::svc
