// GTK backend: windows. One GtkWindow holding one WebKitWebView per label.
#include <cstdlib>

#include "backend.gtk.h"
#include "compat.gtk.h"
#include "crash_log.h"
#include "identity.h"
#include "windows.h"

namespace veltra::platform {

namespace {

// Keeps one GtkWindow and its web view per label in windows_: create_window adds the entry, and
// the window's destroy signal takes it out, ending the main loop after the last one. Signal
// handlers carry the backend and a label instead of a window pointer. Pages that want a new
// window, and navigations a window refuses, both go through new_window, which posts them to the
// shell's handler. The operations on a label run on the UI thread and look it up anew on each
// call.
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

// GObject callbacks are plain function pointers, so these are static and get their state through
// the last argument, a DestroyData owned by the connection.
struct WindowSignals {
  static void destroyed(GtkWidget*, gpointer p) {
    auto* d = static_cast<DestroyData*>(p);
    // The label passed by reference lives in the DestroyData, not in windows_, so it outlasts the
    // erase of the entry.
    d->backend->on_window_destroyed(d->label);
  }
  // The window system may leave or enter full screen on its own (a key of the window manager).
  static gboolean state_changed(GtkWidget*, GdkEventWindowState* ev, gpointer p) {
    auto* d = static_cast<DestroyData*>(p);
    // Other state changes, such as minimising, leave the stored flag alone. The lookup can fail
    // when the entry has already been erased.
    if (ev->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
      if (auto* w = d->backend->find(d->label))
        w->fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // FALSE lets the event go on to GTK's other handlers.
    return FALSE;
  }
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    auto* d = static_cast<DestroyData*>(p);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    // A request without an address is handed on as an empty string.
    d->backend->new_window(d->label, uri ? uri : "");
    return nullptr;  // the shell opens what it opens itself
  }
  // A window that keeps its page: a navigation it may not follow is refused before it starts
  // (the page and its requests go on) and handed on like a new-window request. The policy does
  // not tell frames apart, so beside our own pages (whose only frame of our origin is the
  // stage, which may stay) it takes what a person follows, links and forms; a frame of another
  // site loading its own address is left alone.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer p) {
    // FALSE leaves the decision to WebKit's default handling; response and new-window decisions go
    // that way.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* d = static_cast<DestroyData*>(p);
    auto* w = d->backend->find(d->label);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    // home is the address the window was created with, since this handler is connected only when
    // keep_page is set.
    if (!w || !uri || windows::may_replace(w->home, uri)) return FALSE;
    auto kind = webkit_navigation_action_get_navigation_type(action);
    // Loads started by script, reloads and history steps have other types and do not count as
    // followed.
    bool followed = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                    kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    // A clicked link to another site is taken, while a foreign frame loading itself has another
    // type and passes. An address of our origin that may_replace turned down is taken whatever its
    // type.
    if (!starts_with_origin(uri) && !followed) return FALSE;
    // Ignoring the decision and returning TRUE belong together: the first cancels the load, the
    // second tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decision);
    d->backend->new_window(d->label, uri);
    return TRUE;
  }
};

// label and uri are captured by value, because the strings they come from belong to the signal's
// data and may be gone when the posted call runs.
void GtkBackend::new_window(const std::string& label, const std::string& uri) {
  // Not inside WebKit's signal: the handler may create a window.
  post([this, label, uri] {
    if (new_window_) new_window_(label, uri);
  });
}

result<void> GtkBackend::open_external(const std::string& url) {
  assert_ui_thread(*this, "open_external");
  std::string prog = "xdg-open";
  // The address is an argument of its own and no command line is parsed, so it needs no quoting
  // here.
  std::vector<char*> args{prog.data(), const_cast<char*>(url.c_str()), nullptr};
  GError* err = nullptr;
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  // Success means only that xdg-open was started; its exit status is not seen. GLib reaps the
  // child itself, since the flags do not ask it to leave that to the caller.
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &err)) {
    std::string why = err ? err->message : "未知错误";
    if (err) g_error_free(err);
    return error{"无法打开系统浏览器：" + why};
  }
  return {};
}

