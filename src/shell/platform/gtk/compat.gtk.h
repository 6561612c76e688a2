// Toolkit quirks of the GTK backend, one small function each.
#pragma once
#include <gdk/gdk.h>

#include <optional>

namespace veltra::platform {

bool is_x11(GdkWindow* w);

// Whether the window's _NET_WM_STATE, read from the X server, holds `atom_name`; nothing off X11
// or when no window manager supports the hint (the property then holds only GTK's request).
// GTK 3's cached GdkWindowState lags behind the window manager after keep-above changes.
std::optional<bool> x11_state_has(GdkWindow* w, const char* atom_name);

}  // namespace veltra::platform
