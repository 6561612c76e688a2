// The router's access rules, the store helper and the body checks, through Service::dispatch
// with a real store and a test-only sessions table; the per-route body limit over a real socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "core/http_session.h"
#include "core/listener.h"
#include "core/service.h"

using namespace veltra::svc;
using veltra::ArgSpec;
using veltra::ArgType;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Sessions as the accounts store will keep them: a table of live tokens.
class TestSessions : public Sessions {
 public:
  // An unknown token gives nullopt, which the router answers with 401. The token is bound as a
  // parameter, so its text never becomes part of the SQL.
  std::optional<User> find(Db& db, std::string_view token) override {
    Stmt s(db.handle(), "SELECT user_id, name FROM test_sessions WHERE token = ?");
    s.bind(1, token);
    if (!s.step()) return std::nullopt;
    ++lookups;
    User u;
    u.id = s.int64(0);
    u.name = s.text(1);
    return u;
  }
  int lookups = 0;
};

// A result with no default constructor, as store rows may be.
struct Row {
  explicit Row(std::string t) : title(std::move(t)) {}
  std::string title;
};

// title is required; the false makes pinned optional, though it must be a boolean when sent. The
// route's body member refers to this table, and
// BodiesAreCheckedAgainstTheRoutesFieldsBeforeTheHandler shows that a field not listed here is let
// through.
const ArgSpec kNoteFields[] = {{"title", ArgType::String}, {"pinned", ArgType::Boolean, false}};

