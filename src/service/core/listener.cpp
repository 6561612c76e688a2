// The accept loop and the guard at the door; the bind of a port or a range of ports.
#include "listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "compat.h"
#include "log.h"

namespace veltra::svc {

using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& ioc, Connections& guard, Session session, std::string what)
    : acceptor_(ioc), guard_(guard), session_(std::move(session)), what_(std::move(what)) {}

result<void> Listener::bind(const asio::ip::address& addr, std::uint16_t first, std::uint16_t last) {
  if (last < first) last = first;
  const std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  boost::system::error_code ec;
  for (std::uint32_t port = first; port <= last; ++port) {
    boost::system::error_code ignore;
    acceptor_.close(ignore);
    tcp::endpoint ep(addr, static_cast<std::uint16_t>(port));
    ec = {};
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      addr_ = addr;
      port_ = acceptor_.local_endpoint().port();
      return {};
    }
    // Another port of the range is worth a try only when this one is taken.
    if (ec != asio::error::address_in_use) break;
  }
  acceptor_.close(ec);
  const std::string ports = last > first ? std::to_string(first) + "-" + std::to_string(last) : std::to_string(first);
  return error{"无法监听 " + host + ":" + ports + "：" + ec.message()};
}

void Listener::start() { asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached); }

void Listener::close() {
  boost::system::error_code ignore;
  acceptor_.close(ignore);
}

asio::awaitable<void> Listener::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: pause instead of spinning, then keep serving.
      log_warn("接受连接失败：" + ec.message());
      asio::steady_timer t(acceptor_.get_executor(), std::chrono::milliseconds(100));
      co_await t.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code pec;
    auto peer = socket.remote_endpoint(pec).address();
    if (pec) continue;
    auto slot = guard_.open(peer);
    if (!slot) {
      // Full: closing at once costs less than an answer, and a flood gets nothing to read.
      socket.close(pec);
      continue;
    }
    asio::co_spawn(acceptor_.get_executor(), session_(std::move(socket), std::move(*slot)),
                   [what = what_](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       log_error(what + "：连接处理异常：" + ex.what());
                     }
                   });
  }
}

}  // namespace veltra::svc
