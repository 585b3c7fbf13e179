#pragma once
// GLib describes its failures in the session's language, English outside a Chinese locale: the
// app shows a short Chinese text of its own for each kind of failure instead.
#include <glib.h>

#include <string>
#include <string_view>

namespace dure {

// The text of a GIO or spawn failure; `otherwise` for one this table does not know (or none).
std::string gio_error_text(const GError* error, std::string_view otherwise);

// The same, and frees the error.
std::string take_gio_error(GError*& error, std::string_view otherwise);

// Why an address could not be opened with its default handler; frees the error. GIO says "not
// supported" when no application handles the address's kind.
std::string take_open_error(GError*& error);

}  // namespace dure