// Every test gets its own directory, database and service. No thread runs the context in the
// background: work on ioc_ moves only while call() or post_over_socket() runs it.
class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veltra-router-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed can leave a directory behind, and a reused process id would give the same
    // name; old tables would make the CREATE TABLE below fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = Db::open(dir_ / "service.db", service_migrations());
    // After a fatal failure here gtest skips the test body but still runs TearDown, where
    // resetting an empty svc_ does nothing. The extra tables are made before the database is moved
    // into the service.
    ASSERT_TRUE(db) << db.message();
    (*db)->exec(
        "CREATE TABLE test_sessions (token TEXT PRIMARY KEY, user_id INTEGER, name TEXT);"
        "INSERT INTO test_sessions VALUES ('live-token', 7, '小王');"
        "CREATE TABLE notes (user_id INTEGER, title TEXT);");
    Options o;
    o.data_dir = dir_;
    o.web_dir = dir_;
    svc_ = std::make_unique<Service>(ioc_, o, std::move(*db), std::chrono::seconds(15));
    // Nothing is bound in these tests, so the port is set by hand to the one that call() puts into
    // the Host header.
    svc_->port = 8788;
    auto sessions = std::make_unique<TestSessions>();
    // The plain pointer is taken before ownership goes to the service. It is valid only as long as
    // the service keeps this sessions object.
    sessions_ = sessions.get();
    svc_->sessions = std::move(sessions);

    svc_->add_route({.method = http::verb::get, .path = "/api/me", .handler = me, .access = Access::User});
    svc_->add_route({.method = http::verb::post,
                     .path = "/api/notes",
                     .handler = add_note,
                     .access = Access::User,
                     .body = kNoteFields,
                     .max_body = 256 * 1024});
    svc_->add_route(
        {.method = http::verb::get, .path = "/api/local", .handler = me_or_nobody, .access = Access::Loopback});
    // No access is named, so the route is open: a token sent along is not resolved and the handler
    // sees no user.
    svc_->add_route({.method = http::verb::get, .path = "/api/open", .handler = me_or_nobody});
  }
  void TearDown() override {
    // The service owns the open database, so it goes before the directory that holds the file.
    svc_.reset();
    fs::remove_all(dir_);
  }

  // ctx.user is read without a check because the route is registered with Access::User: the router
  // answers 401 itself when there is no session.
  static asio::awaitable<Reply> me(const Request&, Context& ctx, Service&) {
    co_return ok_reply({{"id", ctx.user->id}, {"name", ctx.user->name}});
  }
  // Serves routes on which nobody is resolved, so an empty user is normal and becomes a JSON null.
  static asio::awaitable<Reply> me_or_nobody(const Request&, Context& ctx, Service&) {
    co_return ok_reply({{"user", ctx.user ? json(ctx.user->id) : json()}});
  }
  // Goes through the three kinds of work the store helper must carry: one without a result, one
  // whose result has no default constructor, and one that throws. The lambdas are named locals, so
  // they live in the coroutine's frame across each co_await.
  static asio::awaitable<Reply> add_note(const Request&, Context& ctx, Service& svc) {
    const auto uid = ctx.user->id;
    const auto title = ctx.body["title"].get<std::string>();
    auto insert = [uid, title](Db& db) {
      Stmt s(db.handle(), "INSERT INTO notes VALUES (?, ?)");
      s.bind(1, uid).bind(2, title);
      s.step();
    };
    co_await svc.store(insert);
    auto read = [uid](Db& db) {
      Stmt s(db.handle(), "SELECT title FROM notes WHERE user_id = ?");
      s.bind(1, uid);
      // The insert has been awaited, so a row must be there; throwing reports its absence, since
      // there is no empty Row to return. If the user has several notes, any of them may come back,
      // which is why the accepted cases all use the same title.
      if (!s.step()) throw std::runtime_error("no row");
      return Row(s.text(0));
    };
    Row row = co_await svc.store(read);
    auto fail = [](Db&) -> int { throw std::runtime_error("磁盘已满"); };
    std::string caught;
    try {
      // The exception has to come out of the co_await in this coroutine. Its text goes into the
      // reply, where the test compares it.
      co_await svc.store(fail);
    } catch (const std::exception& e) {
      caught = e.what();
    }
    co_return ok_reply({{"title", row.title}, {"caught", caught}});
  }

  // Dispatches one request on the network thread and returns the reply.
  Reply call(http::verb method, std::string target, std::string body = "",
             std::vector<std::pair<std::string, std::string>> headers = {}, std::string peer = "127.0.0.1") {
    Request req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:8788");
    if (method == http::verb::post) req.set(http::field::content_type, "application/json");
    // set replaces an earlier value, so a caller's header wins over the defaults above; the
    // text/plain case depends on that.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Works out Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    std::optional<Reply> out;
    std::exception_ptr failed;
    bool done = false;
    // The completion handler writes to locals by reference, so this function must not return
    // before done is set. When the handler threw, the Reply passed here is only a default one and
    // is dropped; the exception is rethrown below, in the test's own thread.
    asio::co_spawn(ioc_, svc_->dispatch(req, asio::ip::make_address(peer)), [&](std::exception_ptr e, Reply r) {
      failed = e;
      if (!e) out = std::move(r);
      done = true;
    });
    // The hub's ticker keeps the context busy: run until this request is answered.
    ioc_.restart();
    while (!done) ioc_.run_one();
    if (failed) std::rethrow_exception(failed);
    return std::move(*out);
  }
  static json body_of(const Reply& r) { return json::parse(r.res.body()); }

  asio::io_context ioc_;
  fs::path dir_;
  std::unique_ptr<Service> svc_;
  TestSessions* sessions_ = nullptr;
};

