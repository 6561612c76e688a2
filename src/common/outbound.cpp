// The fetch thread and the checks in front of it. Every transfer connects only to the address
// the caller resolved and checked (pinned with CURLOPT_RESOLVE, so TLS still checks the name),
// and the address actually connected is checked again before the request goes out
// (CURLOPT_PREREQFUNCTION: a name that changes its answer between the two cannot slip through).
// No redirects, no proxies from the environment, http and https only.
#include "outbound.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <mutex>

#include "compat.h"
#include "text.h"

namespace veltra::svc {

namespace asio = boost::asio;
using clock = std::chrono::steady_clock;

namespace {

bool v4_public(const asio::ip::address_v4& a) {
  const auto b = a.to_bytes();
  auto in = [&](std::uint32_t net, int bits) {
    const std::uint32_t v = a.to_uint();
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (v & mask) == net;
  };
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;
  if (in(0x64400000, 10)) return false;  // 100.64.0.0/10 carrier-grade NAT
  if (in(0xA9FE0000, 16)) return false;  // 169.254.0.0/16 link-local (cloud metadata lives here)
  if (in(0xAC100000, 12)) return false;  // 172.16.0.0/12
  if (in(0xC0000000, 24)) return false;  // 192.0.0.0/24 protocol assignments
  if (in(0xC0000200, 24)) return false;  // 192.0.2.0/24 documentation
  if (in(0xC0586300, 24)) return false;  // 192.88.99.0/24 6to4 relays
  if (in(0xC0A80000, 16)) return false;  // 192.168.0.0/16
  if (in(0xC6120000, 15)) return false;  // 198.18.0.0/15 benchmarking
  if (in(0xC6336400, 24)) return false;  // 198.51.100.0/24 documentation
  if (in(0xCB007100, 24)) return false;  // 203.0.113.0/24 documentation
  if (b[0] >= 224) return false;         // multicast, reserved, broadcast
  return true;
}

asio::ip::address_v4 v4_at(const asio::ip::address_v6::bytes_type& b, int at) {
  return asio::ip::address_v4(asio::ip::address_v4::bytes_type{b[at], b[at + 1], b[at + 2], b[at + 3]});
}

bool v6_public(const asio::ip::address_v6& a) {
  const auto b = a.to_bytes();
  bool zero12 = true;
  for (int i = 0; i < 10; ++i) zero12 = zero12 && b[i] == 0;
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible, which covers :: and ::1)
  if (zero12 && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) return v4_public(v4_at(b, 12));
  // 64:ff9b::/96 NAT64 reaches the IPv4 address inside it
  static constexpr std::array<unsigned char, 12> nat64{0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(nat64.begin(), nat64.end(), b.begin())) return v4_public(v4_at(b, 12));
  if ((b[0] & 0xe0) != 0x20) return false;                                         // only 2000::/3 is global unicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return false;                   // 2001::/23 (Teredo, ORCHID, …)
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  if (b[0] == 0x20 && b[1] == 0x02) return v4_public(v4_at(b, 2));                 // 6to4
  return true;
}

}  // namespace

bool is_public_address(const asio::ip::address& a) { return a.is_v4() ? v4_public(a.to_v4()) : v6_public(a.to_v6()); }

bool is_loopback_address(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

namespace {

struct OwnNetworks {
  std::vector<boost::asio::ip::address> addresses;
  std::vector<std::pair<boost::asio::ip::address_v6::bytes_type, int>> prefixes;  // on-link IPv6
  std::chrono::steady_clock::time_point read;
};

OwnNetworks read_own_networks() {
  OwnNetworks n;
  n.read = std::chrono::steady_clock::now();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return n;
  for (auto* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      boost::asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
      n.addresses.push_back(boost::asio::ip::address_v4(b));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
      n.addresses.push_back(boost::asio::ip::address_v6(b));
      if (it->ifa_netmask) {
        const auto* m =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in6*>(it->ifa_netmask)->sin6_addr);
        int bits = 0;
        for (int i = 0; i < 16; ++i) bits += __builtin_popcount(m[i]);
        if (bits > 0 && bits < 128) n.prefixes.emplace_back(b, bits);
      }
    }
  }
  ::freeifaddrs(list);
  return n;
}

