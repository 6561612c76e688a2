// PNG encoding through libpng into memory; QR modules from libqrencode; icons drawn with 4×4
// supersampling from a few rounded shapes.
#include "images.h"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace veltra::svc {

namespace {

// Encodes rows of `channels` bytes per pixel (1: gray, 4: RGBA).
std::optional<std::string> encode_png(const std::vector<std::uint8_t>& px, int w, int h, int channels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  // libpng reports an error by jumping back here, so out and rows are built before this point: the
  // return then destroys them normally. A null info is caught first, before any jump target is
  // set.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The row pointers point into px without copying it, so px must stay unchanged until
  // png_write_png returns. The cast comes first so that the offset is computed in size_t.
  for (int y = 0; y < h; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(px.data() + static_cast<std::size_t>(y) * w * channels);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Rgb {
  double r, g, b;
};

// Coverage tests in unit coordinates (0..1 across the icon).
bool in_round_rect(double x, double y, double x0, double y0, double x1, double y1, double rad) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // Clamping gives the nearest point of the rectangle shrunk by rad, so only corners are cut. In
  // the unit square with rad 0.22, (0.05, 0.05) clamps to (0.22, 0.22); the squared distance
  // 0.0578 exceeds 0.0484, so it is outside. rad may be at most half the shorter side.
  double cx = std::clamp(x, x0 + rad, x1 - rad), cy = std::clamp(y, y0 + rad, y1 - rad);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
}

struct Icon {
  Rgb bg;
  Rgb line;
  std::array<double, 3> lengths;  // of the three lines, as a share of the width
  bool dot;                       // the remote's red dot at the top right
};

std::string draw_icon(const Icon& ic, int size, bool maskable) {
  // A maskable icon is cropped by the launcher: full-bleed background, content inside the
  // central 80 % safe zone.
  const double content = maskable ? 0.8 : 1.0, off = (1.0 - content) / 2;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  const Rgb red{0xEF, 0x44, 0x44};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit at the centres of a 4×4 grid, at 0.125, 0.375, 0.625 and 0.875 of the
          // pixel.
          double ux = (x + (sx + 0.5) / 4) / size, uy = (y + (sy + 0.5) / 4) / size;
          bool bg = maskable || in_round_rect(ux, uy, 0, 0, 1, 1, 0.22);
          if (!bg) continue;
          // For a maskable icon off is 0.1, so 0.1..0.9 of the canvas maps to 0..1 and the shapes
          // shrink towards the centre. Samples further out fall outside 0..1 and keep the
          // background.
          double cx = (ux - off) / content, cy = (uy - off) / content;  // content coordinates
          Rgb c = ic.bg;
          for (int i = 0; i < 3; ++i) {
            // The bars are centred at 0.36, 0.50 and 0.64. Their radius is half their height,
            // which makes the ends round; a length of 0.52 runs from 0.24 to 0.76.
            double ly = 0.36 + 0.14 * i;
            if (in_round_rect(cx, cy, 0.24, ly - 0.035, 0.24 + ic.lengths[i], ly + 0.035, 0.035)) c = ic.line;
          }
          if (ic.dot && (cx - 0.80) * (cx - 0.80) + (cy - 0.20) * (cy - 0.20) <= 0.065 * 0.065) c = red;
          r += c.r, g += c.g, b += c.b, a += 1;
        }
      }
      // PNG alpha is not premultiplied, so colours are divided by the covered count, not by 16, or
      // edges would darken. With 8 of 16 samples covered alpha is 128; with none the pixel is all
      // zero and the division is skipped.
      auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      // Colours averaged over the covered samples; alpha carries the edge coverage.
      p[0] = a ? static_cast<std::uint8_t>(r / a + 0.5) : 0;
      p[1] = a ? static_cast<std::uint8_t>(g / a + 0.5) : 0;
      p[2] = a ? static_cast<std::uint8_t>(b / a + 0.5) : 0;
      p[3] = static_cast<std::uint8_t>(a / 16 * 255 + 0.5);
    }
  }
  return encode_png(px, size, size, 4).value_or(std::string());
}

}  // namespace

result<std::string> qr_png(std::string_view text, int scale) {
  if (text.empty()) return error{"缺少要编码的地址（u）"};
  if (text.size() > kMaxQrTextBytes) return error{"地址太长，无法生成二维码"};
  QRcode* qr = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                 QR_ECLEVEL_M);
  if (!qr) return error{"无法生成二维码"};
  // The smallest code has 21 modules, which at scale 8 gives (21 + 8) * 8 = 232 px a side.
  const int quiet = 4, n = qr->width, side = (n + 2 * quiet) * scale;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side, 255);
  // The image starts white, so only dark modules are painted and the quiet zone stays untouched.
  // Bit 0 of a module byte means dark; libqrencode uses the other bits for its own flags.
  for (int my = 0; my < n; ++my)
    for (int mx = 0; mx < n; ++mx)
      if (qr->data[my * n + mx] & 1)
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x)
            px[static_cast<std::size_t>((my + quiet) * scale + y) * side + (mx + quiet) * scale + x] = 0;
  QRcode_free(qr);
  auto png = encode_png(px, side, side, 1);
  if (!png) return error{"无法生成二维码图片"};
  return *png;
}

std::optional<std::string> icon_png(std::string_view path) {
  static const Icon stage{{0x0B, 0x0F, 0x1A}, {0x22, 0xD3, 0xEE}, {0.52, 0.52, 0.34}, false};
  static const Icon remote{{0x0B, 0x0E, 0x14}, {0xFF, 0xFF, 0xFF}, {0.52, 0.40, 0.28}, true};
  struct Name {
    std::string_view path;
    const Icon* icon;
    int size;
    bool maskable;
  };
  static const Name names[] = {
      {"/icons/icon-192.png", &stage, 192, false},
      {"/icons/icon-512.png", &stage, 512, false},
      {"/icons/icon-512-maskable.png", &stage, 512, true},
      {"/rc/icons/icon-512.png", &remote, 512, false},
      {"/rc/icons/icon-512-maskable.png", &remote, 512, true},
  };
  static std::mutex mu;
  static std::map<std::string_view, std::string> cache;
  for (const auto& n : names) {
    if (n.path != path) continue;
    // Held while drawing, so simultaneous first requests draw an icon once and the rest wait for
    // it.
    std::lock_guard lock(mu);
    auto it = cache.find(n.path);
    // The key is n.path, a view of a literal, because the caller's path may not outlive the call.
    if (it == cache.end()) it = cache.emplace(n.path, draw_icon(*n.icon, n.size, n.maskable)).first;
    // An empty entry is a failed encode; it stays cached, so later requests get nothing too,
    // without another attempt.
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

}  // namespace veltra::svc
