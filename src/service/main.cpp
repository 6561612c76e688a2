// veltra-service: the local deployment of the account and relay service. Parses the command
// line, opens the store, binds (failing loudly), then runs one network thread until SIGINT or
// SIGTERM. Prints "veltra-service <version> listening on <addr>:<port>" once bound.
// Sub-commands (administrator tasks) run instead of the service: `install-asr-model SRC` installs a
// speech model (asr_install.h), `renew-pairing-key` gives the phones a new pairing key.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "asr/asr_install.h"
#include "core/http_session.h"
#include "core/listener.h"
#include "core/log.h"
#include "core/netinfo.h"
#include "core/service.h"
#include "identity.h"
#include "live/daemon_store.h"
#include "live/live.h"
#include "outbound.h"
#include "scripts/scripts_store.h"
#include "site/site_store.h"

using namespace veltra::svc;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

std::chrono::milliseconds heartbeat_from_env() {
  // Tests shorten the idle comment interval; the product uses 15 s.
  if (const char* v = std::getenv("VELTRA_SSE_HEARTBEAT_MS")) {
    long ms = std::strtol(v, nullptr, 10);
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(15);
}

// `veltra-service renew-pairing-key [--data-dir DIR]`: a new key for the phones; the running
// service drops every paired phone within a second. The key itself is never printed.
int renew_key_command(int argc, char** argv) {
  auto opts = parse_options(argc, argv, VELTRA_DEFAULT_WEB_DIR);
  if (!opts) {
    std::fprintf(stderr, "%s\n", opts.message().c_str());
    return 2;
  }
  auto key = renew_pairing_key(opts->data_dir / kPairingKeyFile);
  if (!key) {
    log_error(key.message());
    return 1;
  }
  std::cout << "已更换配对密钥：已配对的手机都已断开，请用手机重新扫描电脑上「手机遥控」里的二维码。" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Administrator tasks are sub-commands; everything else starts the service.
  if (argc > 1 && std::string_view(argv[1]) == "script")
    return scripts::script_command(argc - 1, argv + 1, std::cout, std::cerr);
  if (argc > 1 && std::string_view(argv[1]) == "renew-pairing-key") return renew_key_command(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "install-asr-model")
    return run_install_asr_model(argc - 2, argv + 2, VELTRA_DEFAULT_WEB_DIR, fs::path(VELTRA_DEFAULT_ASR_RUNTIME));
  if (argc > 1 && std::string_view(argv[1]) == "collector-tokens")
    return live::collector_tokens_command(argc - 1, argv + 1, std::cout, std::cerr);
  if (argc > 1 && std::string_view(argv[1]) == "feedback")
    return feedback_command(argc - 1, argv + 1, std::cout, std::cerr);
  // Signals are caught from the first moment: a stop asked for while the store opens is carried
  // out once it is open, never by the default action killing the process mid-write.
  asio::io_context ioc(1);
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  bool stop_asked = false;
  std::function<void()> on_stop;
  signals.async_wait([&](boost::system::error_code ec, int sig) {
    if (ec) return;
    log_info(std::string("收到 ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + "，正在停止");
    stop_asked = true;
    if (on_stop) on_stop();
    ioc.stop();
  });
  const auto stopped_early = [&] {
    ioc.poll();
    if (stop_asked) log_info("已停止");
    return stop_asked;
  };

  auto opts = parse_options(argc, argv, VELTRA_DEFAULT_WEB_DIR);
  if (!opts) {
    std::fprintf(stderr, "%s\n", opts.message().c_str());
    return 2;
  }
  // The OCR engine the build copied from the locked npm packages (docs/service.md).
  if (opts->ocr_dir.empty()) opts->ocr_dir = VELTRA_DEFAULT_OCR_DIR;
  std::error_code fec;
  fs::create_directories(opts->data_dir, fec);
  if (fec) {
    log_error("无法创建数据目录 " + opts->data_dir.string() + "：" + fec.message());
    return 1;
  }
  auto db = open_service_store(opts->data_dir);
  if (!db) {
    log_error(db.message());
    return 1;
  }
  if (stopped_early()) return 0;

  Service svc(ioc, *opts, std::move(*db), heartbeat_from_env());
  if (auto k = svc.pairing.load(); !k) {
    log_error(k.message());
    return 1;
  }
  add_core_routes(svc);
  add_relay_routes(svc);
  add_account_routes(svc);
  add_script_routes(svc);
  add_ai_routes(svc);
  add_site_routes(svc);
  add_writing_routes(svc);
  add_copilot_routes(svc, add_banned_routes(svc));
  add_live_routes(svc);
  add_kb_routes(svc);
  live::add_daemon_routes(svc);
  add_collector_routes(svc);
  if (auto k = svc.live->local_key.load(); !k) {
    log_error(k.message());
    return 1;
  }

  const bool lan = svc.settings().lan_access;
  std::string host = opts->host.value_or(lan ? "0.0.0.0" : "127.0.0.1");
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) {
    log_error("监听地址无效：" + host);
    return 2;
  }
  Listener listener(
      ioc, svc.conns,
      [&svc](tcp::socket socket, Connections::Slot slot) {
        return run_http_session(std::move(socket), std::move(slot), svc);
      },
      "网页服务");
  if (auto bound = listener.bind(addr, opts->port); !bound) {
    log_error(bound.message());
    return 1;
  }
  svc.port = listener.port();
  svc.lan_listening = !is_loopback(addr);
  if (svc.lan_listening && !addr.is_unspecified())
    svc.bound_host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();

  std::string shown = addr.is_v6() ? "[" + host + "]" : host;
  std::cout << "veltra-service " << veltra::kVersion << " listening on " << shown << ":" << svc.port << std::endl;
  std::cout << "  本机: http://127.0.0.1:" << svc.port << "/console.html" << std::endl;
  if (svc.lan_listening && addr.is_unspecified())
    for (const auto& a : local_addresses())
      std::cout << "  局域网: http://" << a.address << ":" << svc.port << "/console.html" << std::endl;
  std::cout << "  数据目录: " << opts->data_dir.string() << std::endl;

  // The collector daemon: the port asked for, else 8791 or the first free one up to 8800. Only an
  // explicit port that cannot be bound is fatal; a taken range leaves the service without it.
  Listener daemon(
      ioc, svc.conns,
      [&svc](tcp::socket socket, Connections::Slot slot) {
        return run_http_session(std::move(socket), std::move(slot), svc, /*daemon=*/true);
      },
      "采集内核");
  bool daemon_up = false;
  if (auto bound = opts->collector_port ? daemon.bind(addr, *opts->collector_port)
                                        : daemon.bind(addr, live::kDaemonPort, live::kDaemonLastPort);
      !bound) {
    if (opts->collector_port) {
      log_error(bound.message());
      return 1;
    }
    log_warn("采集内核的端口 8791-8800 都被占用，局域网采集端没有启动：" + bound.message());
  } else {
    daemon_up = true;
    svc.collector_port = daemon.port();
    svc.collector_lan = svc.lan_listening;
    std::cout << "collectord listening on " << shown << ":" << svc.collector_port << std::endl;
  }

  if (stopped_early()) return 0;
  on_stop = [&] {
    // Outbound transfers first: a slow model server, page or SMS gateway never holds the stop.
    stop_outbound();
    listener.close();
    if (daemon_up) daemon.close();
    svc.live->daemon->stop();
    svc.hub.stop();
    svc.stop();
  };
  svc.start();
  listener.start();
  if (daemon_up) {
    daemon.start();
    svc.live->daemon->start();
  }
  for (;;) {
    // A handler that throws loses its own connection, never the others.
    try {
      ioc.run();
      break;
    } catch (const std::exception& e) {
      log_error(std::string("网络线程上的异常：") + e.what());
    }
  }
  log_info("已停止");
  return 0;
}
