#include "shell.h"

#include <fstream>
#include <iterator>

#include "identity.h"
#include "paths.h"

namespace veltra {

Shell::Shell(platform::Backend& backend)
    : backend_(backend),
      pool_(4),
      commands_(pool_, [&b = backend](std::function<void()> fn) { b.post(std::move(fn)); }) {}

Shell::~Shell() {
  ui_ended();
  pool_.stop();
}

void Shell::ui_ended() {
  exiting_ = true;
  std::lock_guard hold(ui_mu_);
  ui_gone_ = true;
  ui_cv_.notify_all();
}

namespace {
// One file of a folder served beside the pages; 404 when it is not there.
AssetResponse folder_file(const std::filesystem::path& root, std::string_view rel) {
  AssetResponse a;
  auto file = resolve_under(root, rel);
  if (!file) return a;
  std::ifstream in(*file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return a;
  a.status = 200;
  a.content_type = std::string(extension_type(file->filename().string()));
  a.body = std::move(body);
  return a;
}

// The speech engine and model are not embedded: they come from the folder that
// `veltra-service install-asr-model` fills, the same files the service serves. Nor is the OCR
// engine: the build copies it into VELTRA_OCR_DIR, the folder the service serves by default.
std::optional<AssetResponse> serve_folders(const std::string& path) {
  for (std::string_view dir : {"/asr-runtime/", "/asr-models/"}) {
    if (!path.starts_with(dir)) continue;
    auto base = asr_folder();
    if (!base) return AssetResponse{};
    return folder_file(*base / std::string(dir.substr(1, dir.size() - 2)), path.substr(dir.size()));
  }
  constexpr std::string_view ocr = "/vendor/tesseract/";
  if (path.starts_with(ocr))
    return folder_file(std::filesystem::path(VELTRA_OCR_DIR) / "tesseract", path.substr(ocr.size()));
  return std::nullopt;
}
}  // namespace

AssetResponse serve_url(const std::string& url) {
  auto path = request_path(url, kAssetOrigin);
  if (auto a = serve_folders(path)) return *a;
  AssetSource src{web_folder(), embedded_assets()};
  return serve_asset(src, path);
}

std::string asset_url(std::string_view page) {
  std::string url(kAssetOrigin);
  if (!page.starts_with('/')) url += '/';
  url += page;
  return url;
}

platform::WindowConfig main_window_config() {
  platform::WindowConfig c;
  c.label = "main";
  c.url = asset_url("console.html");
  c.title = std::string(kProductName);
  c.width = 1280;
  c.height = 800;
  c.min_size = {{960, 600}};
  c.keep_page = true;  // the workbench never gives way to a page it cannot come back from
  return c;
}

void register_app_commands(Shell& shell) {
  shell.commands().add(
      {"app_version", {}, CommandMode::Sync, [](const nlohmann::json&, const CallContext&) -> result<nlohmann::json> {
         return nlohmann::json(std::string(kVersion));
       }});
}

}  // namespace veltra
