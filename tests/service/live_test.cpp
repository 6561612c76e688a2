// The comment hub's rules with a clock of its own (de-duplication window and table, the flood
// limit, removal during fan-out) and the share-link parsing of live/connect.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live/comment_hub.h"
#include "live/room_link.h"

using namespace veltra::svc::live;
using Clock = std::chrono::steady_clock;

namespace {

// A sink that keeps the bytes it is offered. With both pointers set it also removes another sink
// from inside the hub's fan-out; the pointers are borrowed and either may stay null.
struct Recorder : CommentSink {
  std::vector<std::string> got;
  CommentHub* hub = nullptr;
  CommentSink* remove_on_offer = nullptr;
  void offer(const Outgoing& c) override {
    got.push_back(c.dm->bytes);
    if (remove_on_offer && hub) hub->remove(remove_on_offer);
  }
};

Comment dm(std::string text, std::string user = "u") {
  Comment c;
  c.text = std::move(text);
  c.user = std::move(user);
  return c;
}

}  // namespace

// The text alone is the key, so a different user does not make a comment new. The minute runs from
// the comment that was taken: if the duplicate at 59 s renewed it, the one at 60 s would be
// refused too.
TEST(CommentHub, DropsARepeatedTextForAMinuteWhoeverWroteItThenTakesItAgain) {
  CommentHub hub;
  Recorder r;
  hub.add(&r);
  const auto t0 = Clock::now();
  EXPECT_EQ(hub.publish(dm("666", "a"), t0), Intake::Taken);
  EXPECT_EQ(hub.publish(dm("666", "b"), t0 + std::chrono::seconds(59)), Intake::Duplicate);
  EXPECT_EQ(hub.publish(dm("666", "c"), t0 + std::chrono::seconds(60)), Intake::Taken);
  // Duplicates never reach a sink; they only raise the counter.
  EXPECT_EQ(r.got.size(), 2u);
  EXPECT_EQ(hub.counters().duplicate, 1u);
}

TEST(CommentHub, KeepsAtMost2000TextsSoTheOldestIsForgotten) {
  CommentHub hub;
  const auto t0 = Clock::now();
  // Spread over time so that the flood limit stays out of the way.
  for (int i = 0; i <= 2000; ++i)
    ASSERT_EQ(hub.publish(dm("t" + std::to_string(i)), t0 + std::chrono::milliseconds(i)), Intake::Taken);
  // The loop publishes 2001 texts, so the last one pushes t0 out. Barely two seconds have passed,
  // so t0 is accepted because of the table's size and not because its minute is over.
  EXPECT_EQ(hub.publish(dm("t0"), t0 + std::chrono::milliseconds(2001)), Intake::Taken);
  EXPECT_EQ(hub.publish(dm("t2000"), t0 + std::chrono::milliseconds(2002)), Intake::Duplicate);
}

TEST(CommentHub, BoundsEveryCommentAndCleansItsFields) {
  CommentHub hub;
  Recorder r;
  hub.add(&r);
  const auto t0 = Clock::now();
  std::string long_text;
  for (int i = 0; i < 201; ++i) long_text += "字";
  // An overlong comment is refused whole, not shortened, and its length is 201 characters although
  // it has 603 bytes.
  EXPECT_EQ(hub.publish(dm(long_text), t0), Intake::TooLong);
  EXPECT_EQ(hub.publish(dm(" \t\n "), t0), Intake::Empty);
  EXPECT_EQ(hub.publish(dm("a\x01\xff\xc0z"), t0), Intake::Taken);
  // Of the three comments only the last is offered. This must be an ASSERT, since the next line
  // reads got[0].
  ASSERT_EQ(r.got.size(), 1u);
  // The control character disappears, while the two invalid bytes become one replacement character
  // each.
  EXPECT_EQ(r.got[0], "{\"type\":\"dm\",\"user\":\"u\",\"text\":\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"}");
}

