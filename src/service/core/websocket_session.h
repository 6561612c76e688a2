// One WebSocket connection (Boost.Beast), taken over from its HTTP session after the upgrade
// request: text messages in, bounded by size; the hub's bounded SendQueue of shared immutable
// messages, each sent as one text frame, with one write in flight; a reader that falls too far
// behind is dropped, as an event stream's is. What the messages mean is the handler's.
//
// Thread: the network thread only.
#pragma once
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compat.h"
#include "core/hub.h"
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

  WebSocketSession(boost::beast::tcp_stream stream, std::unique_ptr<WsHandler> handler, boost::asio::ip::address peer,
                   Hub& hub);

  // Completes the handshake for `req` and reads until the connection ends; then the handler's
  // on_close has run. The caller's connection slot stays held for as long as this runs.
  asio::awaitable<void> run(Request req);

  // Queues a text message (one shared copy, however many connections send it); past
  // kMaxWsQueuedBytes the connection is dropped instead.
  void send(const Message& msg);
  // A message of this connection's own, counted in the hub's total like every other.
  void send(std::string text) { send(hub_.make_message(std::move(text))); }
  // Sends a close frame with `code` and `reason` after what is queued, then ends the connection.
  void close(boost::beast::websocket::close_code code, std::string reason);

  const boost::asio::ip::address& peer() const { return peer_; }
  WsHandler& handler() { return *handler_; }
  std::size_t queued() const { return queue_.bytes(); }

 private:
  void do_write();
  void write_next();
  void end();                       // closes the socket; the read loop then ends
  void drop(std::string_view why);  // ends the connection at once (a reader that does not read)

  Stream ws_;
  std::unique_ptr<WsHandler> handler_;
  boost::asio::ip::address peer_;
  Hub& hub_;
  SendQueue queue_{kMaxWsQueuedBytes};
  const std::vector<SendQueue::Item>* batch_ = nullptr;  // the write in flight, one frame each
  std::size_t next_ = 0;
  bool writing_ = false, open_ = false, closing_ = false, ended_ = false;
  boost::beast::websocket::close_reason close_reason_;
};

// The takeover for a route that accepts a WebSocket upgrade: `make` builds the connection's
// handler. Answer it from a handler as the Reply of an upgrade request (see websocket_reply).
Reply websocket_reply(const Request& req, std::function<std::unique_ptr<WsHandler>()> make,
                      const boost::asio::ip::address& peer, Hub& hub);

}  // namespace veltra::svc
