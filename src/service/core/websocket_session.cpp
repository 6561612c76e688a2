// WebSocket session: handshake, size-bounded reads, the queue and its one write, slow readers.
#include "core/websocket_session.h"

#include <boost/beast/core/flat_buffer.hpp>

#include "core/log.h"

namespace veltra::svc {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(beast::tcp_stream stream, std::unique_ptr<WsHandler> handler, asio::ip::address peer,
                                   Hub& hub)
    : ws_(std::move(stream)), handler_(std::move(handler)), peer_(peer), hub_(hub) {}

asio::awaitable<void> WebSocketSession::run(Request req) {
  auto self = shared_from_this();
  beast::get_lowest_layer(ws_).expires_never();  // the stream's own timeouts rule from here
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(10);
  t.idle_timeout = kWsIdle;
  t.keep_alive_pings = true;  // a ping at half the idle time: a peer that answers stays
  ws_.set_option(t);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "veltra-service"); }));
  // Frames are read piece by piece below; this only caps what one message may claim in all.
  ws_.read_message_max(1u << 20);
  ws_.auto_fragment(false);
  auto [aec] = co_await ws_.async_accept(req, use_tuple);
  if (aec) co_return;
  open_ = true;
  handler_->on_open(*this);

  beast::flat_buffer buf;
  std::string msg;
  bool too_big = false;
  std::array<char, 4096> chunk;
  while (!ended_) {
    auto [ec, n] = co_await ws_.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) break;
    if (!too_big) {
      if (msg.size() + n > kMaxWsMessageBytes) {
        too_big = true;
        msg.clear();
      } else {
        msg.append(chunk.data(), n);
      }
    }
    if (!ws_.is_message_done()) continue;
    if (too_big) handler_->on_dropped(*this, "too big");
    else if (!ws_.got_text()) handler_->on_dropped(*this, "binary");
    else handler_->on_text(*this, msg);
    msg.clear();
    too_big = false;
  }
  open_ = false;
  ended_ = true;
  handler_->on_close(*this);
  beast::error_code ignore;
  beast::get_lowest_layer(ws_).socket().close(ignore);
}

void WebSocketSession::send(const Message& msg) {
  if (!open_ || closing_ || ended_) return;
  if (!queue_.push(msg, 0, msg->bytes.size())) {
    drop("读取太慢，队列已满");
    return;
  }
  do_write();
}

void WebSocketSession::do_write() {
  if (writing_ || ended_) return;
  if (!queue_.has_waiting()) {
    if (!closing_) return;
    writing_ = true;
    ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {
      self->writing_ = false;
      self->end();
    });
    return;
  }
  writing_ = true;
  batch_ = &queue_.start_write();
  next_ = 0;
  write_next();
}

void WebSocketSession::write_next() {
  if (next_ == batch_->size()) {
    // Only now are the messages released: the kernel has them.
    queue_.end_write();
    batch_ = nullptr;
    writing_ = false;
    do_write();
    return;
  }
  ws_.text(true);
  ws_.async_write(asio::buffer((*batch_)[next_].msg->bytes),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec) {
                      self->queue_.end_write();
                      self->queue_.drop_waiting();
                      self->batch_ = nullptr;
                      self->writing_ = false;
                      self->end();
                      return;
                    }
                    ++self->next_;
                    self->write_next();
                  });
}

void WebSocketSession::close(websocket::close_code code, std::string reason) {
  if (closing_ || ended_) return;
  closing_ = true;
  close_reason_ = websocket::close_reason(code, reason.substr(0, 120));
  do_write();
}

void WebSocketSession::end() {
  ended_ = true;
  beast::error_code ignore;
  beast::get_lowest_layer(ws_).socket().close(ignore);
}

void WebSocketSession::drop(std::string_view why) {
  if (ended_) return;
  log_warn("断开 WebSocket " + peer_.to_string() + "：" + std::string(why));
  queue_.drop_waiting();
  // The read loop ends on the closed socket and runs on_close; a write in flight fails.
  end();
}

Reply websocket_reply(const Request& req, std::function<std::unique_ptr<WsHandler>()> make,
                      const asio::ip::address& peer, Hub& hub) {
  Reply rep;
  rep.res.result(http::status::ok);
  auto copy = std::make_shared<Request>(req);
  rep.takeover = [copy, make = std::move(make), peer, &hub](std::shared_ptr<beast::tcp_stream> conn,
                                                            Response) -> asio::awaitable<void> {
    auto ws = std::make_shared<WebSocketSession>(std::move(*conn), make(), peer, hub);
    co_await ws->run(std::move(*copy));
  };
  return rep;
}

}  // namespace veltra::svc
