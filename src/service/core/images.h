// PNG images made by the service: QR codes of addresses (libqrencode) and the 512 px home-screen
// icons of the stage and the phone remote, which the shell does not embed and the service must
// supply. Thread safety: pure functions; safe on any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace veltra::svc {

inline constexpr std::size_t kMaxQrTextBytes = 2048;

// A QR code of `text` (UTF-8 bytes, level M, automatic version), `scale` px per module with a
// four-module quiet zone, as PNG bytes.
result<std::string> qr_png(std::string_view text, int scale = 8);

// The generated icon for a request path (without the /teleprompter prefix):
// /icons/icon-192.png, /icons/icon-512.png, /icons/icon-512-maskable.png and the same names
// under /rc/icons/. Nothing for other paths.
std::optional<std::string> icon_png(std::string_view path);

}  // namespace veltra::svc
