// GTK backend: windows. One GtkWindow holding one WebKitWebView per label.
#include <cstdlib>

#include "backend.gtk.h"
#include "identity.h"

namespace veltra::platform {

namespace {

struct DestroyData {
  GtkBackend* backend;
  std::string label;
};

bool starts_with_origin(const char* uri) {
  if (!uri) return false;
  std::string u(uri), origin = std::string(kAssetOrigin) + "/";
  return u.compare(0, origin.size(), origin) == 0;
}

}  // namespace

struct WindowSignals {
  static void destroyed(GtkWidget*, gpointer p) {
    auto* d = static_cast<DestroyData*>(p);
    d->backend->on_window_destroyed(d->label);
  }
};

result<void> GtkBackend::create_window(const WindowConfig& cfg) {
  assert_ui_thread(*this, "create_window");
  if (windows_.contains(cfg.label)) return error{"窗口 " + cfg.label + " 已存在"};

  auto* ucm = webkit_user_content_manager_new();
  install_bridge(ucm, cfg.label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);

  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (const char* c = std::getenv("VELTRA_CONSOLE"); c && std::string_view(c) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // A page's own window.open or target=_blank opens nothing in the shell.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // The microphone (voice following) is granted to the shell's own pages only.
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* req, gpointer) -> gboolean {
                     if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) && starts_with_origin(webkit_web_view_get_uri(v)))
                       webkit_permission_request_allow(req);
                     else
                       webkit_permission_request_deny(req);
                     return TRUE;
                   }),
                   nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), cfg.width, cfg.height);
  gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), cfg.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focused);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focused);
  if (cfg.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  GdkGeometry geo{};
  int hints = 0;
  if (cfg.min_size) {
    geo.min_width = cfg.min_size->first;
    geo.min_height = cfg.min_size->second;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.max_size) {
    geo.max_width = cfg.max_size->first;
    geo.max_height = cfg.max_size->second;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GdkWindowHints(hints));
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect_data(win, "destroy", G_CALLBACK(WindowSignals::destroyed), new DestroyData{this, cfg.label},
                        [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));
  windows_[cfg.label] = Win{win, view};

  webkit_web_view_load_uri(view, cfg.url.c_str());
  if (cfg.visible) gtk_widget_show_all(win);
  return {};
}

bool GtkBackend::has_window(const std::string& label) const {
  assert_ui_thread(*this, "has_window");
  return windows_.contains(label);
}

std::optional<bool> GtkBackend::is_always_on_top(const std::string& label) const {
  assert_ui_thread(*this, "is_always_on_top");
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(it->second.window);
  if (!gw) return std::nullopt;
  return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE) != 0;
}

void GtkBackend::on_window_destroyed(const std::string& label) {
  windows_.erase(label);
  // The process ends when its last window closes.
  if (windows_.empty() && running_) gtk_main_quit();
}

}  // namespace veltra::platform
