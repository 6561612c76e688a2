// One WebSocket connection (Boost.Beast), taken over from its HTTP session after the upgrade
// request: text messages in, bounded by size; a bounded output queue of shared immutable
// messages with one write in flight; a reader that falls too far behind is dropped, as an event
// stream's is. What the messages mean is the handler's.
//
// Thread: the network thread only.
#pragma once
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/compat.h"
#include "core/service.h"

namespace veltra::svc {

inline constexpr std::size_t kMaxWsMessageBytes = 4096;     // larger incoming messages are dropped unread
inline constexpr std::size_t kMaxWsQueuedBytes = 1u << 20;  // queued output past which a reader is dropped
inline constexpr std::chrono::seconds kWsIdle{60};          // no frame (pongs included) for this long: closed

class WebSocketSession;

// What a connection's messages mean. Called on the network thread; may call the session's send
// and close, never destroy it.
class WsHandler {
 public:
  virtual ~WsHandler() = default;
  virtual void on_open(WebSocketSession& ws) = 0;
  virtual void on_text(WebSocketSession& ws, std::string_view text) = 0;
  // A message that was not taken: binary, or larger than kMaxWsMessageBytes.
  virtual void on_dropped(WebSocketSession&, std::string_view) {}
  virtual void on_close(WebSocketSession& ws) = 0;
};

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  WebSocketSession(boost::beast::tcp_stream stream, std::unique_ptr<WsHandler> handler, boost::asio::ip::address peer);

  // Completes the handshake for `req` and reads until the connection ends; then the handler's
  // on_close has run. The caller's connection slot stays held for as long as this runs.
  asio::awaitable<void> run(Request req);

  // Queues a text message; past kMaxWsQueuedBytes the connection is dropped instead.
  void send(std::shared_ptr<const std::string> msg);
  void send(std::string msg) { send(std::make_shared<const std::string>(std::move(msg))); }
  // Sends a close frame with `code` and `reason` after what is queued, then ends the connection.
  void close(boost::beast::websocket::close_code code, std::string reason);

  const boost::asio::ip::address& peer() const { return peer_; }
  WsHandler& handler() { return *handler_; }
  std::size_t queued() const { return queued_; }

 private:
  void do_write();
  void drop(std::string_view why);  // ends the connection at once (a reader that does not read)

  Stream ws_;
  std::unique_ptr<WsHandler> handler_;
  boost::asio::ip::address peer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false, open_ = false, closing_ = false, ended_ = false;
  boost::beast::websocket::close_reason close_reason_;
};

// The takeover for a route that accepts a WebSocket upgrade: `make` builds the connection's
// handler. Answer it from a handler as the Reply of an upgrade request (see websocket_reply).
Reply websocket_reply(const Request& req, std::function<std::unique_ptr<WsHandler>()> make,
                      const boost::asio::ip::address& peer);

}  // namespace veltra::svc
