// HTTP session coroutine: read, dispatch, write, keep alive; refusals for oversized requests;
// the hand-over of event streams.
#include "http_session.h"

#include <boost/beast/core.hpp>

#include "log.h"
#include "sse_session.h"

namespace veltra::svc {

namespace beast = boost::beast;

namespace {

// Writes a refusal for a request that could not be read whole, then lets the client's remaining
// bytes drain for a moment so that closing does not reset the connection before it reads it.
asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, Response res) {
  res.keep_alive(false);
  res.prepare_payload();
  stream.expires_after(std::chrono::seconds(5));
  co_await http::async_write(stream, res, use_tuple);
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  char sink[4096];
  stream.expires_after(std::chrono::seconds(1));
  for (std::size_t drained = 0; drained < (1 << 20);) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    if (rec) break;
    drained += n;
  }
  stream.socket().close(ec);
}

std::string body_limit_text(std::size_t limit) { return "请求体太大（最多 " + std::to_string(limit / 1024) + " KiB）"; }

std::string stream_head(const Response& res) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const auto& f : res) {
    head += std::string(f.name_string()) + ": " + std::string(f.value()) + "\r\n";
  }
  head +=
      "Content-Type: text/event-stream; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Accel-Buffering: no\r\n"
      "\r\n"
      // Browsers wait two seconds before reconnecting instead of their default.
      "retry: 2000\n\n";
  return head;
}

}  // namespace

asio::awaitable<void> run_http_session(asio::ip::tcp::socket socket, Service& svc) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec).address();
  if (ec) co_return;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);  // replies are small: do not wait for more
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The head names the route, and the route its body limit: no limit until the head is read.
    parser.body_limit(boost::none);
    parser.header_limit(kMaxHeaderBytes);
    stream.expires_after(kReadTimeout);
    auto [rec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    std::size_t limit = kMaxBodyBytes;
    if (!rec) {
      limit = svc.body_limit(parser.get().method(), parser.get().target());
      parser.body_limit(limit);  // checked by the parser on chunks; a declared length is checked here
      if (auto declared = parser.content_length(); declared && *declared > limit) rec = http::error::body_limit;
      else std::tie(rec, n) = co_await http::async_read(stream, buffer, parser, use_tuple);
    }
    if (rec == http::error::body_limit) {
      co_await refuse_and_close(stream, err_reply(http::status::payload_too_large, body_limit_text(limit)).res);
      co_return;
    }
    if (rec == http::error::header_limit) {
      co_await refuse_and_close(stream, err_reply(http::status::request_header_fields_too_large, "请求头太大").res);
      co_return;
    }
    if (rec) {
      // A request that is not HTTP gets a reply; end of stream, timeouts and resets just end.
      if (rec.category() == http::make_error_code(http::error::bad_target).category() &&
          rec != http::error::end_of_stream && rec != http::error::partial_message)
        co_await refuse_and_close(stream, err_reply(http::status::bad_request, "无法解析的请求").res);
      break;
    }
    const Request& req = parser.get();
    Reply rep = co_await svc.dispatch(req, peer);

    if (rep.stream && rep.res.result() == http::status::ok) {
      // The connection now belongs to the stream: no timeouts (idle comments keep it alive).
      stream.expires_never();
      auto sse = std::make_shared<SseSession>(stream.release_socket(), svc.hub);
      sse->start(stream_head(rep.res), rep.stream->channel, rep.stream->role, peer);
      co_return;
    }

    if (rep.takeover && rep.res.result() == http::status::ok) {
      stream.expires_never();
      auto conn = std::make_shared<beast::tcp_stream>(std::move(stream));
      co_await rep.takeover(conn, std::move(rep.res));
      co_return;
    }

    const bool keep = req.keep_alive();
    const bool head_only = req.method() == http::verb::head;
    stream.expires_after(kWriteTimeout);
    if (rep.file) {
      http::response<http::file_body> fres;
      beast::error_code fec;
      fres.body().open(rep.file->c_str(), beast::file_mode::scan, fec);
      if (fec) {
        rep = err_reply(http::status::not_found, "没有这个文件");
      } else {
        fres.result(rep.res.result());
        for (const auto& f : rep.res) fres.set(f.name_string(), f.value());
        fres.keep_alive(keep);
        fres.prepare_payload();
        if (head_only) {
          http::response_serializer<http::file_body> sr(fres);
          auto [wec, wn] = co_await http::async_write_header(stream, sr, use_tuple);
          if (wec) break;
        } else {
          auto [wec, wn] = co_await http::async_write(stream, fres, use_tuple);
          if (wec) break;
        }
        if (!keep) break;
        continue;
      }
    }
    rep.res.version(req.version());
    rep.res.keep_alive(keep);
    rep.res.prepare_payload();
    if (head_only) rep.res.body().clear();  // Content-Length stays that of the GET
    auto [wec, wn] = co_await http::async_write(stream, rep.res, use_tuple);
    if (wec || !keep) break;
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace veltra::svc
