// The updater's transfers: one Fetcher (one libcurl multi handle, so connections to the update
// server are reused) per call, driven by an io_context on the calling thread.
#include "update_net.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "compat.h"
#include "outbound.h"

namespace veltra::update {

namespace asio = boost::asio;
using svc::FetchEnd;

namespace {

constexpr int kMaxRedirects = 5;

struct Ctx {
  svc::Fetcher fetcher;
  svc::Reach reach;
  std::string ca_file;
  const std::atomic<bool>* cancel;
  std::map<std::string, std::string> resolved;  // host:port → address, so each host resolves once
  std::vector<std::shared_ptr<svc::FetchJob>> running;
  bool finished = false;
};

std::string end_text(FetchEnd e, const std::string& err) {
  switch (e) {
    case FetchEnd::Refused: return "更新服务器的地址不允许访问";
    case FetchEnd::Timeout:
    case FetchEnd::FirstByteTimeout:
    case FetchEnd::IdleTimeout: return "下载超时";
    case FetchEnd::TooLarge: return "文件超过允许的大小";
    case FetchEnd::Cancelled: return "程序正在退出";
    default: return err.empty() ? "网络错误" : err;
  }
}

// One GET, following HTTPS redirects; each piece of the body goes to `sink` (false: stop).
template <class Sink>
asio::awaitable<result<void>> fetch(Ctx& c, std::string url, std::chrono::seconds total, std::size_t max_bytes,
                                    Sink sink) {
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!url.starts_with("https://")) co_return error{"更新地址必须是 https"};
    auto target = svc::parse_target(url);
    if (!target) co_return error{target.message()};
    const std::string key = target->host + ":" + std::to_string(target->port);
    auto it = c.resolved.find(key);
    if (it == c.resolved.end()) {
      auto found = co_await svc::resolve_target(*target, c.reach);
      if (found.found.empty()) co_return error{"找不到更新服务器"};
      if (!found.allowed) co_return error{end_text(FetchEnd::Refused, "")};
      it = c.resolved.emplace(key, *found.allowed).first;
    }
    svc::FetchRequest req;
    req.target = *target;
    req.address = it->second;
    req.reach = c.reach;
    req.post = false;
    req.ca_file = c.ca_file;
    req.limits.connect = std::chrono::seconds(10);
    req.limits.first_byte = total;
    req.limits.idle = std::min<std::chrono::milliseconds>(total, std::chrono::seconds(60));
    req.limits.total = total;
    req.limits.max_bytes = max_bytes;
    auto job = c.fetcher.start(co_await asio::this_coro::executor, std::move(req));
    c.running.push_back(job);
    bool stopped = false;
    auto drain = [&] {
      std::string piece = job->take();
      if (!piece.empty() && !stopped && job->has_head && job->status >= 200 && job->status < 300 && !sink(piece)) {
        stopped = true;
        c.fetcher.cancel(job);
      }
    };
    while (job->end == FetchEnd::Running) {
      co_await job->wait();
      drain();
    }
    drain();
    std::erase(c.running, job);
    if (stopped) co_return error{"写入下载文件失败"};
    if (job->end != FetchEnd::Done) co_return error{end_text(job->end, job->error)};
    if (job->status >= 300 && job->status < 400 && !job->location.empty()) {
      url = job->location;
      continue;
    }
    if (job->status < 200 || job->status >= 300) co_return error{"服务器答复 " + std::to_string(job->status)};
    co_return result<void>{};
  }
  co_return error{"重定向次数太多"};
}

// Ends running transfers once the shell is exiting; stops with the last transfer.
asio::awaitable<void> watch(Ctx& c) {
  if (!c.cancel) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!c.finished) {
    if (c.cancel->load())
      for (auto& j : c.running) c.fetcher.cancel(j);
    t.expires_after(std::chrono::milliseconds(100));
    co_await t.async_wait(svc::use_tuple);
  }
}

template <class Body>
void run(Ctx& c, Body body) {
  asio::io_context ioc(1);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await body();
        c.finished = true;
      },
      asio::detached);
  asio::co_spawn(ioc, watch(c), asio::detached);
  ioc.run();
}

}  // namespace

HttpsNet::HttpsNet(const std::atomic<bool>* cancel) : cancel_(cancel) {
  if (const char* ca = std::getenv("VELTRA_TEST_CA_FILE"); ca && *ca) {
    ca_file_ = ca;
    loopback_ok_ = true;
  }
}

result<std::string> HttpsNet::get(const std::string& url, std::chrono::seconds total, std::size_t max_bytes) {
  Ctx c{{}, loopback_ok_ ? svc::Reach::PublicOrLoopback : svc::Reach::Public, ca_file_, cancel_, {}, {}, false};
  std::string body;
  std::optional<result<void>> out;
  run(c, [&]() -> asio::awaitable<void> {
    out = co_await fetch(c, url, total, max_bytes, [&](const std::string& piece) {
      body += piece;
      return true;
    });
  });
  if (!out || !*out) return error{out ? out->message() : "网络错误"};
  return body;
}

result<void> HttpsNet::get_files(const std::vector<FileJob>& jobs, std::chrono::seconds per_file, unsigned parallel) {
  if (jobs.empty()) return {};
  Ctx c{{}, loopback_ok_ ? svc::Reach::PublicOrLoopback : svc::Reach::Public, ca_file_, cancel_, {}, {}, false};
  std::size_t next = 0, live = 0;
  std::optional<std::string> failure;
  run(c, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer done(ex, std::chrono::steady_clock::time_point::max());
    auto worker = [&]() -> asio::awaitable<void> {
      while (!failure && next < jobs.size()) {
        const FileJob& j = jobs[next++];
        std::ofstream out(j.target, std::ios::binary | std::ios::trunc);
        if (!out) {
          failure = "无法写入 " + j.target.filename().string();
          break;
        }
        auto r = co_await fetch(c, j.url, per_file, j.max_bytes, [&](const std::string& piece) {
          out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          return static_cast<bool>(out);
        });
        out.close();
        if (!r && !failure) failure = r.message();
        else if (!out && !failure) failure = "写入下载文件失败";
      }
      if (--live == 0) done.cancel();
    };
    const unsigned n = std::max(1u, std::min<unsigned>(parallel, static_cast<unsigned>(jobs.size())));
    live = n;
    for (unsigned i = 0; i < n; ++i) asio::co_spawn(ex, worker(), asio::detached);
    co_await done.async_wait(svc::use_tuple);
  });
  if (failure) return error{*failure};
  return {};
}

}  // namespace veltra::update
