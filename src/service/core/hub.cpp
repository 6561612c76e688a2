// Channel registry, per-role and per-address counts, fan-out and the idle ticker.
#include "hub.h"

#include <algorithm>

namespace veltra::svc {

Hub::Hub(boost::asio::io_context& ioc, std::chrono::milliseconds heartbeat) : timer_(ioc), heartbeat_(heartbeat) {
  schedule_tick();
}

result<void> Hub::can_open(const boost::asio::ip::address& peer, bool own) const {
  if (total_ >= kMaxStreams) return error{"中转服务的连接已满，请稍后再试"};
  auto it = per_address_.find({peer, own});
  if (it != per_address_.end() && it->second >= kMaxStreamsPerAddress)
    return error{"同一地址打开的事件流太多（最多 32 个），请关闭多余的页面"};
  return {};
}

void Hub::add(Subscriber* s, const std::string& channel, Role role, bool own, const boost::asio::ip::address& peer,
              bool paired) {
  s->channel_ = channel;
  s->role_ = role;
  s->peer_ = peer;
  s->own_ = own;
  s->paired_ = paired;
  auto& ch = channels_[channel];
  s->slot_ = ch.subs.size();
  ch.subs.push_back(s);
  (role == Role::Main ? ch.counts.main : ch.counts.remote)++;
  ++per_address_[{peer, own}];
  ++total_;

  // Everyone else learns that someone arrived; who it is shows in what it sends. The new stream
  // itself learns presence from /status.
  static const Message connected = std::make_shared<const Payload>(Payload{R"({"type":"connected"})"});
  if (ch.subs.size() > kMaxAnnounced) return;
  for (auto* other : ch.subs)
    if (other != s) other->deliver(connected);
}

void Hub::remove(Subscriber* s) {
  auto it = channels_.find(s->channel_);
  if (it == channels_.end()) return;
  auto& subs = it->second.subs;
  if (s->slot_ >= subs.size() || subs[s->slot_] != s) return;
  subs[s->slot_] = subs.back();
  subs[s->slot_]->slot_ = s->slot_;
  subs.pop_back();
  (s->role_ == Role::Main ? it->second.counts.main : it->second.counts.remote)--;
  if (subs.empty()) channels_.erase(it);
  if (auto p = per_address_.find({s->peer_, s->own_}); p != per_address_.end() && --p->second == 0)
    per_address_.erase(p);
  --total_;
  // A subscriber that still holds a write in flight keeps reporting until it has let go of it.
}

void Hub::queued(Subscriber* s, std::size_t bytes, bool closing) {
  if (s->closing_) releasing_ -= s->queued_;
  s->queued_ = bytes;
  s->closing_ = closing;
  if (closing) releasing_ += bytes;
  check_total();
}

void Hub::check_total() {
  const std::size_t held = ledger_->bytes > releasing_ ? ledger_->bytes - releasing_ : 0;
  if (held > max_queued_ && !evicting_) evict_slowest();
}

void Hub::evict_slowest() {
  evicting_ = true;  // evict() reports back through queued()
  std::vector<Subscriber*> all;
  all.reserve(total_);
  for (auto& [name, ch] : channels_)
    for (auto* s : ch.subs)
      if (s->queued_ > 0 && !s->closing_) all.push_back(s);
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->queued_ > b->queued_; });
  // A victim frees at most its queue (less where other queues share its messages): count that
  // much as leaving, so that one pass does not close every stream while the writes unwind.
  std::size_t held = ledger_->bytes > releasing_ ? ledger_->bytes - releasing_ : 0;
  for (auto* s : all) {
    if (held <= max_queued_ / 4 * 3) break;
    held -= std::min(held, s->queued_);
    s->evict("读取太慢，所有事件流的排队总量已满");
  }
  evicting_ = false;
}

Message Hub::make_message(std::string bytes) {
  auto ledger = ledger_;
  ledger->bytes += bytes.size();
  const bool one_line = bytes.find_first_of("\r\n") == std::string::npos;
  return Message(new Payload{std::move(bytes), one_line}, [ledger](const Payload* p) {
    ledger->bytes -= p->bytes.size();
    delete p;
  });
}

std::size_t Hub::publish(const std::string& channel, std::string body) {
  if (!channels_.contains(channel)) return 0;
  return publish(channel, make_message(std::move(body)));
}

std::size_t Hub::publish(const std::string& channel, const Message& msg) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return 0;
  check_total();  // the new message counts from now: the slowest go before it is queued again
  for (auto* s : it->second.subs) s->deliver(msg);
  return it->second.subs.size();
}

bool SendQueue::push(Message msg, std::uint8_t kind, std::size_t cost) {
  if (waiting_bytes_ + cost > max_) return false;
  waiting_.push_back({std::move(msg), kind, cost});
  waiting_bytes_ += cost;
  return true;
}

const std::vector<SendQueue::Item>& SendQueue::start_write() {
  in_flight_.swap(waiting_);
  in_flight_bytes_ = waiting_bytes_;
  waiting_.clear();
  waiting_bytes_ = 0;
  return in_flight_;
}

void SendQueue::end_write() {
  in_flight_.clear();
  in_flight_bytes_ = 0;
  // Idle streams should not keep the room of a burst.
  if (in_flight_.capacity() > 1024) std::vector<Item>().swap(in_flight_);
}

void SendQueue::drop_waiting() {
  std::vector<Item>().swap(waiting_);
  waiting_bytes_ = 0;
}

std::size_t Hub::drop_paired() {
  std::size_t n = 0;
  for (auto& [name, ch] : channels_)
    for (auto* s : ch.subs)
      if (s->paired_) {
        s->evict("配对密钥已更换");
        ++n;
      }
  return n;
}

Hub::Counts Hub::counts(const std::string& channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? Counts{} : it->second.counts;
}

void Hub::stop() {
  stopped_ = true;
  timer_.cancel();
}

void Hub::schedule_tick() {
  if (stopped_) return;
  // A fifteenth of the heartbeat (1 s in the product) keeps every idle stream within 1/15 of it
  // without a timer per stream.
  timer_.expires_after(std::max(heartbeat_ / 15, std::chrono::milliseconds(10)));
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    auto now = std::chrono::steady_clock::now();
    const auto stall = std::max(heartbeat_ * 4, std::chrono::milliseconds(60000));
    for (auto& [name, ch] : channels_)
      for (auto* s : ch.subs) s->tick(now, heartbeat_, stall);
    schedule_tick();
  });
}

std::string sse_frame(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 16);
  out += "data: ";
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\ndata: ";
    } else {
      out += c;
    }
  }
  out += "\n\n";
  return out;
}

}  // namespace veltra::svc
