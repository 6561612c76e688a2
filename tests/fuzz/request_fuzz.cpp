// libFuzzer harness over the service's request path: each input is the bytes one client sends
// on one connection (any number of requests), fed through a real loopback socket into the
// real HTTP session, its parser and limits, the router and every route, with a real store.
// A crash, a sanitizer report, an exception out of the network loop or a session that does not
// end once the client has sent everything is a finding.
#include <unistd.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/http_session.h"
#include "core/service.h"
#include "live/live.h"

using namespace veltra::svc;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

namespace {

struct World {
  asio::io_context ioc{1};
  std::unique_ptr<Service> svc;
  tcp::acceptor acceptor{ioc};

  World() {
    auto dir = fs::temp_directory_path() / ("veltra-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string data = dir.string();
    const char* argv[] = {"fuzz", "--data-dir", data.c_str(), "--web-dir", VELTRA_FUZZ_WEB_DIR};
    auto opts = parse_options(5, argv, VELTRA_FUZZ_WEB_DIR);
    if (!opts) std::abort();
    auto db = open_service_store(dir);
    if (!db) std::abort();
    svc = std::make_unique<Service>(ioc, *opts, std::move(*db), std::chrono::milliseconds(15000));
    add_core_routes(*svc);
    add_relay_routes(*svc);
    add_live_routes(*svc);
    if (!svc->live->local_key.load()) std::abort();
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    svc->port = acceptor.local_endpoint().port();
  }
};

World& world() {
  static World* w = new World();  // never destroyed: sessions of the last input may still hold it
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  tcp::socket client(w.ioc);
  // Tens of thousands of connections a run can use up the ephemeral ports for a moment: wait for
  // one rather than report the harness's own refusal as a finding.
  boost::system::error_code cec;
  for (int tries = 0; tries < 200; ++tries) {
    if (client.is_open()) client.close(cec);
    client.connect(w.acceptor.local_endpoint(), cec);
    if (!cec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (cec) return 0;
  // Closed with a reset when done, so no port stays in TIME_WAIT on this side.
  client.set_option(asio::socket_base::linger(true, 0), cec);
  tcp::socket server = w.acceptor.accept();
  // The guard a listener applies; a full service is not a finding.
  auto slot = w.svc->conns.open(server.remote_endpoint().address());
  if (!slot) return 0;

  bool session_done = false, client_done = false;
  asio::co_spawn(w.ioc, run_http_session(std::move(server), std::move(*slot), *w.svc), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);  // an exception out of a session is a finding
    session_done = true;
  });
  // The client sends everything, then reads whatever comes back until the service closes.
  auto input = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  auto sink = std::make_shared<std::array<char, 65536>>();
  asio::async_write(client, asio::buffer(*input), [&, input](boost::system::error_code ec, std::size_t) {
    if (!ec) client.shutdown(tcp::socket::shutdown_send, ec);
  });
  std::function<void()> read_more = [&] {
    client.async_read_some(asio::buffer(*sink), [&, sink](boost::system::error_code ec, std::size_t) {
      if (ec) client_done = true;
      else read_more();
    });
  };
  read_more();

  // Far above any timeout of the session itself (a refusal drains for 1 s, a reply may take 5 s to
  // write), so that a loaded machine is not taken for a session that never ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(session_done && client_done)) {
    w.ioc.run_one_for(std::chrono::milliseconds(100));
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the session did not end after its client sent everything\n");
      std::abort();
    }
  }
  // Event streams end on their own once they see the client gone.
  while (w.ioc.poll_one()) {
  }
  return 0;
}
