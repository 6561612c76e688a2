// The one place every live comment passes through: the collector's push, the daemon's own
// capture and the companion reader hand comments in; each is bounded, de-duplicated by its text
// and then offered to every subscriber (the daemon's WebSocket connections, the local comment
// stream). Nothing here is written to disk: viewers' names are personal data.
//
// Thread: the network thread only.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hub.h"

namespace veltra::svc::live {

inline constexpr std::size_t kMaxCommentChars = 200;  // longer comments are dropped, as the collector does
inline constexpr std::size_t kMaxNameChars = 64;      // nicknames are cut
inline constexpr std::size_t kMaxRoomChars = 25;
inline constexpr std::size_t kMaxPlatChars = 24;
inline constexpr std::chrono::seconds kDedupWindow{60};
inline constexpr std::size_t kDedupTexts = 2000;
// Comments taken in per second, all sources together: a busy room sends a few hundred; past
// this a flood is counted and dropped instead of queued.
inline constexpr double kCommentsPerSecond = 8000;

struct Comment {
  std::string user;
  std::string text;
  std::string plat = "douyin";
  std::string room;     // digits, or empty when the source does not know it
  std::int64_t ts = 0;  // Unix seconds
  std::string badge_name;
  std::int64_t badge_level = -1;  // with badge_name: the badge is sent when the name is not empty
};

// One comment as it goes out, built once and shared by every subscriber.
struct Outgoing {
  std::string room;
  Message danmaku;  // the daemon's message {"type":"danmaku",...}
  Message dm;       // the local stream's {"type":"dm","user","text"}
};

class CommentSink {
 public:
  virtual ~CommentSink() = default;
  // Queues the comment if this subscriber wants it. Must not call back into the hub.
  virtual void offer(const Outgoing& c) = 0;
};

enum class Intake { Taken, Empty, TooLong, Duplicate, Flood };

class CommentHub {
 public:
  using Clock = std::chrono::steady_clock;
  using MakeMessage = std::function<Message(std::string)>;

  // `make`: how a comment's messages are made (the relay hub's make_message, so that their bytes
  // count in its total while any queue holds them); plain shared strings by default.
  explicit CommentHub(MakeMessage make = {});

  // Bounds, de-duplicates and hands `c` to every sink; says what became of it.
  Intake publish(Comment c, Clock::time_point now = Clock::now());

  void add(CommentSink* s);
  void remove(CommentSink* s);
  std::size_t sinks() const { return sinks_.size(); }

  // The room the running capture watches: comments pushed without one are taken as its.
  void set_room(std::string room) { room_ = std::move(room); }
  const std::string& room() const { return room_; }

  struct Counters {
    std::uint64_t taken = 0, duplicate = 0, too_long = 0, empty = 0, flood = 0;
  };
  const Counters& counters() const { return counters_; }

 private:
  bool seen(const std::string& text, Clock::time_point now);

  MakeMessage make_;
  bool admit(Clock::time_point now);

  std::vector<CommentSink*> sinks_;
  bool offering_ = false;
  std::vector<CommentSink*> removed_;  // removed while offering: skipped, erased afterwards
  std::unordered_map<std::string, Clock::time_point> recent_;
  std::deque<std::pair<Clock::time_point, std::string>> order_;
  double tokens_ = kCommentsPerSecond;
  Clock::time_point refilled_{};
  Clock::time_point flood_logged_{};
  std::uint64_t flood_unlogged_ = 0;
  std::string room_;
  Counters counters_;
};

// A comment field from outside, made safe to keep: trimmed, control characters dropped, invalid
// UTF-8 replaced.
std::string clean_text(std::string_view s);

}  // namespace veltra::svc::live
