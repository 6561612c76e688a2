// Connection counts, the per-address token bucket and the limits from the environment.
#include "guard.h"

#include <sys/resource.h>

#include <cstdlib>

#include "netinfo.h"

namespace veltra::svc {

namespace {

std::optional<long> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  long n = std::strtol(v, nullptr, 10);
  if (n <= 0) return std::nullopt;
  return n;
}

}  // namespace

Limits limits_from_env() {
  Limits l;
  if (auto n = env_number("VELTRA_MAX_CONNECTIONS")) l.connections = static_cast<std::size_t>(*n);
  if (auto n = env_number("VELTRA_IDLE_TIMEOUT_MS")) l.idle_timeout = std::chrono::milliseconds(*n);
  if (auto n = env_number("VELTRA_MAX_QUEUED_BYTES")) l.max_queued_bytes = static_cast<std::size_t>(*n);
  // Every connection is a descriptor: raise the soft limit as far as allowed, and keep the caps
  // (plus the database, files being served and the pool's work) below it.
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rlim_t want = rl.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(rl.rlim_max, 65536);
    if (rl.rlim_cur < want) {
      rl.rlim_cur = want;
      setrlimit(RLIMIT_NOFILE, &rl);
      getrlimit(RLIMIT_NOFILE, &rl);
    }
    const std::size_t spare = 64, avail = rl.rlim_cur > spare * 2 ? rl.rlim_cur - spare : spare;
    if (l.connections + l.loopback_reserve > avail) {
      l.loopback_reserve = std::min(l.loopback_reserve, avail / 4);
      l.connections = avail - l.loopback_reserve;
    }
  }
  return l;
}

Connections::Slot& Connections::Slot::operator=(Slot&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    addr_ = o.addr_;
  }
  return *this;
}

Connections::Slot::~Slot() { release(); }

void Connections::Slot::release() {
  if (!state_) return;
  if (auto it = state_->per_address.find(addr_); it != state_->per_address.end() && --it->second == 0)
    state_->per_address.erase(it);
  --(is_loopback(addr_) ? state_->local : state_->remote);
  state_.reset();
}

std::optional<Connections::Slot> Connections::open(const boost::asio::ip::address& peer) {
  auto& s = *state_;
  auto it = s.per_address.find(peer);
  if (it != s.per_address.end() && it->second >= limits_.connections_per_address) return std::nullopt;
  // Other machines share `connections`; this computer may also use the reserve, so a flood
  // from the network never locks out the shell's own pages.
  const bool mine = is_loopback(peer);
  if (!mine && s.remote + s.local >= limits_.connections) return std::nullopt;
  if (mine && s.remote + s.local >= limits_.connections + limits_.loopback_reserve) return std::nullopt;
  ++s.per_address[peer];
  ++(mine ? s.local : s.remote);
  return Slot(state_, peer);
}

AccountLimit::Slot::Slot(std::shared_ptr<State> s, std::int64_t uid) : state_(std::move(s)), uid_(uid) {
  ++state_->running[uid_];
  ++state_->running_all;
}

AccountLimit::Slot::~Slot() {
  if (!state_) return;  // moved from
  if (auto it = state_->running.find(uid_); it != state_->running.end() && --it->second <= 0) state_->running.erase(it);
  --state_->running_all;
}

int AccountLimit::running(std::int64_t uid) const {
  auto it = state_->running.find(uid);
  return it == state_->running.end() ? 0 : it->second;
}

AccountLimit::Taken AccountLimit::take(std::int64_t uid, clock::time_point now) {
  if (state_->running_all >= rules_.all) return {std::nullopt, Refused::All, 0};
  const int mine = running(uid);
  if (mine >= rules_.at_once) return {std::nullopt, Refused::AtOnce, 0};
  if (rules_.share > 0 && mine >= rules_.share && state_->running_all >= rules_.all * 3 / 4)
    return {std::nullopt, Refused::AtOnce, 0};
  if (now - swept_ > std::chrono::minutes(1)) {  // bounded: windows older than a minute go
    std::erase_if(windows_, [now](const auto& w) { return now - w.second.start >= std::chrono::minutes(1); });
    swept_ = now;
  }
  auto& w = windows_[uid];
  if (w.count == 0 || now - w.start >= std::chrono::minutes(1)) w = {now, 0};
  if (w.count >= rules_.per_minute) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(w.start + std::chrono::minutes(1) - now);
    return {std::nullopt, Refused::Minute, left.count() + 1};
  }
  ++w.count;
  return {Slot(state_, uid), Refused::None, 0};
}

bool RateLimit::take(const boost::asio::ip::address& peer, std::chrono::steady_clock::time_point now, double cost) {
  // Full buckets carry no information: forget them so the map stays small under a spread attack.
  if (buckets_.size() > 4096) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      double t = it->second.tokens + std::chrono::duration<double>(now - it->second.at).count() * rate_;
      it = t >= burst_ ? buckets_.erase(it) : std::next(it);
    }
  }
  auto [it, fresh] = buckets_.try_emplace(peer, Bucket{burst_, now});
  auto& b = it->second;
  if (!fresh) {
    b.tokens = std::min(burst_, b.tokens + std::chrono::duration<double>(now - b.at).count() * rate_);
    b.at = now;
  }
  if (b.tokens < cost) return false;
  b.tokens -= cost;
  return true;
}

}  // namespace veltra::svc
