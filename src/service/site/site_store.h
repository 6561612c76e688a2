// The site's public face and what visitors tell it: the administrator's site configuration
// (site.json in the data folder, read here and checked field by field) and the feedback store
// (table `feedback`), with the administrator's `veltra-service feedback list`.
//
// Thread safety: load_site_config touches only the file; the feedback functions need the Db's
// lock held by the caller when used from the worker pool.
#pragma once
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/db.h"
#include "result.h"

namespace veltra::svc {

inline constexpr std::uintmax_t kMaxSiteConfigBytes = 256 * 1024;

// Reads the site configuration: an object holding only the known fields whose type is right
// (svc, contact, multi, site, maintain, hot_hosts: objects; downloads, faq, ocr_mirrors:
// lists; hot_sources: list or object, served as a list; head_html: text). The addresses the page
// calls itself (hot_sources, hot_hosts, ocr_mirrors) are checked entry by entry. A missing file
// gives {}; problems are appended to `warnings` (Chinese) and the entry, the field, or the whole
// file left out.
nlohmann::json load_site_config(const std::filesystem::path& file, std::vector<std::string>& warnings);

// Limits of one feedback entry, in characters, and of how often it may be sent.
struct FeedbackLimits {
  std::size_t text = 2000;
  std::size_t type = 20;
  std::size_t contact = 100;
  // Entries per sender (an address, IPv6 by its /64) and per account within `address_window`.
  int per_address = 5;
  std::chrono::seconds address_window{600};
  int in_all = 500;  // entries from everyone within `all_window`
  // Of those, entries that neither an account nor this computer sent: so many anonymous
  // addresses cannot use up what logged-in users and this computer can still send.
  int anonymous = 250;
  std::chrono::seconds all_window{3600};
};

struct Feedback {
  std::int64_t id = 0;
  std::int64_t time = 0;  // seconds since the epoch
  std::string type, text, contact, address;
  std::string sender;                      // the address the limits count (sender_of)
  bool local = false;                      // sent from this computer
  std::optional<std::int64_t> account_id;  // the logged-in account, if any
  std::optional<std::string> account;      // its name (listing only)
};

// Why an entry was not stored; `ok` when it was (then `id` is set).
struct FeedbackOutcome {
  enum Kind { ok, invalid, too_often, busy, failed } kind = ok;
  std::string err;  // Chinese, for the reply
  std::int64_t id = 0;
};

// Who the per-address limit counts: the address, an IPv6 one by its /64 (one home network, one
// sender, however many addresses it takes), an IPv4-mapped one as its IPv4.
std::string sender_of(const boost::asio::ip::address& a);

// Checks `f` against `lim` (text required, lengths) and stores it in one write transaction that
// also counts the recent entries of its address and of everyone. `f.time` is set here.
FeedbackOutcome add_feedback(Db& db, Feedback f, const FeedbackLimits& lim = {});

// Every entry, newest first.
std::vector<Feedback> list_feedback(Db& db);

// `veltra-service feedback list [--data-dir DIR]`: prints the entries to `out`; returns the exit
// code (2 for bad arguments, 1 when the store cannot be opened).
int feedback_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace veltra::svc
