// Interface enumeration through getifaddrs; the default route's source address through an
// unconnected-by-traffic UDP socket (connect on UDP sends nothing).
#include "netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace veltra::svc {

namespace {

// Gives an empty string when the socket, the connect (no route, say) or the name lookup fails;
// local_addresses() then matches no entry, as its addresses are never empty, and falls back to its
// other choices.
std::string default_route_source() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return {};
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(53);
  ::inet_pton(AF_INET, "192.0.2.1", &dst.sin_addr);  // TEST-NET-1: only the route lookup matters
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
    sockaddr_in src{};
    socklen_t len = sizeof src;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&src), &len) == 0) {
      char buf[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &src.sin_addr, buf, sizeof buf)) out = buf;
    }
  }
  ::close(fd);
  return out;
}

bool is_virtual_bridge(const std::string& name) {
  for (const char* p : {"docker", "br-", "veth", "virbr", "vmnet", "vboxnet", "lxc", "cni", "flannel"})
    if (name.starts_with(p)) return true;
  return false;
}

// The dot ending each prefix matters: "10." must not match 100.1.2.3.
bool is_private(const std::string& a) {
  return a.starts_with("192.168.") || a.starts_with("10.") || (a.starts_with("172.") && [&] {
           int second = std::atoi(a.c_str() + 4);
           return second >= 16 && second <= 31;
         }());
}

}  // namespace

std::vector<LocalAddress> local_addresses() {
  std::vector<LocalAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* it = list; it; it = it->ifa_next) {
    // ifa_addr can be null for an interface without an address, so that test comes before the
    // family is read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
    std::string addr = buf;
    if (addr.starts_with("169.254.")) continue;  // link-local: no phone reaches it
    // An address found on two interfaces stays under the first one listed.
    if (std::any_of(out.begin(), out.end(), [&](auto& l) { return l.address == addr; })) continue;
    out.push_back({it->ifa_name, addr, false});
  }
  ::freeifaddrs(list);

  // false sorts before true, which puts bridges last; the stable sort keeps the kernel's order
  // within both groups.
  std::stable_sort(out.begin(), out.end(), [](const LocalAddress& a, const LocalAddress& b) {
    return is_virtual_bridge(a.interface_name) < is_virtual_bridge(b.interface_name);
  });
  auto src = default_route_source();
  auto pick = std::find_if(out.begin(), out.end(), [&](auto& l) { return l.address == src; });
  if (pick == out.end())
    pick = std::find_if(out.begin(), out.end(),
                        [](auto& l) { return !is_virtual_bridge(l.interface_name) && is_private(l.address); });
  // Last resort: the first entry after the sort, which may be a public address or, with nothing
  // else up, a bridge's.
  if (pick == out.end() && !out.empty()) pick = out.begin();
  if (pick != out.end()) {
    pick->primary = true;
    // Moves the pick to the front and keeps the others in order: [a, b, c] with c picked becomes
    // [c, a, b]. The mark is set first, because afterwards `pick` points at another element.
    std::rotate(out.begin(), pick, pick + 1);
  }
  return out;
}

bool is_loopback(const boost::asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  auto v6 = a.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return false;
}

}  // namespace veltra::svc