bool in_prefix(const boost::asio::ip::address_v6::bytes_type& a, const boost::asio::ip::address_v6::bytes_type& p,
               int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a[i] & mask) != (p[i] & mask)) return false;
  }
  return true;
}

}  // namespace

bool is_own_network(const boost::asio::ip::address& addr) {
  static std::mutex mu;
  static OwnNetworks own;
  auto a = addr;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  std::lock_guard hold(mu);
  // Addresses come and go (DHCP, a phone's hotspot, IPv6 privacy addresses): read them afresh.
  if (std::chrono::steady_clock::now() - own.read > std::chrono::seconds(5)) own = read_own_networks();
  if (std::find(own.addresses.begin(), own.addresses.end(), a) != own.addresses.end()) return true;
  if (a.is_v6()) {
    const auto b = a.to_v6().to_bytes();
    for (const auto& [p, bits] : own.prefixes)
      if (in_prefix(b, p, bits)) return true;
  }
  return false;
}

bool reach_allows(Reach r, const asio::ip::address& a) {
  switch (r) {
    // This machine's own public addresses and its on-link IPv6 networks are not "public" here.
    case Reach::Public: return is_public_address(a) && !is_own_network(a);
    case Reach::Loopback: return is_loopback_address(a);
    case Reach::PublicOrLoopback: return (is_public_address(a) && !is_own_network(a)) || is_loopback_address(a);
    case Reach::Any: return true;
  }
  return false;
}

result<Target> parse_target(std::string_view url) {
  if (url.empty()) return error{"还没填服务地址"};
  if (url.size() > 2048) return error{"服务地址太长"};
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return error{"服务地址里不能有空格或控制字符"};
  CURLU* u = curl_url();
  if (!u) return error{"无法解析服务地址"};
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free_u{u};
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return error{"服务地址格式不对：需要 http:// 或 https:// 开头的完整地址"};
  auto part = [u](CURLUPart p, unsigned flags = 0) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(u, p, &s, flags) == CURLUE_OK && s) out = s;
    curl_free(s);
    return out;
  };
  Target t;
  t.scheme = part(CURLUPART_SCHEME);
  for (auto& c : t.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.scheme != "http" && t.scheme != "https") return error{"服务地址只能是 http:// 或 https:// 开头"};
  if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty()) return error{"服务地址里不能带用户名或密码"};
  if (!part(CURLUPART_ZONEID).empty()) return error{"服务地址格式不对"};
  t.host = part(CURLUPART_HOST);
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  if (t.host.empty()) return error{"服务地址缺少主机名"};
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  int p = std::atoi(port.c_str());
  if (p <= 0 || p > 65535) return error{"服务地址的端口无效"};
  t.port = static_cast<std::uint16_t>(p);
  t.url = part(CURLUPART_URL);
  return t;
}

// ---- jobs on the network thread

asio::awaitable<void> FetchJob::wait() {
  if (!pieces_.empty() || end != FetchEnd::Running) co_return;
  wake_.expires_at(clock::time_point::max());
  boost::system::error_code ec;
  co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void FetchJob::push(std::string piece) {
  queued += piece.size();
  pieces_.push_back(std::move(piece));
  notify();
}

std::string FetchJob::take() {
  std::string out;
  if (pieces_.size() == 1) {
    out = std::move(pieces_.front());
  } else {
    out.reserve(queued);
    for (auto& p : pieces_) out += p;
  }
  pieces_.clear();
  queued = 0;
  return out;
}

// ---- the fetch thread

namespace {

// What went wrong, in the words the pages show.
std::string failure_text(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到服务器";
    case CURLE_COULDNT_CONNECT: return "连接被拒绝，服务没有在运行或端口不对";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return "HTTPS 证书校验失败";
    case CURLE_SSL_CONNECT_ERROR: return "HTTPS 握手失败";
    case CURLE_GOT_NOTHING: return "服务器没有回应就断开了";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "连接中途断开";
    case CURLE_UNSUPPORTED_PROTOCOL: return "不支持的协议";
    case CURLE_BAD_CONTENT_ENCODING: return "内容的压缩格式无法解开";
    default: return "网络错误（" + std::to_string(static_cast<int>(rc)) + "）";
  }
}

}  // namespace