// The order matters: bridge, view, signal handlers, window and the windows_ entry all stand before
// the page starts loading.
result<void> GtkBackend::create_window(const WindowConfig& cfg) {
  assert_ui_thread(*this, "create_window");
  if (windows_.contains(cfg.label)) return error{"窗口 " + cfg.label + " 已存在"};

  auto* ucm = webkit_user_content_manager_new();
  // Installed before the view exists, so that the first page already finds the bridge at document
  // start.
  install_bridge(ucm, cfg.label);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the manager; this gives up the one from its creation.
  g_object_unref(ucm);

  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Only the exact value 1 turns console output on.
  if (const char* c = std::getenv("VELTRA_CONSOLE"); c && std::string_view(c) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // A page's own window.open or target=_blank: the shell's handler decides what opens.
  g_signal_connect_data(
      view, "create", G_CALLBACK(WindowSignals::create), new DestroyData{this, cfg.label},
      [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));
  // Without keep_page there is no handler, and no navigation of the window is refused here.
  if (cfg.keep_page)
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), new DestroyData{this, cfg.label},
        [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));
  // The microphone (voice following) is granted to the shell's own pages only.
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* req, gpointer) -> gboolean {
                     if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) && starts_with_origin(webkit_web_view_get_uri(v)))
                       webkit_permission_request_allow(req);
                     else webkit_permission_request_deny(req);
                     // The request was answered either way above, so TRUE stops further handling.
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
  // A window created without focus neither takes it when it appears nor accepts it afterwards,
  // unless set_click_through changes that.
  gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focused);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focused);
  if (cfg.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  // hints tells GTK which fields count. With a minimum of 400x300 and no maximum, only
  // GDK_HINT_MIN_SIZE is set and the zero maximum is ignored.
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
  // Transparency needs each layer: a visual with alpha, no theme background painted by GTK, and a
  // clear background in the view. The visual must be chosen before the window is realized, hence
  // before it is shown.
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // A screen may have no RGBA visual; the window then keeps its default one.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  if (cfg.title_from_page)
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                       const char* t = webkit_web_view_get_title(v);
                       // While a page has no title, the window keeps the one it had, at first the
                       // configured title.
                       if (t && *t) gtk_window_set_title(GTK_WINDOW(w), t);
                     }),
                     win);
  // Every connection gets a DestroyData of its own, because each closure deletes the one it was
  // given.
  g_signal_connect_data(
      win, "destroy", G_CALLBACK(WindowSignals::destroyed), new DestroyData{this, cfg.label},
      [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));
  g_signal_connect_data(
      win, "window-state-event", G_CALLBACK(WindowSignals::state_changed), new DestroyData{this, cfg.label},
      [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));
  // Stored before the load, because the bridge and the policy handler find the window by label.
  // home stays empty without keep_page.
  windows_[cfg.label] = Win{win, view, false, cfg.keep_page ? cfg.url : std::string()};

  webkit_web_view_load_uri(view, cfg.url.c_str());
  // A window that starts hidden loads its page all the same; present can show it later.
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
  // There is no GdkWindow before the window is realized, so the state is unknown until then.
  if (!gw) return std::nullopt;
  // GDK's cached state can lag behind the window manager; on X11 ask the server itself, and
  // report nothing when no window manager keeps the state.
  if (is_x11(gw)) return x11_state_has(gw, "_NET_WM_STATE_ABOVE");
  return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE) != 0;
}

// Runs from the destroy signal, whoever caused it. The running_ test keeps gtk_main_quit from
// being called when no main loop is marked as running.
void GtkBackend::on_window_destroyed(const std::string& label) {
  windows_.erase(label);
  // The process ends when its last window closes.
  if (windows_.empty() && running_) gtk_main_quit();
}

}  // namespace veltra::platform

// ---- window operations of the commands ----------------------------------------------------

