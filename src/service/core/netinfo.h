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

// Whether `a` is one of this machine's own addresses (any interface, any family) or lies in an
// on-link IPv6 prefix of one of its interfaces (a LAN device's global address): such addresses
// count as public by their class, yet they are this machine or its network. Read from the
// interfaces at most every few seconds; safe from any thread.
bool is_own_network(const boost::asio::ip::address& a);

// Whether a peer address is this machine's loopback (127.0.0.0/8, ::1, or v4-mapped loopback).
bool is_loopback(const boost::asio::ip::address& a);

}  // namespace veltra::svc
