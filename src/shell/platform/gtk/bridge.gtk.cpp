// GTK backend: the command bridge. Each web view gets window.__VELTRA__.invoke(name, args) at
// document start; calls travel as one JSON text through a reply-based script message handler,
// and the page's promise rejects with the Chinese error text as a plain string.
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
  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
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
  auto* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  // Only pages of the asset origin may call the shell.
  if (it == windows_.end() || !on_asset_origin(it->second.view) || !jsc_value_is_string(msg) || !bridge_) {
    answer(R"({"ok":false,"err":"此页面不能调用桌面命令"})");
    return;
  }
  char* s = jsc_value_to_string(msg);
  std::string text(s ? s : "");
  g_free(s);
  bridge_(label, text, std::move(answer));
}

}  // namespace veltra::platform
