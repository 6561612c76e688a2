// One listening port: an address and a port (or the first free one of a range), the accept loop,
// and the connection guard every accepted connection passes before its session sees it. The
// service's 8788 and the collector daemon's 8791–8800 are both one Listener.
//
// Thread: the network thread (the io_context it is made with).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "guard.h"
#include "result.h"

namespace veltra::svc {

class Listener {
 public:
  // Runs one admitted connection; `slot` keeps it counted until the session lets go of it.
  using Session = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, Connections::Slot)>;

  // `guard` must outlive the listener; `what` names the listener in log lines.
  Listener(boost::asio::io_context& ioc, Connections& guard, Session session, std::string what);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds `addr` on `first`, or, when it is taken, on the first free port up to `last` (0 for
  // `first`: any port the system picks). Bound here, not in the loop: a port that cannot be bound
  // must be known before serving. The error text is Chinese.
  result<void> bind(const boost::asio::ip::address& addr, std::uint16_t first, std::uint16_t last = 0);
  // Starts the accept loop; every accepted connection the guard admits gets its own session.
  void start();
  // Stops accepting (open sessions go on).
  void close();

  std::uint16_t port() const { return port_; }
  const boost::asio::ip::address& address() const { return addr_; }

 private:
  boost::asio::awaitable<void> accept_loop();

  boost::asio::ip::tcp::acceptor acceptor_;
  Connections& guard_;
  Session session_;
  std::string what_;
  boost::asio::ip::address addr_;
  std::uint16_t port_ = 0;
};

}  // namespace veltra::svc
