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

std::string body_limit_text(std::size_t limit) {
  const bool mib = limit >= (1u << 20) && limit % (1u << 20) == 0;
  return "请求体太大（最多 " + (mib ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit / 1024) + " KiB") +
         "）";
}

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

// What reading one request ended with.
enum class ReadEnd { done, closed, refused };

// Reads one request into `parser` from `buffer` and the stream, raw bytes first, so that every
// byte counts against the request's budget and nothing the parser throws leaves this session.
// On `refused` the refusal has been written and the connection closed.
asio::awaitable<ReadEnd> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      http::request_parser<http::string_body>& parser, const Service& svc,
                                      bool daemon) {
  const Limits& limits = svc.limits;
  std::size_t spent = 0;
  // The head names the route, and the route its body limit; the budget grows with it.
  std::size_t limit = kMaxBodyBytes;
  bool limited = false;
  auto budget = [&] { return kMaxHeaderBytes + limit + kFramingBytes; };
  bool started = buffer.size() > 0;
  // A connection may wait `idle_timeout` for its first byte; a request has kReadTimeout in all.
  stream.expires_after(started ? std::chrono::milliseconds(kReadTimeout) : limits.idle_timeout);
  auto refuse = [&](http::status st, std::string_view why) -> asio::awaitable<ReadEnd> {
    co_await refuse_and_close(stream, err_reply(st, why).res);
    co_return ReadEnd::refused;
  };
  for (;;) {
    beast::error_code ec;
    while (buffer.size() > 0 && !parser.is_done()) {
      std::size_t used = 0;
      bool threw = false;
      try {
        used = parser.put(buffer.data(), ec);
      } catch (const std::exception& e) {
        log_warn(std::string("拒绝无法解析的请求：") + e.what());
        threw = true;
      }
      if (threw) co_return co_await refuse(http::status::bad_request, "无法解析的请求");
      buffer.consume(used);
      spent += used;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
      if (!limited && parser.is_header_done()) {
        limited = true;
        limit = svc.body_limit(parser.get().method(), parser.get().target(), daemon);
        parser.body_limit(limit);  // checked by the parser on chunks; a declared length is checked here
        if (auto declared = parser.content_length(); declared && *declared > limit) {
          ec = http::error::body_limit;
          break;
        }
        parser.eager(true);  // the body may now be read in the same pass
      }
    }
    if (ec == http::error::body_limit || spent > budget())
      co_return co_await refuse(http::status::payload_too_large, body_limit_text(limit));
    if (ec == http::error::header_limit)
      co_return co_await refuse(http::status::request_header_fields_too_large, "请求头太大");
    if (ec) co_return co_await refuse(http::status::bad_request, "无法解析的请求");
    if (parser.is_done()) co_return ReadEnd::done;
    // The parser needs one part whole (the head, a chunk line, the trailers): none may exceed
    // the buffer, and all of them together the budget.
    if (buffer.size() >= kMaxPartBytes || spent + buffer.size() > budget()) {
      if (!parser.is_header_done())
        co_return co_await refuse(http::status::request_header_fields_too_large, "请求头太大");
      co_return co_await refuse(http::status::payload_too_large, body_limit_text(limit));
    }
    auto space = std::min<std::size_t>(16 * 1024, kMaxPartBytes - buffer.size());
    auto [rec, n] = co_await stream.async_read_some(buffer.prepare(space), use_tuple);
    buffer.commit(n);
    if (n > 0 && !started) {
      started = true;
      stream.expires_after(kReadTimeout);
    }
    if (rec) co_return ReadEnd::closed;  // end of stream, timeout or reset: nothing to answer
  }
}

}  // namespace

asio::awaitable<void> run_http_session(asio::ip::tcp::socket socket, Connections::Slot slot, Service& svc,
                                       bool daemon) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec).address();
  if (ec) co_return;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);  // replies are small: do not wait for more
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // Chunk extensions carry nothing we use; a long one is only a way to hold memory.
  auto on_chunk = [](std::uint64_t, std::string_view ext, beast::error_code& cec) {
    if (ext.size() > kMaxChunkExtensionBytes) cec = http::error::bad_chunk_extension;
  };
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The head names the route, and the route its body limit: no limit until the head is read.
    parser.body_limit(boost::none);
    parser.header_limit(kMaxHeaderBytes);
    // Stop after the head: the body's buffer is sized from the declared length, which must be
    // checked against the route's limit first.
    parser.eager(false);
    parser.on_chunk_header(on_chunk);
    auto end = co_await read_request(stream, buffer, parser, svc, daemon);
    if (end == ReadEnd::refused) co_return;
    if (end == ReadEnd::closed) break;
    const Request& req = parser.get();
    Reply rep = co_await svc.dispatch(req, peer, daemon);

    if (rep.stream && rep.res.result() == http::status::ok) {
      // The connection now belongs to the stream: no timeouts (idle comments keep it alive).
      stream.expires_never();
      auto sse = std::make_shared<SseSession>(stream.release_socket(), svc.hub, std::move(slot));
      sse->start(stream_head(rep.res), rep.stream->channel, rep.stream->role, rep.stream->own, peer,
                 rep.stream->paired);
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