TEST_F(Router, UserRoutesNeedALiveSessionAndGetItsUser) {
  const json expired = {{"ok", false}, {"err", "登录已过期，请重新登录"}};
  struct Case {
    const char* authorization;  // nullptr: no header
    int status;
  } cases[] = {
      {nullptr, 401},
      {"", 401},
      {"Bearer", 401},
      {"Bearer ", 401},
      {"Basic live-token", 401},
      {"Bearer void-token", 401},
      {"Bearer live-token extra", 401},
      {"Bearer live-token", 200},
      {"bearer   live-token ", 200},
  };
  // The scheme may be written in any case and spaces around the token are ignored, but a second
  // word after the token is refused.
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    // Keeps a missing header and an empty one apart; both must give 401.
    if (c.authorization) h.emplace_back("Authorization", c.authorization);
    auto r = call(http::verb::get, "/api/me", "", h);
    EXPECT_EQ(static_cast<int>(r.res.result()), c.status) << (c.authorization ? c.authorization : "(none)");
    if (c.status == 401) {
      // Every refusal has the same body, so the reply does not tell whether the header was
      // malformed or the token unknown.
      EXPECT_EQ(body_of(r), expired);
      EXPECT_EQ(r.res[http::field::www_authenticate], "Bearer");
    } else {
      EXPECT_EQ(body_of(r), (json{{"ok", true}, {"id", 7}, {"name", "小王"}}));
    }
  }
  // Under the sub-path too, and a long token is refused without a lookup.
  EXPECT_EQ(call(http::verb::get, "/teleprompter/api/me", "", {{"Authorization", "Bearer live-token"}}).res.result(),
            http::status::ok);
  const int before = sessions_->lookups;
  auto r = call(http::verb::get, "/api/me", "", {{"Authorization", "Bearer " + std::string(600, 'a')}});
  EXPECT_EQ(r.res.result(), http::status::unauthorized);
  EXPECT_EQ(sessions_->lookups, before);
}

TEST_F(Router, WithoutASessionsStoreEveryUserRouteIs401) {
  // This destroys the object that sessions_ points to, so the pointer must not be used in the rest
  // of this test.
  svc_->sessions.reset();
  auto r = call(http::verb::get, "/api/me", "", {{"Authorization", "Bearer live-token"}});
  EXPECT_EQ(r.res.result(), http::status::unauthorized);
  EXPECT_EQ(body_of(r)["err"], "登录已过期，请重新登录");
}

// The peer address is an argument of dispatch, so another machine can be played without a socket.
// Both the IPv4 and the IPv6 loopback addresses count as local.
TEST_F(Router, LoopbackRoutesRefuseOtherMachinesAndOpenRoutesResolveNoOne) {
  EXPECT_EQ(call(http::verb::get, "/api/local").res.result(), http::status::ok);
  EXPECT_EQ(call(http::verb::get, "/api/local", "", {}, "::1").res.result(), http::status::ok);
  auto far = call(http::verb::get, "/api/local", "", {}, "192.168.1.20");
  EXPECT_EQ(far.res.result(), http::status::forbidden);
  EXPECT_EQ(body_of(far)["err"], "这个接口只允许本机访问");
  auto open = call(http::verb::get, "/api/open", "", {{"Authorization", "Bearer live-token"}});
  EXPECT_EQ(body_of(open), (json{{"ok", true}, {"user", nullptr}}));
}

// A null counts as a missing field, and a wrong type is named in the message. An accepted body
// runs add_note to its end, so its reply also proves the three store calls.
TEST_F(Router, BodiesAreCheckedAgainstTheRoutesFieldsBeforeTheHandler) {
  const std::pair<std::string, std::string> auth{"Authorization", "Bearer live-token"};
  struct Case {
    const char* body;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {R"({"title":"开场白"})", nullptr},
      {R"({"title":"开场白","pinned":true,"extra":1})", nullptr},
      {R"({})", "缺少字段 title"},
      {R"({"title":null})", "缺少字段 title"},
      {R"({"title":5})", "字段 title 应为文本"},
      {R"({"title":"x","pinned":"yes"})", "字段 pinned 应为布尔值"},
      {R"(["title"])", "请求体必须是 JSON 对象"},
      {R"({"title":)", "请求体不是有效的 JSON"},
  };
  for (const auto& c : cases) {
    auto r = call(http::verb::post, "/api/notes", c.body, {auth});
    if (c.err) {
      EXPECT_EQ(r.res.result(), http::status::bad_request) << c.body;
      EXPECT_EQ(body_of(r)["err"], c.err) << c.body;
    } else {
      EXPECT_EQ(body_of(r), (json{{"ok", true}, {"title", "开场白"}, {"caught", "磁盘已满"}})) << c.body;
    }
  }
  // The session comes before the body: a stranger learns nothing about the fields.
  EXPECT_EQ(call(http::verb::post, "/api/notes", "{}").res.result(), http::status::unauthorized);
  // JSON only, as for every state change.
  auto text = call(http::verb::post, "/api/notes", R"({"title":"x"})", {auth, {"Content-Type", "text/plain"}});
  EXPECT_EQ(text.res.result(), http::status::unsupported_media_type);
}

