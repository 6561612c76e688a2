// The update commands: web-resource hot update (check_web_update, apply_web_update,
// web_health_ok, web_status) and program update (check_update, install_update). The long ones
// run on the task pool, so the windows stay responsive while the page waits for the answer.
#include <cstdlib>
#include <memory>

#include "identity.h"
#include "paths.h"
#include "platform/process.h"
#include "shell.h"
#include "update_net.h"
#include "updater.h"

#ifndef VELTRA_UPDATE_PUBLIC_KEY
#define VELTRA_UPDATE_PUBLIC_KEY ""
#endif

namespace veltra {

namespace {

using nlohmann::json;

// The build's key (cmake -DVELTRA_UPDATE_PUBLIC_KEY=<64 hex digits>); tests give their own.
std::optional<update::PublicKey> update_key() {
  if (const char* k = std::getenv("VELTRA_TEST_UPDATE_KEY"); k && *k) return update::parse_public_key(k);
  return update::parse_public_key(VELTRA_UPDATE_PUBLIC_KEY);
}

// Installers are kept out of the shared /tmp: a private folder beside the crash log.
std::filesystem::path installer_folder() {
  if (auto lad = local_app_data()) return *lad / std::string(kAppId) / "updates";
  return std::filesystem::temp_directory_path() / ("veltra-updates-" + std::to_string(::getuid()));
}

struct Updates {
  explicit Updates(const std::atomic<bool>& exiting)
      : net(&exiting), updater(data_root(), installer_folder(), net, update_key()) {}
  update::HttpsNet net;
  update::Updater updater;
};

std::string text_arg(const json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
}

template <class T>
result<json> as_json(result<T> r) {
  if (!r) return error{r.message()};
  return json(std::move(*r));
}

}  // namespace

void register_update_commands(Shell& shell) {
  auto u = std::make_shared<Updates>(shell.exiting());
  auto& c = shell.commands();
  c.add(
      {"check_web_update", {{"url", ArgType::String}}, CommandMode::Background, [u](const json& a, const CallContext&) {
         return u->updater.check_web_update(text_arg(a, "url"));
       }});
  c.add({"apply_web_update",
         {{"baseUrl", ArgType::String}, {"files", ArgType::Array}, {"version", ArgType::String}},
         CommandMode::Background,
         [u](const json& a, const CallContext&) {
           return u->updater.apply_web_update(text_arg(a, "baseUrl"), a["files"], text_arg(a, "version"));
         }});
  c.add({"web_health_ok", {}, CommandMode::Sync, [u](const json&, const CallContext&) -> result<json> {
           u->updater.web_health_ok();
           return json(nullptr);
         }});
  c.add({"web_status", {}, CommandMode::Sync, [u](const json&, const CallContext&) -> result<json> {
           return u->updater.web_status();
         }});
  c.add({"check_update", {{"url", ArgType::String}}, CommandMode::Background, [u](const json& a, const CallContext&) {
           return u->updater.check_update(text_arg(a, "url"));
         }});
  c.add({"install_update",
         {{"url", ArgType::String}, {"md5", ArgType::String}},
         CommandMode::Background,
         [u](const json& a, const CallContext&) {
           return as_json(u->updater.install_update(
               text_arg(a, "url"), text_arg(a, "md5"),
               [](const std::filesystem::path& exe) { return platform::start_detached(exe, {"--silent"}); }));
         }});
}

}  // namespace veltra
