#include "platform/gtk/gtk_title_bar.h"

namespace dure {

namespace {

// The buttons' bar draws nothing of its own: the page shows through around the buttons, which sit
// in the middle of the page's 52 px header row. Without a compositing manager the window's own
// frame is a solid border; it goes too, so the window is exactly the page's size.
// (The window's frame is a node of its own, which a provider of the window's style context does
// not reach: the rules go to the screen, limited to windows of this kind by their class.)
constexpr char kClass[] = "page-title-bar";
constexpr char kCss[] =
    "window.page-title-bar headerbar.over { background: none; border: none; box-shadow: none;"
    " min-height: 52px; padding: 0 10px; margin: 0; }\n"
    "window.page-title-bar.solid-csd { padding: 0; border: none; box-shadow: none; margin: 0; }\n"
    "window.page-title-bar.solid-csd decoration { padding: 0; border: none; box-shadow: none;"
    " margin: 0; }\n";

void install_css_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

GtkWidget* overlay_title_bar(GtkWindow* window, GtkWidget* page) {
  // A title bar that is never shown: GTK draws the window's frame itself, so the window manager
  // puts no title bar above the page, and the page starts at the window's top edge.
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  // Close and minimise at the left, clear of the page's theme button at the right; the page
  // centres its logo and title so the buttons never cover them.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "close,minimize:");
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_set_halign(bar, GTK_ALIGN_START);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "over");
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kClass);
  install_css_once();

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), page);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  gtk_widget_show_all(bar);
  gtk_widget_show(overlay);
  return overlay;
}

}  // namespace dure