// The preflight request carries no token and is answered all the same, although posting to this
// route needs a session. The list is compared as a whole, so allowing one more header has to be
// changed here as well.
TEST_F(Router, CorsNamesOnlyTheHeadersPagesSend) {
  auto r = call(http::verb::options, "/api/notes", "", {{"Origin", "veltra://app"}});
  EXPECT_EQ(r.res[http::field::access_control_allow_headers], "Content-Type, Authorization, X-TP-Local-Key");
  EXPECT_EQ(r.res[http::field::access_control_allow_origin], "veltra://app");
}

// A raw HTTP exchange with a session served on a real socket through the service's listener;
// returns the status line's code.
int post_over_socket(Service& svc, asio::io_context& ioc, const std::string& target, std::size_t body_bytes) {
  // The server side runs on ioc in the calling thread, and the client blocks in a thread of its
  // own with its own context; with both in one thread, each would wait for the other. done is set
  // when the session has ended, which stops the loop below.
  bool done = false;
  Listener listener(
      ioc, svc.conns,
      [&](asio::ip::tcp::socket s, Connections::Slot slot) -> asio::awaitable<void> {
        co_await run_http_session(std::move(s), std::move(slot), svc);
        done = true;
      },
      "test");
  // Port 0 lets the system choose a free port, so it has to be read back after the bind and before
  // the client connects.
  EXPECT_TRUE(listener.bind(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = listener.port();
  listener.start();
  std::string reply;
  std::thread client([&] {
    asio::io_context cio;
    asio::ip::tcp::socket c(cio);
    c.connect({asio::ip::make_address("127.0.0.1"), port});
    // The JSON around the text adds 12 bytes: 150 000 becomes 150 012, within the route's 262 144,
    // and 300 000 becomes 300 012, which is past it.
    std::string body = R"({"title":")" + std::string(body_bytes, 'a') + R"("})";
    std::string head = "POST " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Authorization: Bearer live-token\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    boost::system::error_code ec;
    // The server may refuse an oversized body and close before all of it is sent. The error code
    // keeps that from throwing, which would end the process from inside this thread, and the reply
    // is still read.
    asio::write(c, asio::buffer(head + body), ec);
    char buf[4096];
    for (;;) {
      auto n = c.read_some(asio::buffer(buf), ec);
      reply.append(buf, n);
      // Connection: close makes the end of the stream the end of the reply, so reading until an
      // error collects all of it.
      if (ec) break;
    }
  });
  ioc.restart();
  while (!done) ioc.run_one();
  // reply is written by the client thread, so it may be read only after the join.
  client.join();
  listener.close();
  ioc.restart();
  ioc.poll();  // the end of the accept loop
  // In "HTTP/1.1 200 OK" the code is the three characters from position 9; a reply too short to
  // hold one gives 0, which matches no expected status.
  return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

TEST(Listener, TakesTheFirstFreePortOfItsRangeAndSaysWhichRangeWasFull) {
  asio::io_context ioc;
  Limits limits;
  Connections guard(limits);
  // start() is never called on these listeners, so this handler only fills the parameter: the test
  // is about bind alone.
  auto none = [](asio::ip::tcp::socket, Connections::Slot) -> asio::awaitable<void> { co_return; };
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // Other tests bind ports meanwhile: only the ports held here are known to be taken.
  Listener a(ioc, guard, none, "a"), b(ioc, guard, none, "b"), c(ioc, guard, none, "c");
  ASSERT_TRUE(a.bind(loopback, 0));
  const std::uint16_t p = a.port();
  // Keeps p + 50 within the 16 bits of a port number; above 65 000 the sum could pass 65 535.
  if (p > 65000) GTEST_SKIP() << "no room for a range above port " << p;
  // The range starts at the port a already holds, so b has to move on to a later one; which one
  // depends on what else is in use.
  ASSERT_TRUE(b.bind(loopback, p, p + 50));
  EXPECT_GT(b.port(), p);
  EXPECT_LE(b.port(), p + 50);
  // One port only: that port or an error.
  auto one = c.bind(loopback, p);
  ASSERT_FALSE(one);
  EXPECT_NE(one.message().find("无法监听 127.0.0.1:" + std::to_string(p) + "："), std::string::npos) << one.message();
  // Only when b got the very next port are both ports of the range p to p + 1 known to be held;
  // otherwise p + 1 might be free again by now and the bind could succeed.
  if (b.port() == p + 1) {
    auto full = c.bind(loopback, p, p + 1);
    ASSERT_FALSE(full);
    EXPECT_NE(full.message().find("无法监听 127.0.0.1:" + std::to_string(p) + "-" + std::to_string(p + 1) + "："),
              std::string::npos)
        << full.message();
  }
}

TEST_F(Router, EachRouteHasItsOwnBodyLimit) {
  // The limit is looked up by method and path, with the sub-path and the query left out of
  // account; a path without a route gets the default.
  EXPECT_EQ(svc_->body_limit(http::verb::post, "/api/notes"), 256u * 1024);
  EXPECT_EQ(svc_->body_limit(http::verb::post, "/teleprompter/api/notes?x=1"), 256u * 1024);
  EXPECT_EQ(svc_->body_limit(http::verb::post, "/api/unknown"), kMaxBodyBytes);
  // A script of 50 000 Chinese characters is about 150 KB: past the default, within this route's.
  EXPECT_EQ(post_over_socket(*svc_, ioc_, "/api/notes", 150'000), 200);
  EXPECT_EQ(post_over_socket(*svc_, ioc_, "/api/notes", 300'000), 413);
  // No such route exists, so the default limit applies, and the size is refused with 413 before
  // the missing route could matter.
  EXPECT_EQ(post_over_socket(*svc_, ioc_, "/api/open-post", 100'000), 413);
}

}  // namespace

// Lists written straight to text must read back as what json_reply would have sent.
TEST(JsonText, StringsAreWrittenAsTheJsonLibraryWritesThem) {
  // The first five must come out byte for byte as the library writes them; the NUL is added as a
  // separate string because a literal would end there. The last four are invalid UTF-8.
  const std::string cases[] = {
      "",
      "普通标题 plain",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f end") + std::string(1, '\0') + "nul",
      "emoji 👍🏽 and 𠀀",
      "bad \xff byte",
      "cut \xe4\xbd",  // a sequence cut short
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
  };
  for (const auto& s : cases) {
    std::string ours;
    append_json_string(ours, s);
    // The replace handler matters: by default dump throws on invalid UTF-8. The other arguments
    // ask for compact output with non-ASCII text left unescaped.
    const std::string theirs = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    // Invalid UTF-8 may be replaced in other groupings; what is read back stays valid text.
    if (theirs.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(ours, theirs);
    } else {
      // parse throws on invalid UTF-8, so reading the text back proves it valid, and the
      // replacement character shows that the bad bytes were marked and not silently dropped.
      EXPECT_NE(json::parse(ours).get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << ours;
    }
  }
}
