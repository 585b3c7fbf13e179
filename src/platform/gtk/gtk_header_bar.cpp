#include "platform/gtk/gtk_header_bar.h"

#include <string>

namespace dure {

namespace {

constexpr char kDarkClass[] = "dark";

bool prefers_dark(GtkSettings* settings) {
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  // A theme named like "Adwaita-dark" is dark by itself, as the page's engine also reads it.
  std::string name = theme ? theme : "";
  g_free(theme);
  return dark || name.ends_with("-dark");
}

void follow_theme(GtkWidget* bar) {
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  if (prefers_dark(gtk_settings_get_default())) {
    gtk_style_context_add_class(style, kDarkClass);
  } else {
    gtk_style_context_remove_class(style, kDarkClass);
  }
}

}  // namespace

void install_header_bar(GtkWindow* window, const HeaderBar& colours) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  // An empty custom title: the page shows the name itself, and the window title ("DUre") stays
  // for window lists without being drawn here.
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  // The bar's own background only: no line, shade or gradient between it and the page.
  const std::string css = "headerbar { background: " + colours.light +
                          "; border: none; box-shadow: none; }\n"
                          "headerbar.dark { background: " +
                          colours.dark + "; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  follow_theme(bar);
  GtkSettings* settings = gtk_settings_get_default();
  auto changed =
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { follow_theme(GTK_WIDGET(data)); });
  // Connected for the bar's lifetime only.
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme", changed, bar,
                          static_cast<GConnectFlags>(0));
  g_signal_connect_object(settings, "notify::gtk-theme-name", changed, bar,
                          static_cast<GConnectFlags>(0));

  gtk_window_set_titlebar(window, bar);
  gtk_widget_show_all(bar);
}

}  // namespace dure
