#include "shell.h"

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
  std::lock_guard hold(ui_mu_);
  ui_gone_ = true;
  ui_cv_.notify_all();
}

AssetResponse serve_url(const std::string& url) {
  AssetSource src{web_folder(), embedded_assets()};
  return serve_asset(src, request_path(url, kAssetOrigin));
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
  return c;
}

void register_app_commands(Shell& shell) {
  shell.commands().add(
      {"app_version", {}, CommandMode::Sync, [](const nlohmann::json&, const CallContext&) -> result<nlohmann::json> {
         return nlohmann::json(std::string(kVersion));
       }});
}

}  // namespace veltra
