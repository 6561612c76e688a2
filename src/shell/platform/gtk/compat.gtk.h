// Toolkit quirks of the GTK backend, one small function each.
#pragma once
#include <gdk/gdk.h>

#include <optional>

namespace veltra::platform {

// Whether the window's _NET_WM_STATE, read from the X server, holds `atom_name`; nothing off X11.
// GTK 3's cached GdkWindowState lags behind the window manager after keep-above changes.
std::optional<bool> x11_state_has(GdkWindow* w, const char* atom_name);

}  // namespace veltra::platform
