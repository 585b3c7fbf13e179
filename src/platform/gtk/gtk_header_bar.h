#pragma once
// The title bar of a window of the app's own pages: a header bar without title text that takes
// the page's background colour in the light and the dark theme.
#include <gtk/gtk.h>

#include "platform/shell.h"

namespace dure {

// Puts the header bar on the window (before it is shown). The window keeps its title for window
// lists; the bar follows the process's dark preference, which the page's theme choice sets.
void install_header_bar(GtkWindow* window, const HeaderBar& colours);

}  // namespace dure
