// GTK backend: the command bridge. Each web view gets window.__VELTRA__.invoke(name, args) at
// document start; calls travel as one JSON text through a reply-based script message handler,
// and the page's promise rejects with the Chinese error text as a plain string.
//
// The message handler is visible to every frame of the view, foreign ones included, and the
// message does not say which frame sent it. So the bridge script, injected only into top frames
// of the asset origin, prefixes each call with a key drawn at start-up; a message without it
// (any other frame posting to the handler directly) is refused.
#include <random>

#include "backend.gtk.h"
#include "identity.h"

namespace veltra::platform {

namespace {

// The reply-based message API rejects with an Error object; the shell's answer is always a JSON
// text {"ok":..., "value"|"err"} so that failures reach the page as plain strings.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__VELTRA__) return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veltra;
  if (!h) return;
  var key = "@KEY@";
  function invoke(name, args) {
    var text;
    try {
      text = key + JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('命令 ' + name + ' 的参数无法转换为 JSON');
    }
    return h.postMessage(text).then(function (answer) {
      var o = JSON.parse(answer);
      if (o.ok) return o.value;
      throw o.err;
    }, function (e) {
      throw (e && e.message) ? e.message : String(e);
    });
  }
  Object.defineProperty(window, '__VELTRA__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false
  });
})();)JS";

// 32 hex digits from the system's random source, once per process.
const std::string& bridge_key() {
  static const std::string key = [] {
    std::random_device rd;
    std::string k;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) k += hex[rd() & 15];
    return k;
  }();
  return key;
}

std::string bridge_script() {
  std::string s = kBridgeScript;
  s.replace(s.find("@KEY@"), 5, bridge_key());
  return s;
}

struct BridgeData {
  GtkBackend* backend;
  std::string label;
};

bool on_asset_origin(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return false;
  std::string u(uri), origin(kAssetOrigin);
  return u.compare(0, origin.size() + 1, origin + "/") == 0;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer p) {
  auto* d = static_cast<BridgeData*>(p);
  JSCContext* ctx = jsc_value_get_context(msg);
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  d->backend->handle_bridge(d->label, msg, [ctx, reply](std::string text) {
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  });
  return TRUE;
}

}  // namespace

void GtkBackend::install_bridge(WebKitUserContentManager* ucm, const std::string& label) {
  std::string allow = std::string(kAssetOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string source = bridge_script();
  auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "veltra", nullptr);
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::veltra", G_CALLBACK(on_bridge_message), new BridgeData{this, label},
      [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags(0));
}

void GtkBackend::handle_bridge(const std::string& label, JSCValue* msg, std::function<void(std::string)> answer) {
  auto it = windows_.find(label);
  constexpr const char* kRefused = R"({"ok":false,"err":"此页面不能调用桌面命令"})";
  // Only the top frame of an asset-origin page may call the shell: the view's address says the
  // page is ours, the key says the bridge script of that frame sent it.
  if (it == windows_.end() || !on_asset_origin(it->second.view) || !jsc_value_is_string(msg) || !bridge_) {
    answer(kRefused);
    return;
  }
  char* s = jsc_value_to_string(msg);
  std::string text(s ? s : "");
  g_free(s);
  const std::string& key = bridge_key();
  if (text.size() < key.size() || text.compare(0, key.size(), key) != 0) {
    answer(kRefused);
    return;
  }
  bridge_(label, text.substr(key.size()), std::move(answer));
}

}  // namespace veltra::platform