namespace veltra::platform {

namespace {
// Null stands both for an unknown label and for a window not yet realized; callers that use it
// give one answer for the two.
GdkWindow* gdk_of(const GtkBackend::Win* w) { return w ? gtk_widget_get_window(w->window) : nullptr; }
result<void> missing(const std::string& label) { return error{"窗口 " + label + " 不存在"}; }
}  // namespace

// The pointer leads into windows_ and holds only until the entry is erased, so look the label up
// again after anything that may destroy a window.
GtkBackend::Win* GtkBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}
const GtkBackend::Win* GtkBackend::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Returns copies, so a caller such as relaunch can destroy windows while it walks the list.
std::vector<std::string> GtkBackend::window_labels() const {
  assert_ui_thread(*this, "window_labels");
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

result<void> GtkBackend::close_window(const std::string& label) {
  assert_ui_thread(*this, "close_window");
  auto* w = find(label);
  if (!w) return missing(label);
  // This acts like a press of the close button and finishes later: the entry stays in windows_
  // until the destroy signal comes.
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

// An unknown label is ignored. Without focus the window is shown and restored, but not asked to
// become active.
void GtkBackend::present(const std::string& label, bool focus) {
  assert_ui_thread(*this, "present");
  auto* w = find(label);
  if (!w) return;
  gtk_widget_show_all(w->window);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  if (focus) gtk_window_present(GTK_WINDOW(w->window));
}

result<void> GtkBackend::set_always_on_top(const std::string& label, bool on) {
  assert_ui_thread(*this, "set_always_on_top");
  auto* w = find(label);
  if (!w) return missing(label);
  // A request to the window manager, which may not follow it; is_always_on_top reads the outcome.
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
  return {};
}

std::optional<std::string> GtkBackend::window_title(const std::string& label) const {
  assert_ui_thread(*this, "window_title");
  auto* w = find(label);
  if (!w) return std::nullopt;
  const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
  if (!t) return std::nullopt;
  // Copied, because GTK owns the title and may replace it.
  return std::string(t);
}

std::optional<std::pair<long long, long long>> GtkBackend::outer_size_physical(const std::string& label) const {
  assert_ui_thread(*this, "outer_size_physical");
  GdkWindow* gw = gdk_of(find(label));
  if (!gw) return std::nullopt;
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);  // application pixels, frame included
  // GDK measures in application pixels: 800x600 at scale 2 gives 1600x1200.
  long long f = gdk_window_get_scale_factor(gw);
  return std::pair{static_cast<long long>(r.width) * f, static_cast<long long>(r.height) * f};
}

std::optional<double> GtkBackend::scale_factor(const std::string& label) const {
  assert_ui_thread(*this, "scale_factor");
  GdkWindow* gw = gdk_of(find(label));
  if (!gw) return std::nullopt;
  // GDK 3 has whole-number scales only, so the result is 1.0 or 2.0 and not 1.5.
  return static_cast<double>(gdk_window_get_scale_factor(gw));
}

result<void> GtkBackend::set_click_through(const std::string& label, bool on) {
  assert_ui_thread(*this, "set_click_through");
  auto* w = find(label);
  GdkWindow* gw = gdk_of(w);
  // A missing window gives a null gw too, so w can be used without a test below.
  if (!gw) return error{"无法取得浮窗的原生窗口"};
  // An empty input shape lets clicks through; refusing focus keeps a click from activating it.
  if (on) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    // A null region, unlike an empty one, removes the shape, and the whole window takes input
    // again.
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
  gtk_window_set_accept_focus(GTK_WINDOW(w->window), !on);
  return {};
}

result<void> GtkBackend::set_alpha(const std::string& label, int alpha) {
  assert_ui_thread(*this, "set_alpha");
  auto* w = find(label);
  if (!w) return error{"无法取得浮窗的原生窗口"};
  // 255 becomes 1.0, 128 about 0.5 and 0 fully transparent; GTK clamps values outside that range.
  gtk_widget_set_opacity(w->window, alpha / 255.0);
  return {};
}

std::optional<bool> GtkBackend::is_fullscreen(const std::string& label) const {
  assert_ui_thread(*this, "is_fullscreen");
  auto* w = find(label);
  if (!w) return std::nullopt;
  // Reads the flag kept by set_fullscreen and state_changed, without asking the window system.
  return w->fullscreen;
}

result<void> GtkBackend::set_fullscreen(const std::string& label, bool on) {
  assert_ui_thread(*this, "set_fullscreen");
  auto* w = find(label);
  if (!w) return missing(label);
  if (on) gtk_window_fullscreen(GTK_WINDOW(w->window));
  else gtk_window_unfullscreen(GTK_WINDOW(w->window));
  // The change itself comes later; setting the flag now lets an is_fullscreen right after see the
  // wish, and state_changed corrects it by what happens.
  w->fullscreen = on;
  return {};
}

result<void> GtkBackend::relaunch() {
  assert_ui_thread(*this, "relaunch");
  std::string exe = "/proc/self/exe";
  // The link gives the real path of the program; if it cannot be read, the link itself is run.
  if (gchar* real = g_file_read_link("/proc/self/exe", nullptr)) {
    exe = real;
    g_free(real);
  }
  // With argv_ holding app and --x, this becomes the path, app, --x and null:
  // G_SPAWN_FILE_AND_ARGV_ZERO takes the first as the file and the rest as its argv. The entries
  // point into exe and argv_, which must not change before the spawn.
  std::vector<char*> args{exe.data()};  // the file to run, then the argument vector
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  GError* err = nullptr;
  // Same executable, same command line, same environment; no shell in between. Started before
  // the windows close, so that a failure leaves the user where they were.
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr, &err)) {
    std::string why = err ? err->message : "未知错误";
    if (err) g_error_free(err);
    crash::report("重新启动失败：" + exe + "：" + why);
    return error{"重新启动失败：" + why};
  }
  // Each label is looked up again, because destroying one window may already have removed another.
  for (auto& label : window_labels())
    if (auto* w = find(label)) gtk_widget_destroy(w->window);
  // On success the call does not return; the result carries failures only.
  std::exit(0);
}

}  // namespace veltra::platform
