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

namespace {
// What a queued message is to the stream.
constexpr std::uint8_t kEvent = 1;  // a one-line body: "data: ", the body, a blank line
constexpr std::uint8_t kRaw = 0;    // bytes written as they are (the head, comments, framed bodies)
constexpr std::string_view kDataPrefix = "data: ", kEventEnd = "\n\n";
}  // namespace

void SseSession::start(std::string head, const std::string& channel, Role role, bool own, const asio::ip::address& peer,
                       bool paired) {
  boost::system::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  last_write_ = std::chrono::steady_clock::now();
  const auto size = head.size();
  queue_.push(hub_.make_message(std::move(head)), kRaw, size);
  hub_.add(this, channel, role, own, peer, paired);
  in_hub_ = true;
  do_write();
  report();
  do_watch();
}

void SseSession::deliver(const Message& msg) {
  if (closing_) return;
  bool queued;
  if (msg->one_line) {
    queued = queue_.push(msg, kEvent, kDataPrefix.size() + msg->bytes.size() + kEventEnd.size());
  } else {
    // Rare (the relay sends JSON on one line): this stream's own framed copy, counted as well.
    auto framed = hub_.make_message(sse_frame(msg->bytes));
    const auto size = framed->bytes.size();
    queued = queue_.push(std::move(framed), kRaw, size);
  }
  if (!queued) {
    drop("读取太慢，队列已满");
    return;
  }
  do_write();
  report();
}

void SseSession::tick(std::chrono::steady_clock::time_point now, std::chrono::milliseconds idle,
                      std::chrono::milliseconds stall) {
  if (closing_) return;
  if (queue_.writing() && now - write_started_ > stall) {
    drop("写入长时间没有进展");
  } else if (!queue_.writing() && now - last_write_ >= idle) {
    // A comment line keeps proxies and NAT tables from closing the stream.
    static const Message comment = std::make_shared<const Payload>(Payload{":\n\n", false});
    queue_.push(comment, kRaw, comment->bytes.size());
    do_write();
    report();
  }
}

void SseSession::do_write() {
  if (queue_.writing() || !queue_.has_waiting() || closing_) return;
  buffers_.clear();
  for (const auto& item : queue_.start_write()) {
    if (item.kind == kEvent) buffers_.push_back(asio::buffer(kDataPrefix));
    buffers_.push_back(asio::buffer(item.msg->bytes));
    if (item.kind == kEvent) buffers_.push_back(asio::buffer(kEventEnd));
  }
  write_started_ = std::chrono::steady_clock::now();
  asio::async_write(socket_, buffers_,
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_write(ec); });
}

void SseSession::on_write(boost::system::error_code ec) {
  // Only now are the messages of the write released: the kernel has them, or the write failed.
  queue_.end_write();
  buffers_.clear();
  if (buffers_.capacity() > 1024) std::vector<asio::const_buffer>().swap(buffers_);
  last_write_ = std::chrono::steady_clock::now();
  if (ec) {
    close();
    return;
  }
  do_write();
  report();
}

void SseSession::report() {
  // The write in flight counts too, closing or not: its messages are held until it has ended.
  hub_.queued(this, queue_.bytes(), closing_);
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
  queue_.drop_waiting();
  report();
  boost::system::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  log_warn("断开事件流 " + (ec ? std::string("?") : ep.address().to_string()) + "：" + std::string(why));
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void SseSession::close() {
  closing_ = true;
  queue_.drop_waiting();
  if (in_hub_) {
    hub_.remove(this);
    in_hub_ = false;
  }
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  report();  // a write still in flight ends (aborted) later and reports again
}

}  // namespace veltra::svc
