// The machine's network addresses, for the phone's address list and the origin policy.
// Thread safety: reads the kernel's interface table on each call; no shared state.
#pragma once
#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

namespace veltra::svc {

struct LocalAddress {
  std::string interface_name;
  std::string address;   // IPv4 dotted form
  bool primary = false;  // the source address of the default route
};

// Up, non-loopback IPv4 addresses in interface order; the preferred one (the default route's
// source, else the first private address) is marked primary and comes first. Virtual bridges of
// containers and VMs are listed last.
std::vector<LocalAddress> local_addresses();

// Whether a peer address is this machine's loopback (127.0.0.0/8, ::1, or v4-mapped loopback).
bool is_loopback(const boost::asio::ip::address& a);

}  // namespace veltra::svc
