// The model relay's address checks: which addresses count as public, and which URLs it takes.
#include <gtest/gtest.h>

#include "outbound.h"

using namespace veltra::svc;
namespace asio = boost::asio;

// Gives the relay's checks literal addresses and URLs, so no name has to be resolved.
// is_public_address classifies an address, reach_allows applies the chosen Reach to it, and
// parse_target splits a URL or refuses it with a message.
TEST(PublicAddress, OnlyAddressesOnTheInternetPass) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"100.63.255.255", true},
      {"100.128.0.0", true},
      {"172.15.255.255", true},
      {"172.32.0.0", true},
      {"2606:4700::1111", true},
      {"2001:4860::8888", true},
      {"64:ff9b::808:808", true},
      {"2002:808:808::1", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"10.0.0.1", false},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"100.64.0.1", false},
      {"169.254.169.254", false},
      {"172.16.0.5", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"192.0.2.1", false},
      {"198.18.0.1", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"240.0.0.1", false},
      {"::", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::127.0.0.1", false},
      {"64:ff9b::a00:1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"2001::1", false},
      {"2002:a00:1::1", false},
      {"2002:7f00:1::1", false},
      {"100::1", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_public_address(asio::ip::make_address(text)), want) << text;
}

TEST(PublicAddress, LoopbackAndTheTestSwitch) {
  EXPECT_TRUE(is_loopback_address(asio::ip::make_address("127.0.0.2")));
  EXPECT_TRUE(is_loopback_address(asio::ip::make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(is_loopback_address(asio::ip::make_address("10.0.0.1")));
  // the switch opens loopback only, never a private network
  EXPECT_TRUE(reach_allows(Reach::PublicOrLoopback, asio::ip::make_address("::1")));
  EXPECT_FALSE(reach_allows(Reach::PublicOrLoopback, asio::ip::make_address("192.168.0.1")));
  EXPECT_FALSE(reach_allows(Reach::Public, asio::ip::make_address("127.0.0.1")));
  // Loopback is not a wider setting than Public: it shuts public addresses out.
  EXPECT_FALSE(reach_allows(Reach::Loopback, asio::ip::make_address("8.8.8.8")));
}

TEST(Target, HttpAndHttpsWithAHostOnly) {
  auto ok = parse_target("https://api.example.com/v1/chat/completions");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(ok->scheme, "https");
  EXPECT_EQ(ok->host, "api.example.com");
  // The URL names no port, so this is the default for https.
  EXPECT_EQ(ok->port, 443);
  auto v6 = parse_target("http://[2606:4700::1111]:8080/v1");
  ASSERT_TRUE(v6) << v6.message();
  // The brackets are URL syntax only; make_address takes the address without them.
  EXPECT_EQ(v6->host, "2606:4700::1111");
  EXPECT_EQ(v6->port, 8080);
  // The messages are compared whole. example.com has no scheme at all, so it gets the format
  // message and not the one for a wrong scheme. The CR LF row matters because a line break copied
  // into an HTTP request would start a new header line.
  const std::pair<const char*, const char*> refused[] = {
      {"", "还没填服务地址"},
      {"file:///etc/passwd", "服务地址只能是 http:// 或 https:// 开头"},
      {"ftp://example.com/", "服务地址只能是 http:// 或 https:// 开头"},
      {"http://user:pw@example.com/", "服务地址里不能带用户名或密码"},
      {"http://example.com/a b", "服务地址里不能有空格或控制字符"},
      {"http://example.com/\r\nX: 1", "服务地址里不能有空格或控制字符"},
      {"example.com", "服务地址格式不对：需要 http:// 或 https:// 开头的完整地址"},
      {"http://[fe80::1%25eth0]/", "服务地址格式不对"},
  };
  for (const auto& [url, err] : refused) {
    auto r = parse_target(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.message(), err) << url;
  }
}
