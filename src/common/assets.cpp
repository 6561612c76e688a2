// Asset lookup: web folder (segment cleaning and a canonical containment check), then the
// embedded table with its fallbacks.
#include "assets.h"

#include <brotli/decode.h>

#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace veltra {

namespace fs = std::filesystem;

std::string request_path(std::string_view url, std::string_view origin) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  if (url.starts_with(origin)) url.remove_prefix(origin.size());
  return std::string(url);
}

// The view returned points at string literals, so it stays valid after file_name is gone. The
// directory part is dropped before the dot is sought: docs.v2/readme has no extension and gets
// application/octet-stream, while a.min.JS is lower-cased to js and matches the first row.
std::string_view extension_type(std::string_view file_name) {
  auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Row {
    std::string_view ext, type;
  };
  // clang-format off: a table laid out by hand
  static constexpr Row rows[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"webmanifest", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  };
  // clang-format on
  for (const auto& r : rows)
    if (r.ext == ext) return r.type;
  return "application/octet-stream";
}

namespace {

// Value of one hex digit in either case, or -1, which percent_decode takes as "not an escape".
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(const std::string& in) {
  static constexpr std::string_view kBad = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  // Tests the bounds before it reads, so a sequence cut off at the end of the input stops the loop
  // below instead of reading past it.
  auto cont = [&](std::size_t k) { return k < in.size() && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80; };
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // n is the number of continuation bytes the lead byte promises; cp starts with the payload
    // bits of the lead byte. A stray continuation byte, or 0xF8 and above, fits no pattern and is
    // replaced alone.
    std::size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      out += kBad;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= n && cont(i + k); ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    // A value that fits a shorter form is refused: C0 AF decodes to 0x2F, below 0x80, so it
    // becomes U+FFFD and not a slash.
    bool overlong = (n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000);
    // k <= n means the sequence broke off early. For E4 B8 41, n is 2 and k stops at 2, so one
    // U+FFFD stands for E4 B8 and the scan resumes at 41, the letter A. The last test refuses
    // UTF-16 surrogates.
    if (k <= n || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kBad;
      i += k;  // skip the lead byte and the continuation bytes that were read
      continue;
    }
    out.append(in, i, n + 1);
    i += n + 1;
  }
  return out;
}

// Opened at its end so that tellg gives the size, then rewound and read in one go. An empty file
// yields an empty string, which differs from the nullopt of a failed open or a short read.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return std::nullopt;
  auto size = f.tellg();
  if (size < 0) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  f.seekg(0);
  if (!f.read(data.data(), size)) return std::nullopt;
  return data;
}

}  // namespace

std::optional<fs::path> resolve_under(const fs::path& root, std::string_view path) {
  fs::path candidate = root;
  bool any = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto seg = path.substr(start, end - start);
    // Empty, "." and ".." segments are dropped, not resolved: a/../b becomes a/b under the root. A
    // path made of nothing else leaves any false and finds no file.
    if (!seg.empty() && seg != "." && seg != "..") {
      candidate /= fs::path(std::string(seg));
      any = true;
    }
    start = end + 1;
  }
  if (!any) return std::nullopt;
  std::error_code ec;
  // Both paths are made canonical so that a symbolic link inside the root shows its real target.
  // canonical also fails for a path that does not exist, which is how a missing file ends here.
  auto r = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto f = fs::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // Compared component by component, not as text: with root /srv/web, the file /srv/web2/a differs
  // at web2 although the strings share a prefix.
  auto ri = r.begin(), fi = f.begin();
  for (; ri != r.end(); ++ri, ++fi)
    if (fi == f.end() || *ri != *fi) return std::nullopt;
  if (!fs::is_regular_file(f, ec)) return std::nullopt;
  return f;
}

