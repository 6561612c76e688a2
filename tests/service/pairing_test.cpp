// The pairing key file and the per-address rate limit the relay's posts use: made private,
// damaged files replaced, a renewal seen by the running service, bursts allowed and floods refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/checks.h"
#include "core/guard.h"
#include "relay/pairing.h"

using namespace veltra::svc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("veltra-pair-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string read(const fs::path& f) {
  std::ifstream in(f);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

TEST(PairingKey, MadeOnceReadableByTheOwnerOnlyAndKept) {
  TempDir d;
  auto file = d.path / kPairingKeyFile;
  PairingKey a(file);
  ASSERT_TRUE(a.load());
  EXPECT_EQ(a.value().size(), 43u);
  EXPECT_EQ(read(file), a.value());
  auto perms = fs::status(file).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // A second start keeps the key (paired phones keep working) and makes a widened copy private.
  fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
  PairingKey b(file);
  ASSERT_TRUE(b.load());
  EXPECT_EQ(b.value(), a.value());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_all, fs::perms::none);

  EXPECT_TRUE(b.matches(a.value()));
  for (std::string wrong : {std::string(), a.value().substr(1), a.value() + "x", std::string(43, 'A')})
    EXPECT_FALSE(b.matches(wrong)) << wrong;
}

TEST(PairingKey, DamagedFileReplacedAndRenewalNoticed) {
  TempDir d;
  auto file = d.path / kPairingKeyFile;
  { std::ofstream(file) << "not a key\n"; }
  PairingKey k(file);
  ASSERT_TRUE(k.load());
  EXPECT_EQ(k.value().size(), 43u);
  EXPECT_EQ(read(file), k.value());

  auto before = k.value();
  auto renewed = renew_pairing_key(file);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, before);
  EXPECT_TRUE(k.take(look_pairing_key(file, k.value())));
  EXPECT_TRUE(k.matches(*renewed));
  EXPECT_FALSE(k.matches(before));
  EXPECT_FALSE(k.take(look_pairing_key(file, k.value()))) << "the same key again is no change";

  // Deleted or damaged while running: the key in effect is written back, and stays.
  for (bool damage : {false, true}) {
    if (damage) std::ofstream(file) << "x\n";
    else fs::remove(file);
    EXPECT_FALSE(k.take(look_pairing_key(file, k.value())));
    EXPECT_EQ(read(file), *renewed);
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
}

TEST(RateLimit, BurstsPassFloodsAreRefusedPerAddressAndCostsCount) {
  RateLimit posts(100, 50);
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto a = boost::asio::ip::make_address("10.0.0.2"), b = boost::asio::ip::make_address("10.0.0.3");
  int passed = 0;
  for (int i = 0; i < 150; ++i) passed += posts.take(a, t0);
  EXPECT_EQ(passed, 100);
  EXPECT_TRUE(posts.take(b, t0)) << "another address has its own bucket";
  EXPECT_FALSE(posts.take(a, t0 + 10ms));
  EXPECT_TRUE(posts.take(a, t0 + 40ms)) << "refilled at 50 a second";

  // Bytes: four 1 MiB posts at once, then about two a second; a refused take takes nothing.
  RateLimit bytes(4 << 20, 2 << 20);
  int big = 0;
  for (int i = 0; i < 8; ++i) big += bytes.take(a, t0, 1 << 20);
  EXPECT_EQ(big, 4);
  EXPECT_TRUE(bytes.take(a, t0 + 10ms, 1000)) << "what is left still serves a small post";
  EXPECT_TRUE(bytes.take(a, t0 + 600ms, 1 << 20));
}

TEST(OriginPolicy, PublicHostIsTunnelTraffic) {
  OriginPolicy p(8788, {"127.0.0.1"}, "https://tp.example.com");
  for (auto h : {"tp.example.com", "TP.example.com", "tp.example.com:443"}) EXPECT_TRUE(p.is_public_host(h)) << h;
  for (auto h : {"127.0.0.1:8788", "localhost:8788", "", "example.com"}) EXPECT_FALSE(p.is_public_host(h)) << h;
  OriginPolicy none(8788, {"127.0.0.1"}, "");
  EXPECT_FALSE(none.is_public_host(""));
}