asio::awaitable<Resolved> resolve_target(const Target& t, Reach reach) {
  Resolved out;
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(t.host, ec);
  if (!ec) {
    out.found.push_back(literal);
  } else {
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [rec, results] = co_await resolver.async_resolve(t.host, std::to_string(t.port), use_tuple);
    if (!rec)
      for (const auto& r : results) out.found.push_back(r.endpoint().address());
  }
  for (const auto& a : out.found)
    if (reach_allows(reach, a)) {
      out.allowed = a.to_string();
      break;
    }
  co_return out;
}

namespace {

// One running transfer, owned by the fetch thread; the callbacks get its address.
struct Slot {
  std::shared_ptr<FetchJob> job;
  std::string location;     // the Location header of the latest response head, as sent
  std::string retry_after;  // its Retry-After header
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  ~Slot() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

// `to` read against `base`, as a browser follows it; "" when it cannot be read.
std::string resolve_location(const char* base, const std::string& to) {
  if (!base || to.empty()) return "";
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  char* s = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, to.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s)
    out = s;
  curl_free(s);
  curl_url_cleanup(u);
  return out;
}

// Sends the answer's head once. libcurl works out CURLINFO_REDIRECT_URL only when the transfer
// has ended, so a redirect whose body arrives first takes its target from the header itself.
void post_head(Slot& slot) {
  const auto& job = slot.job;
  auto& pr = job->progress;
  if (pr.head_sent) return;
  pr.head_sent = true;
  long status = 0;
  char* type = nullptr;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_TYPE, &type);
  std::string ct = type ? type : "";
  char* to = nullptr;
  curl_easy_getinfo(slot.easy, CURLINFO_REDIRECT_URL, &to);
  std::string location = to ? to : "";
  if (location.empty() && status >= 300 && status < 400) {
    char* base = nullptr;
    curl_easy_getinfo(slot.easy, CURLINFO_EFFECTIVE_URL, &base);
    location = resolve_location(base, slot.location);
  }
  asio::post(job->executor(), [job, status, ct = std::move(ct), location = std::move(location),
                               retry = slot.retry_after.substr(0, 40)]() mutable {
    job->has_head = true;
    job->status = status;
    job->content_type = std::move(ct);
    job->location = std::move(location);
    job->retry_after = std::move(retry);
    job->notify();
  });
}

// Keeps the latest response head's Location and Retry-After (an interim 1xx head starts anew).
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Slot*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    a->location.clear();
    a->retry_after.clear();
  } else if (line.size() > 9 && lower(line.substr(0, 9)) == "location:") {
    a->location = std::string(trim(line.substr(9)));
  } else if (line.size() > 12 && lower(line.substr(0, 12)) == "retry-after:") {
    a->retry_after = std::string(trim(line.substr(12)));
  }
  return len;
}

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Slot*>(user);
  auto& job = a->job;
  auto& pr = job->progress;
  const std::size_t len = size * n;
  if (job->cancelled) return 0;
  pr.bytes += len;
  if (pr.bytes > job->req.limits.max_bytes) {
    pr.reason = FetchEnd::TooLarge;
    return 0;
  }
  pr.got_data = true;
  pr.last_data = clock::now();
  post_head(*a);
  asio::post(job->executor(), [job, piece = std::string(data, len)]() mutable { job->push(std::move(piece)); });
  return len;
}

int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto* a = static_cast<Slot*>(user);
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(primary_ip ? primary_ip : "", ec);
  if (ec || !reach_allows(a->job->req.reach, addr)) {
    a->job->progress.reason = FetchEnd::Refused;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

}  // namespace

struct Fetcher::Impl {
  CURLM* multi = nullptr;
  std::mutex mu;
  std::vector<std::shared_ptr<FetchJob>> incoming, cancels;
  bool stopping = false;
  std::vector<std::unique_ptr<Slot>> active;
};

