/*
 * Asks the X server directly about a window's state instead of relying on GDK's cache. An empty
 * result means the state cannot be known, while false means the property was read and the atom is
 * not in it.
 */
#include "compat.gtk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace veltra::platform {

bool is_x11(GdkWindow* w) { return GDK_IS_X11_WINDOW(w); }

std::optional<bool> x11_state_has(GdkWindow* w, const char* atom_name) {
  if (!GDK_IS_X11_WINDOW(w)) return std::nullopt;
  // GTK writes _NET_WM_STATE itself before mapping: without a window manager that supports the
  // hint (_NET_SUPPORTING_WM_CHECK, _NET_SUPPORTED), the property is only our own request.
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(w), gdk_atom_intern(atom_name, FALSE)))
    return std::nullopt;
  GdkDisplay* gd = gdk_window_get_display(w);
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  Atom state = gdk_x11_get_xatom_by_name_for_display(gd, "_NET_WM_STATE");
  Atom want = gdk_x11_get_xatom_by_name_for_display(gd, atom_name);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The window can vanish on the server at any moment; untrapped, the resulting X error would end
  // the process.
  gdk_x11_display_error_trap_push(gd);
  int rc = XGetWindowProperty(d, GDK_WINDOW_XID(w), state, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data);
  if (gdk_x11_display_error_trap_pop(gd) != 0 || rc != Success) return std::nullopt;
  bool found = false;
  if (data && type == XA_ATOM && format == 32) {
    // Xlib hands format 32 items over as an array of longs, whatever their width, so Atom is the
    // right element type.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == want;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace veltra::platform
