// Share links to a live room: the numeric room id in a link or a share text, the address to
// fetch next, and the room id in a fetched page. Pure functions; the fetching is live_routes'.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace veltra::svc::live {

// The platform's hosts, as the settings name them (host, or host:port), lower case.
struct PlatformHosts {
  std::string live;  // the live web host: live.douyin.com/<room>
  std::string short_links;
  std::string main;
};

// What a pasted text gives to start from: a room id at once, or a link to follow.
struct ShareStart {
  std::string room;  // digits, when the text already names the room
  std::string url;   // else the link on one of the platform's hosts, trailing ")", "," and "." dropped
};

// The link on the short-link, main or live web host in `text` (up to a blank, a comma or a
// Chinese comma or full stop), else a bare run of 9 to 25 digits; nothing when neither.
std::optional<ShareStart> share_start(std::string_view text, const PlatformHosts& hosts);

// The room id an address already holds: the live web host, "/" and 5 to 25 digits, or `reflow/`
// and 5 to 25 digits.
std::optional<std::string> room_in_url(std::string_view url, const PlatformHosts& hosts);

// The room id in a page: "roomId":"<digits>", room_id=<digits> or room_id:"<digits>" (any case),
// or the live web host, "/" and digits; each 5 to 25 digits. The first found, in that order.
std::optional<std::string> room_in_page(std::string_view page, const PlatformHosts& hosts);

}  // namespace veltra::svc::live
