// Boost version pin and the completion tokens the service's coroutines use, kept in one header
// so that a Boost upgrade is edited here and nowhere else.
#pragma once
#include <boost/version.hpp>

// Debian's default Boost is 1.74; its Beast lacks parts of the API used here, and its dev package
// conflicts with 1.81's. Fail early instead of compiling against the wrong headers.
#if BOOST_VERSION < 108100
#error "veltra-service needs Boost 1.81 or newer (Debian libboost1.81-dev)"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veltra::svc {

namespace asio = boost::asio;

// co_await with errors as the first tuple element instead of exceptions. Boost 1.81 has
// as_tuple in asio:: (it left experimental:: in 1.80); older spellings would go here.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace veltra::svc
