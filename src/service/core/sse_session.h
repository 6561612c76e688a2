// One open event stream: the socket taken over from its HTTP session after the response head,
// a bounded output queue with one write in flight, and close detection. It frames the hub's
// messages itself ("data:" lines), writing the shared copy of a one-line message as it is.
//
// Thread: the network thread only.
#pragma once
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "guard.h"
#include "hub.h"

namespace veltra::svc {

class SseSession : public Subscriber, public std::enable_shared_from_this<SseSession> {
 public:
  // `slot` keeps the connection counted while the stream is open.
  SseSession(boost::asio::ip::tcp::socket socket, Hub& hub, Connections::Slot slot);
  ~SseSession() override;

  // Sends `head` (the response head and any first bytes), joins `channel` in the hub and
  // watches the socket until the peer goes away.
  void start(std::string head, const std::string& channel, Role role, bool own, const boost::asio::ip::address& peer,
             bool paired);

  void deliver(const Message& msg) override;
  void evict(std::string_view why) override { drop(why); }
  void tick(std::chrono::steady_clock::time_point now, std::chrono::milliseconds idle,
            std::chrono::milliseconds stall) override;

 private:
  void do_write();
  void on_write(boost::system::error_code ec);
  void do_watch();
  void drop(std::string_view why);  // closes at the next safe point, outside the hub's loops
  void close();
  void report();  // tells the hub how much this stream holds, until its last write has ended

  boost::asio::ip::tcp::socket socket_;
  Hub& hub_;
  Connections::Slot slot_;
  SendQueue queue_{kMaxQueuedBytes};
  std::vector<boost::asio::const_buffer> buffers_;  // of the write in flight
  bool in_hub_ = false, closing_ = false;
  std::chrono::steady_clock::time_point last_write_, write_started_;
};

}  // namespace veltra::svc