namespace {

// The web-folder half: the file's bytes, or nothing to fall back to the embedded table.
std::optional<std::string> web_lookup(const fs::path& web_dir, std::string_view path) {
  auto file = resolve_under(web_dir, path);
  if (!file) return std::nullopt;
  return read_file(*file);
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a trailing %4 is copied as it stands, and so is
    // %zz.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Checked only once everything is decoded, because one character may span several escapes, as in
  // %E5%8F%B0.
  return sanitize_utf8(out);
}

const EmbeddedAsset* find_embedded(std::span<const EmbeddedAsset> table, std::string_view raw) {
  std::string_view p = raw;
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) path = "/index.html";
  auto find = [&](const std::string& want) -> const EmbeddedAsset* {
    for (const auto& a : table)
      if (a.path == want) return &a;
    return nullptr;
  };
  // The first match in this order wins: /help tries /help, /help.html, /help/index.html and then
  // /index.html. An unknown path therefore gets the /index.html entry, and null comes back only if
  // the table lacks that too.
  for (const auto& want : {path, path + ".html", path + "/index.html", std::string("/index.html")})
    if (auto* a = find(want)) return a;
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // raw_size is both the room given to the decoder and the size expected back: longer output makes
  // the call fail, shorter output fails the comparison.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.raw_size) return std::nullopt;
  return out;
}

namespace {

// Decoded embedded assets, most recently used first, within a byte budget: the shell and the
// service serve the same few pages again and again, and Brotli costs far more than a copy.
// An entry is known by its compressed bytes (compared, not just their address), so a table
// that goes away and another at the same address cannot be served stale.
class DecodedCache {
 public:
  static constexpr std::size_t kBudget = 32u << 20;  // decoded bytes held at most
  static constexpr std::size_t kLargest = 8u << 20;  // larger assets are decoded every time

  std::optional<std::string> get(const EmbeddedAsset& a) {
    if (a.raw_size > kLargest) return decompress(a);
    {
      std::lock_guard hold(mu_);
      for (auto it = lru_.begin(); it != lru_.end(); ++it) {
        if (!same(*it, a)) continue;
        // Moves the entry to the front without copying it, so the back of the list stays the least
        // recently used and is evicted first.
        lru_.splice(lru_.begin(), lru_, it);
        return *it->decoded;
      }
    }
    auto body = decompress(a);  // outside the lock: other requests go on meanwhile
    if (!body) return body;
    std::lock_guard hold(mu_);
    for (const auto& e : lru_)
      if (same(e, a)) return body;  // another thread decoded it first
    lru_.push_front({a.data, std::string(reinterpret_cast<const char*>(a.data), a.size),
                     std::make_shared<const std::string>(*body)});
    // The count covers the compressed copy as well as the decoded body; eviction below has to
    // subtract the same two sizes, or bytes_ would drift from what lru_ holds.
    bytes_ += body->size() + a.size;
    while (bytes_ > kBudget && !lru_.empty()) {
      bytes_ -= lru_.back().decoded->size() + lru_.back().compressed.size();
      lru_.pop_back();
    }
    return body;
  }

 private:
  struct Entry {
    const unsigned char* data;
    std::string compressed;
    std::shared_ptr<const std::string> decoded;
  };
  static bool same(const Entry& e, const EmbeddedAsset& a) {
    return e.data == a.data && e.compressed.size() == a.size && e.decoded->size() == a.raw_size &&
           std::memcmp(e.compressed.data(), a.data, a.size) == 0;
  }
  std::mutex mu_;
  std::list<Entry> lru_;
  std::size_t bytes_ = 0;
};

DecodedCache& decoded_cache() {
  static DecodedCache cache;
  return cache;
}

}  // namespace

AssetResponse serve_asset(const AssetSource& src, std::string_view path) {
  // A web file that cannot be found or read falls through to the table. An asset that is not there
  // or does not decode ends in the default AssetResponse.
  if (src.web_dir) {
    if (auto bytes = web_lookup(*src.web_dir, path)) {
      const auto* twin = find_embedded(src.table, path);
      std::string type(twin ? twin->type : extension_type(path));
      return {200, std::move(type), std::move(*bytes)};
    }
  }
  if (const auto* a = find_embedded(src.table, path)) {
    if (auto body = decoded_cache().get(*a)) return {200, std::string(a->type), std::move(*body)};
  }
  return {};
}

}  // namespace veltra
