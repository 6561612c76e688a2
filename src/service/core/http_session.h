// One HTTP/1.1 connection: read a request (limits and timeouts below), dispatch it, write the
// reply; an event-stream reply hands the socket over to an SseSession and ends this session.
#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "service.h"

namespace veltra::svc {

inline constexpr auto kReadTimeout = std::chrono::seconds(30);   // a whole request, and keep-alive idle
inline constexpr auto kWriteTimeout = std::chrono::seconds(60);  // one reply (files may be large)
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxChunkExtensionBytes = 256;
// The parser needs each part whole in its buffer: the head, one chunk line, the trailers.
inline constexpr std::size_t kMaxPartBytes = 32 * 1024;
// Everything one request may send, counted as read: the head, the route's body limit, and this
// much for chunk lines and trailers.
inline constexpr std::size_t kFramingBytes = 16 * 1024;

// `slot`: the place the listener's guard gave the connection. `daemon`: the connection came in on
// the collector daemon's port, which has routes of its own.
asio::awaitable<void> run_http_session(asio::ip::tcp::socket socket, Connections::Slot slot, Service& svc,
                                       bool daemon = false);

}  // namespace veltra::svc
