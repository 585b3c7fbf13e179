#pragma once
// Opening a link with its default handler a moment later, from a short thread of its own: a
// client's writer starts it for the client's own link once its files are written.
#include <string>
#include <string_view>

namespace dure {

// Whether the text begins with a URL scheme: a letter, then letters, digits, "+", "." or "-",
// then ":".
bool starts_with_url_scheme(std::string_view text);

// The body of the thread: sleeps 2 s (on the process clock), then opens the target with its
// default handler (desktop_apps().open_uri) and does not wait for it. A target without a URL
// scheme is refused before anything runs, so it is never taken for a file. Every failure is
// ignored.
void open_thread(const std::string& target);

}  // namespace dure