namespace {
// Every live Fetcher, so that stop_outbound reaches them all; `stopped` once it ran.
struct Registry {
  std::mutex mu;
  std::vector<Fetcher*> live;
  bool stopped = false;
};
Registry& registry() {
  static Registry r;
  return r;
}

void end_cancelled(const std::shared_ptr<FetchJob>& job) {
  asio::post(job->executor(), [job] {
    job->end = FetchEnd::Cancelled;
    job->notify();
  });
}
}  // namespace

Fetcher::Fetcher() : impl_(std::make_unique<Impl>()) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
  impl_->multi = curl_multi_init();
  auto& reg = registry();
  std::lock_guard hold(reg.mu);
  impl_->stopping = reg.stopped;
  reg.live.push_back(this);
  thread_ = std::thread([this] { run(); });
}

void Fetcher::halt() {
  {
    std::lock_guard hold(impl_->mu);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (thread_.joinable()) thread_.join();
}

Fetcher::~Fetcher() {
  {
    auto& reg = registry();
    std::lock_guard hold(reg.mu);
    std::erase(reg.live, this);
    halt();
  }
  curl_multi_cleanup(impl_->multi);
}

void stop_outbound() {
  auto& reg = registry();
  std::lock_guard hold(reg.mu);
  reg.stopped = true;
  for (Fetcher* f : reg.live) f->halt();
}

std::shared_ptr<FetchJob> Fetcher::start(asio::any_io_executor ex, FetchRequest req) {
  auto job = std::make_shared<FetchJob>(ex);
  job->req = std::move(req);
  {
    std::lock_guard hold(impl_->mu);
    if (impl_->stopping) {
      end_cancelled(job);
      return job;
    }
    impl_->incoming.push_back(job);
  }
  curl_multi_wakeup(impl_->multi);
  return job;
}

void Fetcher::cancel(const std::shared_ptr<FetchJob>& job) {
  job->cancelled = true;
  {
    std::lock_guard hold(impl_->mu);
    impl_->cancels.push_back(job);
  }
  curl_multi_wakeup(impl_->multi);
}

void Fetcher::run() {
  auto& m = *impl_;
  // Takes the transfer at `i` out of the multi handle and reports its end.
  auto finish = [&m](std::size_t i, FetchEnd end, std::string err) {
    std::unique_ptr<Slot> slot = std::move(m.active[i]);
    m.active.erase(m.active.begin() + static_cast<std::ptrdiff_t>(i));
    curl_multi_remove_handle(m.multi, slot->easy);
    if (end == FetchEnd::Done) post_head(*slot);  // an empty body still has a status
    auto job = slot->job;
    asio::post(job->executor(), [job, end, err = std::move(err)]() mutable {
      job->end = end;
      job->error = std::move(err);
      job->notify();
    });
  };
  auto index_of = [&m](const FetchJob* j) {
    for (std::size_t i = 0; i < m.active.size(); ++i)
      if (m.active[i]->job.get() == j) return i;
    return m.active.size();
  };
  for (;;) {
    std::vector<std::shared_ptr<FetchJob>> fresh, cancels;
    {
      std::lock_guard hold(m.mu);
      if (m.stopping) break;
      fresh.swap(m.incoming);
      cancels.swap(m.cancels);
    }
    for (auto& job : fresh) {
      if (job->cancelled) {
        asio::post(job->executor(), [job] {
          job->end = FetchEnd::Cancelled;
          job->notify();
        });
        continue;
      }
      const auto& r = job->req;
      auto slot = std::make_unique<Slot>();
      slot->job = job;
      slot->easy = curl_easy_init();
      CURL* e = slot->easy;
      slot->headers = curl_slist_append(nullptr, "Expect:");
      for (const auto& h : r.headers) slot->headers = curl_slist_append(slot->headers, h.c_str());
      boost::system::error_code ec;
      asio::ip::make_address(r.target.host, ec);
      if (ec) {  // a name: connect to the address checked before, under the name (SNI, certificate)
        const bool v6 = r.address.find(':') != std::string::npos;
        const std::string entry =
            r.target.host + ":" + std::to_string(r.target.port) + ":" + (v6 ? "[" + r.address + "]" : r.address);
        slot->resolve = curl_slist_append(nullptr, entry.c_str());
      }
      job->progress.start = clock::now();
      curl_easy_setopt(e, CURLOPT_URL, r.target.url.c_str());
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 0L);
      curl_easy_setopt(e, CURLOPT_PROXY, "");  // never a proxy from the environment
      if (slot->resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, slot->resolve);
      curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
      curl_easy_setopt(e, CURLOPT_PREREQDATA, slot.get());
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      // CAINFO replaces the bundle file; the system's hashed folder (CAPATH) stays trusted.
      if (!r.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, r.ca_file.c_str());
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.limits.connect.count()));
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.limits.total.count()));
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, slot->headers);
      if (r.post) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
      } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      }
      // Decoded whatever the server compressed, asked or not; the size cap counts decoded bytes.
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, slot.get());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, slot.get());
      curl_easy_setopt(e, CURLOPT_PRIVATE, slot.get());
      curl_multi_add_handle(m.multi, e);
      m.active.push_back(std::move(slot));
    }
    for (auto& job : cancels)
      if (auto i = index_of(job.get()); i < m.active.size()) finish(i, FetchEnd::Cancelled, "");
    int running = 0;
    curl_multi_perform(m.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slot);
      const CURLcode rc = msg->data.result;
      auto i = index_of(slot->job.get());
      if (i >= m.active.size()) continue;
      const auto& job = *slot->job;
      FetchEnd end = FetchEnd::Done;
      std::string err;
      if (job.progress.reason != FetchEnd::Running) end = job.progress.reason;
      else if (job.cancelled) end = FetchEnd::Cancelled;
      else if (rc == CURLE_OPERATION_TIMEDOUT) end = FetchEnd::Timeout;
      else if (rc != CURLE_OK) end = FetchEnd::Failed, err = failure_text(rc);
      finish(i, end, std::move(err));
    }
    // The answer's own clocks: the first byte, then the gaps between pieces.
    const auto now = clock::now();
    for (std::size_t i = 0; i < m.active.size();) {
      const auto& job = *m.active[i]->job;
      const auto& pr = job.progress;
      FetchEnd late = FetchEnd::Running;
      if (!pr.got_data && now - pr.start > job.req.limits.first_byte) late = FetchEnd::FirstByteTimeout;
      else if (pr.got_data && now - pr.last_data > job.req.limits.idle) late = FetchEnd::IdleTimeout;
      if (late == FetchEnd::Running) ++i;
      else finish(i, late, "");
    }
    curl_multi_poll(m.multi, nullptr, 0, m.active.empty() ? 1000 : 100, nullptr);
  }
  while (!m.active.empty()) finish(m.active.size() - 1, FetchEnd::Cancelled, "");
  std::vector<std::shared_ptr<FetchJob>> left;
  {
    std::lock_guard hold(m.mu);
    left.swap(m.incoming);
  }
  for (auto& job : left) end_cancelled(job);
}

// ---- one transfer on the calling thread

namespace {

asio::awaitable<void> run_once(Fetcher& fetcher, FetchRequest req, FetchResult& out) {
  if (req.address.empty()) {
    const auto found = co_await resolve_target(req.target, req.reach);
    if (found.found.empty()) {
      out.error = "找不到服务器";
      co_return;
    }
    if (!found.allowed) {
      out.end = FetchEnd::Refused;
      co_return;
    }
    req.address = *found.allowed;
  }
  auto job = fetcher.start(co_await asio::this_coro::executor, std::move(req));
  while (job->end == FetchEnd::Running) {
    co_await job->wait();
    out.body += job->take();
  }
  out.body += job->take();
  out.end = job->end;
  out.status = job->status;
  out.content_type = job->content_type;
  out.location = job->location;
  out.error = job->error;
}

}  // namespace

FetchResult fetch_once(FetchRequest req) {
  asio::io_context ioc(1);
  Fetcher fetcher;  // its own thread, for this one transfer
  FetchResult out;
  asio::co_spawn(ioc, run_once(fetcher, std::move(req), out), asio::detached);
  ioc.run();
  return out;
}

}  // namespace veltra::svc
