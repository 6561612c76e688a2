// Event stream session: queue, combined writes, idle comments, drop of slow readers.
#include "sse_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "log.h"

namespace veltra::svc {

namespace asio = boost::asio;

SseSession::SseSession(asio::ip::tcp::socket socket, Hub& hub, Connections::Slot slot)
    : socket_(std::move(socket)), hub_(hub), slot_(std::move(slot)) {}

// Not removed from the hub here: an open stream always has its watch pending, so it is destroyed
// only after close() (or with the io_context at exit, when the hub may already be gone).
SseSession::~SseSession() = default;

void SseSession::start(std::string head, const std::string& channel, Role role, bool own, const asio::ip::address& peer,
                       bool paired) {
  boost::system::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  last_write_ = std::chrono::steady_clock::now();
  pending_ = std::move(head);
  hub_.add(this, channel, role, own, peer, paired);
  in_hub_ = true;
  do_write();
  report();
  do_watch();
}

void SseSession::deliver(std::string_view frame) {
  if (closing_) return;
  if (pending_.size() + frame.size() > kMaxQueuedBytes) {
    drop("读取太慢，队列已满");
    return;
  }
  pending_ += frame;
  do_write();
  report();
}

void SseSession::tick(std::chrono::steady_clock::time_point now, std::chrono::milliseconds idle,
                      std::chrono::milliseconds stall) {
  if (closing_) return;
  if (writing_now_ && now - write_started_ > stall) {
    drop("写入长时间没有进展");
  } else if (!writing_now_ && now - last_write_ >= idle) {
    pending_ += ":\n\n";  // a comment line keeps proxies and NAT tables from closing the stream
    do_write();
    report();
  }
}

void SseSession::do_write() {
  if (writing_now_ || pending_.empty() || closing_) return;
  writing_now_ = true;
  writing_.swap(pending_);
  pending_.clear();
  write_started_ = std::chrono::steady_clock::now();
  asio::async_write(socket_, asio::buffer(writing_),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_write(ec); });
}

void SseSession::on_write(boost::system::error_code ec) {
  writing_now_ = false;
  last_write_ = std::chrono::steady_clock::now();
  if (ec) {
    close();
    return;
  }
  // Idle streams should not keep the buffer of a burst.
  if (writing_.capacity() > 64 * 1024) std::string().swap(writing_);
  else writing_.clear();
  do_write();
  report();
}

void SseSession::report() {
  // The write in flight counts too: its buffer is held until the kernel took all of it.
  if (in_hub_) hub_.queued(this, closing_ ? 0 : pending_.size() + writing_.size());
}

void SseSession::do_watch() {
  // The client sends nothing after its request; readability means it closed (or sent junk).
  socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->closing_) {
      self->close();
      return;
    }
    char sink[512];
    boost::system::error_code rec;
    std::size_t n = self->socket_.read_some(asio::buffer(sink), rec);
    if (rec || n == 0) {
      self->close();
      return;
    }
    self->do_watch();
  });
}

void SseSession::drop(std::string_view why) {
  if (closing_) return;
  closing_ = true;
  std::string().swap(pending_);
  report();
  boost::system::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  log_warn("断开事件流 " + (ec ? std::string("?") : ep.address().to_string()) + "：" + std::string(why));
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void SseSession::close() {
  closing_ = true;
  report();
  if (in_hub_) {
    hub_.remove(this);
    in_hub_ = false;
  }
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

}  // namespace veltra::svc