TEST(CommentHub, AFloodIsCountedAndDroppedPastTheRateAndRecovers) {
  CommentHub hub;
  const auto t0 = Clock::now();
  int taken = 0, flood = 0;
  // All comments carry the same time, so the rate limit cannot recover during the loop, and every
  // text is different, so none is refused as a duplicate.
  for (int i = 0; i < 10000; ++i) {
    auto r = hub.publish(dm("f" + std::to_string(i)), t0);
    taken += r == Intake::Taken;
    flood += r == Intake::Flood;
  }
  EXPECT_EQ(taken, int(kCommentsPerSecond));
  EXPECT_EQ(flood, 10000 - int(kCommentsPerSecond));
  // One second later there is room again, so the flood leaves no lasting block.
  EXPECT_EQ(hub.publish(dm("after"), t0 + std::chrono::seconds(1)), Intake::Taken);
}

TEST(CommentHub, ASinkRemovedDuringFanOutIsNotOfferedAfterwards) {
  CommentHub hub;
  Recorder a, b;
  a.hub = &hub;
  a.remove_on_offer = &b;
  hub.add(&a);
  hub.add(&b);
  // a was added first and removes b while this comment is being fanned out, so b must not receive
  // even this one. An iteration over a copied list of sinks would still offer it to b.
  hub.publish(dm("one"));
  // a asks for the removal of b again, which is gone by now; the repeat must change nothing, and
  // one sink remains.
  hub.publish(dm("two"));
  EXPECT_EQ(a.got.size(), 2u);
  EXPECT_TRUE(b.got.empty());
  EXPECT_EQ(hub.sinks(), 1u);
}

TEST(RoomLink, FindsTheLinkOrTheRoomInAShareText) {
  const PlatformHosts h{"live.douyin.com", "v.douyin.com", "www.douyin.com"};
  struct Case {
    std::string text, room, url;
  } cases[] = {
      {"7- 长按复制 https://v.douyin.com/iRNBho6u/ 复制此链接", "", "https://v.douyin.com/iRNBho6u/"},
      {"看 https://v.douyin.com/abc/，打开抖音", "", "https://v.douyin.com/abc/"},
      {"看 https://v.douyin.com/abc/。", "", "https://v.douyin.com/abc/"},
      {"(https://v.douyin.com/abc).", "", "https://v.douyin.com/abc"},
      {"https://live.douyin.com/123456789 x", "", "https://live.douyin.com/123456789"},
      {"房间 123456789012 来", "123456789012", ""},
      {"12345678 too short", "", ""},
      {"https://v.example.com/abc", "", ""},
  };
  for (const auto& c : cases) {
    auto s = share_start(c.text, h);
    // Both fields empty marks a text in which nothing may be found, such as a link to another host
    // or a bare number of only eight digits.
    if (c.room.empty() && c.url.empty()) {
      EXPECT_FALSE(s) << c.text;
      continue;
    }
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->room, c.room) << c.text;
    EXPECT_EQ(s->url, c.url) << c.text;
  }
}

TEST(RoomLink, ReadsTheRoomFromAnAddressOrAPage) {
  const PlatformHosts h{"live.douyin.com", "v.douyin.com", "www.douyin.com"};
  // value_or turns a missing room into "", so a failed lookup shows up as a mismatch and no empty
  // optional is dereferenced.
  EXPECT_EQ(room_in_url("https://live.douyin.com/80017709309?x=1", h).value_or(""), "80017709309");
  EXPECT_EQ(room_in_url("https://webcast.amemv.com/douyin/webcast/reflow/7399887766554433221", h).value_or(""),
            "7399887766554433221");
  // The digits are bounded on both sides: 4 are too few and 26 too many.
  EXPECT_FALSE(room_in_url("https://live.douyin.com/1234", h));
  EXPECT_FALSE(room_in_url("https://live.douyin.com/" + std::string(26, '1'), h));
  EXPECT_EQ(room_in_page(R"(x "roomId" : "7123456789" y)", h).value_or(""), "7123456789");
  // The key matches in any case, with or without the underscore and quotes, and with ":" or "=".
  // Eight digits are enough here, though a bare number of that length is refused in a share text.
  EXPECT_EQ(room_in_page(R"(a ROOM_ID="55555555" b)", h).value_or(""), "55555555");
  EXPECT_EQ(room_in_page("room_id:66666666", h).value_or(""), "66666666");
  EXPECT_EQ(room_in_page("see live.douyin.com/77777777 now", h).value_or(""), "77777777");
  EXPECT_FALSE(room_in_page(R"("roomId":"12")", h));
  EXPECT_FALSE(room_in_page("nothing here", h));
}
