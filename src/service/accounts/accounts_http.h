// What the account paths share between accounts_routes.cpp (logins, registration, reset,
// session, profile) and security_routes.cpp (devices, login history, password change, phone
// binding, account deletion): the per-address limits, the hash slots, the slider gate, the
// SMS code sender and the small request helpers.
// Thread safety: everything here runs on the network thread except what is handed to
// Service::store or run_blocking.
#pragma once
#include <algorithm>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "accounts_store.h"
#include "core/guard.h"
#include "core/service.h"
#include "throttle.h"

namespace veltra::svc::accounts_http {

namespace acc = accounts;
using json = nlohmann::json;

// Per address: logins, registrations, SMS logins and resets 30 at once, then 3 a minute; slider
// starts 60 at once, then 6 a minute.
inline constexpr double kLoginBurst = 30, kLoginsPerSecond = 3.0 / 60;
inline constexpr double kSlideBurst = 60, kSlidesPerSecond = 6.0 / 60;
inline constexpr int kCodeAttempts = 5;

// What the account's other devices hear at their next check.
inline constexpr std::string_view kPasswordElsewhere =
    "账号密码已在另一台设备上修改，这台设备已退出登录；如果不是你本人操作，请用绑定的手机重置密码";
inline constexpr std::string_view kResetElsewhere =
    "账号密码已通过短信验证码重置，这台设备已退出登录；如果不是你本人操作，请立即重新重置密码";
inline constexpr std::string_view kUnboundElsewhere =
    "账号已在另一台设备上解绑手机号；如果不是你本人操作，请立即修改密码";
// The bound phone changed elsewhere, to `masked`.
inline std::string phone_changed_elsewhere(const std::string& masked) {
  return "账号绑定的手机号已在另一台设备上改为 " + masked + "；如果不是你本人操作，请立即修改密码";
}

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Password hashes running at once: half the cores, at most 4; 64 more may wait. One address
// holds at most kHashesPerAddress of those places (running or waiting), so that a flood from one
// address leaves the others their logins.
inline int hash_threads() { return std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4); }
inline constexpr int kHashesPerAddress = 2;

struct AccountsState {
  explicit AccountsState(asio::any_io_executor ex) : hash_slots(std::move(ex), hash_threads(), 64) {}
  AsyncSemaphore hash_slots;
  // Hashes run here, never on the store's pool: a hash takes a core for tens of milliseconds,
  // and every request that reads the store would wait behind a login flood.
  asio::thread_pool hashing{static_cast<std::size_t>(hash_threads())};
  std::map<std::string, int> hashing_by_address;  // network thread only
  RateLimit logins{kLoginBurst, kLoginsPerSecond};
  RateLimit slides{kSlideBurst, kSlidesPerSecond};
  // SMS deliveries run here: off the request path (the answer never waits for the gateway) and
  // off the store's pool (a slow gateway holds only these threads). At most kSmsQueue wait.
  static constexpr int kSmsQueue = 64;
  std::atomic<int> sms_waiting{0};
  asio::thread_pool sms{2};
};

using AccountHandler = asio::awaitable<Reply> (*)(const Request&, Context&, Service&, AccountsState&);

inline constexpr std::size_t kSmallBody = 4 * 1024;  // every account body is a few short fields

// One account path: JSON bodies of at most kSmallBody bytes with the fields `body` names.
void add_account_route(Service& s, const std::shared_ptr<AccountsState>& st, http::verb m, std::string path,
                       AccountHandler h, Access access, std::optional<std::span<const ArgSpec>> body);

std::string peer_ip(const Context& ctx);
// A short device text from the User-Agent ("Chrome · Windows"); the raw header is not kept.
std::string device_text(const Request& req);
std::string field(const json& body, const char* name);
std::string trimmed(const json& body, const char* name);
bool valid_phone(const std::string& p);
bool valid_code(const std::string& c);
Reply too_many(std::int64_t secs);
Reply need_check();
Reply busy();
// Too many wrong passwords: 429 "<what>错误次数过多，请 N 秒后再试<tail>" with Retry-After.
Reply slowed(std::int64_t secs, std::string_view what, std::string_view tail = "");
std::string code_error(acc::CodeVerdict v);
// Whether the caller's address may try another login-like step; `wait` gets the seconds to wait.
bool login_allowed(AccountsState& st, const Context& ctx, std::int64_t* wait);
Reply session_reply(const acc::Issued& s, const acc::Account& a, json extra = json::object());

// The slider gate of a guarded action: passes when the check is switched off, or when `sid`
// spends a challenge verified from this address.
asio::awaitable<bool> slider_passed(Service& svc, const std::string& sid, const std::string& ip);

// Sends a code for `purpose` to `phone`: the per-phone and per-address limits first (they spend
// nothing), then the slider, then, inside the transaction that stores the code, `refuse`: a
// Chinese text there (409) stops the send.
using CodeRefusal = std::function<std::string(Db&)>;
asio::awaitable<Reply> send_code(Context& ctx, Service& svc, AccountsState& st, std::string purpose, std::string phone,
                                 CodeRefusal refuse = {});

// One Db::write around `f`, its failure rethrown (the router turns it into a 500).
template <class F>
void write_or_throw(Db& db, F&& f) {
  auto r = db.write(std::forward<F>(f));
  if (!r) throw std::runtime_error(r.message());
}

// Runs a blocking password step with a hash slot held, on the hashing threads; nothing when the
// queue is full or `ip` already holds its kHashesPerAddress places.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> with_hash_slot(Service&, AccountsState& st,
                                                                       const std::string& ip, F f) {
  int& mine = st.hashing_by_address[ip];
  if (mine >= kHashesPerAddress) co_return std::nullopt;
  ++mine;
  struct Held {
    AccountsState& st;
    std::string ip;
    ~Held() {
      auto it = st.hashing_by_address.find(ip);
      if (it != st.hashing_by_address.end() && --it->second <= 0) st.hashing_by_address.erase(it);
    }
  } held{st, ip};
  auto permit = co_await st.hash_slots.acquire();
  if (!permit) co_return std::nullopt;
  co_return co_await run_blocking(st.hashing, std::move(f));
}

// Takes one password attempt at `name` from `ip` before its hash runs (accounts::take_attempt);
// the seconds to wait when it may not go ahead, else 0.
asio::awaitable<std::int64_t> take_password_attempt(Service& svc, std::string name, std::string ip);
// An attempt taken that never reached its check (no hash slot): it counts nothing.
asio::awaitable<void> void_password_attempt(Service& svc, std::string name, std::string ip);

// Registers the devices, login history, password change, phone and deletion paths.
void add_security_routes(Service& s, const std::shared_ptr<AccountsState>& st);

}  // namespace veltra::svc::accounts_http
