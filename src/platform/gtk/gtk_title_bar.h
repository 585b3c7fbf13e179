#pragma once
// The title bar of a window that shows the app's own page edge to edge: no strip above the page,
// the window buttons floating over the page's top-left corner.
#include <gtk/gtk.h>

namespace dure {

// Makes the window draw its own (empty) frame, so the window manager adds no title bar, and
// answers an overlay that holds the page with the window buttons over its top-left corner; the
// caller puts the overlay into the window in place of the page. The buttons follow the process's
// dark preference, which the page's theme choice sets; the page's drag regions move the window.
GtkWidget* overlay_title_bar(GtkWindow* window, GtkWidget* page);

}  // namespace dure
