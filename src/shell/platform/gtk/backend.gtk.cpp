// GTK backend: toolkit start, the event loop, posting to the UI thread, and the shared web context.
#include "backend.gtk.h"

#include <cstdio>
#include <cstdlib>

#include "crash_log.h"
#include "identity.h"
#include "paths.h"

namespace veltra::platform {

void assert_ui_thread(const GtkBackend& b, const char* what) {
  if (!b.on_ui_thread()) {
    std::fprintf(stderr, "veltra: %s called off the UI thread\n", what);
    std::abort();
  }
}

GtkBackend::GtkBackend() : ui_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  io_pool_.reset();
  if (context_) g_object_unref(context_);
}

bool GtkBackend::init(int* argc, char*** argv) {
  ui_thread_ = std::this_thread::get_id();
  for (int i = 0; i < *argc; ++i) argv_.emplace_back((*argv)[i]);
  g_set_prgname(std::string(kAppId).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(argc, argv)) return false;
  io_pool_ = std::make_unique<TaskPool>(4);
  return true;
}

int GtkBackend::run() {
  assert_ui_thread(*this, "run");
  if (windows_.empty()) return exit_code_;
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_;
}

void GtkBackend::quit(int code) {
  assert_ui_thread(*this, "quit");
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

void GtkBackend::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (const std::exception& e) {
          crash::report(std::string("界面线程任务出错：") + e.what());
        } catch (...) {
          crash::report("界面线程任务出错（未知异常）");
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WebKitWebContext* GtkBackend::context() {
  if (context_) return context_;
  // Storage lives under <local app data>/com.veltra so that tests with their own LOCALAPPDATA
  // start empty and the user's scripts persist across runs.
  WebKitWebsiteDataManager* mgr = nullptr;
  if (auto base = local_app_data()) {
    auto data = (*base / std::string(kAppId) / "webview").string();
    auto cache = (*base / std::string(kAppId) / "webview-cache").string();
    mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                          nullptr);
  } else {
    mgr = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);

  std::string scheme(kAssetScheme);
  auto* sec = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkBackend*>(self)->answer_scheme(req); }, this,
      nullptr);
  return context_;
}

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

// X11 and Wayland sessions here look local even over a remote desktop, and WebKitGTK needs no
// arguments for one: nothing to prepare.
void prepare_environment() {}

}  // namespace veltra::platform
