// Request checks of the service: query decoding, channel names, JSON content type, the origin
// policy, and the event-stream framing of a message.
#include <gtest/gtest.h>

#include "core/checks.h"
#include "core/hub.h"

using namespace veltra::svc;

// A missing key gives nullopt, while a key with an empty value or with no "=" gives "". Escapes
// and "+" are decoded in one pass, so %2B stays a plus sign and does not turn into a space. The
// whole key must match: "xchan=1&chan=2#frag" gives "2", with the fragment cut off.
TEST(QueryParam, DecodesThePairAskedFor) {
  struct Case {
    const char* target;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"/rc/cmd?chan=teleprompter-default", "chan", "teleprompter-default"},
      {"/rc/events?role=remote&chan=a%20b", "chan", "a b"},
      {"/rc/events?chan=a+b", "chan", "a b"},
      {"/rc/events?chan=%E5%AE%B6%2B1", "chan", "家+1"},
      {"/rc/events?chan=", "chan", ""},
      {"/rc/events?chan", "chan", ""},
      {"/rc/events?xchan=1&chan=2#frag", "chan", "2"},
      {"/rc/events?role=main", "chan", std::nullopt},
      {"/rc/events", "chan", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.target, c.key), c.want) << c.target;
  EXPECT_EQ(target_path("/rc/cmd?chan=x"), "/rc/cmd");
}

// The limit applies to decoded characters, and each refusal names its own reason.
TEST(ChannelName, AcceptsTextUpTo128CharactersWithoutControls) {
  EXPECT_TRUE(check_channel("teleprompter-default"));
  EXPECT_TRUE(check_channel(std::string(128, 'a')));
  std::string han;
  // This character takes three bytes in UTF-8, so the accepted name is 384 bytes long; a limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 128; ++i) han += "频";  // characters, not bytes, are counted
  EXPECT_TRUE(check_channel(han));
  struct Bad {
    std::string name;
    // A fragment that the refusal's message must contain, so a name refused for the wrong reason
    // fails too. The name with a NUL is built with an explicit length, because a plain literal
    // would end at the NUL and leave the valid name "a".
    const char* why;
  } bad[] = {
      {"", "缺少"},
      {std::string(129, 'a'), "太长"},
      {han + "x", "太长"},
      {"a\nb", "控制字符"},
      {std::string("a\0b", 3), "控制字符"},
      {"a\x7f", "控制字符"},
      {"a\xc2\x85", "控制字符"},      // NEL, a C1 control
      {"a\xe2\x80\xa8", "控制字符"},  // line separator
      {"\xff\xfe", "UTF-8"},
      {"a\xe5\xae", "UTF-8"},           // cut sequence
      {"\xef\xbf\xbd", "UTF-8"},        // what the decoder leaves for broken bytes
      {"a\xe2\x80\x8b", "不可见"},      // zero-width space
      {"a\xe2\x80\xae", "不可见"},      // right-to-left override
      {"a\xe2\x81\xa6", "不可见"},      // left-to-right isolate
      {"a\xef\xbb\xbf", "不可见"},      // byte order mark
      {"a\xf3\xa0\x80\x81", "不可见"},  // a tag character
  };
  for (const auto& b : bad) {
    auto r = check_channel(b.name);
    ASSERT_FALSE(r) << b.name;
    EXPECT_NE(r.message().find(b.why), std::string::npos) << r.message();
  }
}

// The result is the deepest level reached, not the balance at the end: "[[[" gives 3 though
// nothing closes. Closing brackets with nothing open do not count below zero, so "]]]{" still
// gives 1. An escaped quote does not end a string, so the brackets after it stay uncounted.
TEST(JsonNesting, CountsBracketsOutsideStrings) {
  struct Case {
    std::string_view text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"({"a":"[[[{{"})", 1},
      {R"({"a":"\"[[["})", 1},
      {"]]]{", 1},
      {"[[[", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting(c.text), c.depth) << c.text;
}

// Case, surrounding spaces and parameters after ";" do not matter, but the media type is compared
// whole: "application/json5" merely begins like the right one and is refused.
TEST(JsonContentType, MediaTypeOnly) {
  for (auto ok : {"application/json", "application/json; charset=utf-8", "Application/JSON", " application/json ;x=1"})
    EXPECT_TRUE(is_json_content_type(ok)) << ok;
  for (auto no : {"", "text/plain", "application/json5", "application/x-www-form-urlencoded", "multipart/form-data"})
    EXPECT_FALSE(is_json_content_type(no)) << no;
}

TEST(OriginPolicy, OwnOriginsAndTheShellOnly) {
  OriginPolicy p(8788, {"127.0.0.1", "[::1]", "192.168.1.5"}, "https://tp.example.com/path");
  for (auto ok : {"veltra://app", "http://127.0.0.1:8788", "http://localhost:8788", "http://192.168.1.5:8788",
                  "http://[::1]:8788", "https://tp.example.com", "HTTP://LOCALHOST:8788"})
    EXPECT_TRUE(p.origin_allowed(ok)) << ok;
  for (auto no : {"null", "", "http://127.0.0.1:8789", "http://192.168.1.6:8788", "https://evil.example",
                  "veltra://other", "http://localhost", "https://tp.example.com.evil.example"})
    EXPECT_FALSE(p.origin_allowed(no)) << no;
}

TEST(OriginPolicy, HostMustNotBeAForeignName) {
  OriginPolicy p(8788, {"127.0.0.1"}, "https://tp.example.com");
  for (auto ok : {"", "127.0.0.1:8788", "localhost:8788", "LOCALHOST", "192.168.1.5:8788", "[::1]:8788", "10.0.0.2",
                  "tp.example.com", "tp.example.com:443"})
    EXPECT_TRUE(p.host_allowed(ok)) << ok;
  for (auto no :
       {"evil.example:8788", "localhost.evil.example", "127.0.0.1.nip.io:8788", "tp.example.com:8788", "[::1"})
    EXPECT_FALSE(p.host_allowed(no)) << no;
}

// An empty result means that no origin could be taken: another scheme, user information before the
// host, or an empty input. The host is lowercased and an explicit port is kept.
TEST(UrlOrigin, SchemeAndHostOnly) {
  EXPECT_EQ(url_origin("https://TP.example.com:8443/rc?x"), "https://tp.example.com:8443");
  EXPECT_EQ(url_origin("http://a.b"), "http://a.b");
  EXPECT_EQ(url_origin("ftp://a.b"), "");
  EXPECT_EQ(url_origin("https://user@evil/"), "");
  EXPECT_EQ(url_origin(""), "");
}

// CR LF, a lone CR and a lone LF each end one line, so the second message gives four data lines.
// An unprefixed line would not reach the client as data. An empty message still yields one data
// line and the blank line that ends the event.
TEST(SseFrame, EveryLineBecomesADataLine) {
  EXPECT_EQ(sse_frame(R"({"type":"toggle"})"), "data: {\"type\":\"toggle\"}\n\n");
  EXPECT_EQ(sse_frame("{\r\n\"a\": 1,\r\"b\": 2\n}"), "data: {\ndata: \"a\": 1,\ndata: \"b\": 2\ndata: }\n\n");
  EXPECT_EQ(sse_frame(""), "data: \n\n");
}
