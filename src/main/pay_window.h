#pragma once
// The payment window "pay": the one window that shows an outside page (the payment provider's),
// with no bridge, no events, and a guard on every navigation. When the provider sends the
// browser back to the service's website, the guard refuses that page and the window closes.
#include <string>

#include "core/app.h"
#include "core/dispatcher.h"

namespace dure {

inline constexpr const char* kPayWindow = "pay";

// The website's host as a parsed URL reports it (lower case, no scheme, port or path); empty
// when the origin does not parse.
std::string website_host(const Settings& settings);

// Whether the payment window may go to this address. Allowed: http and https pages of any host
// but the website's, about:blank, and what only a page's own frames load (about:srcdoc, blob:).
// A page of the website's host is refused and the window is closed from a thread of its own;
// every other address (the app's own pages, file:, data:, javascript: ...) is refused.
bool pay_navigation_guard(App& app, const std::string& host, const std::string& url);

// Destroys the payment window when it exists; failures are ignored.
void close_pay_window(App& app);

// Places the order, starts the close watch of the balance and opens the payment window on the
// payment page in place of an open one; the money to pay, possibly empty.
Result<std::string> topup(App& app, int64_t amount, const std::string& method);

// Installs topup.
void install_topup_command(Dispatcher& dispatcher);

}  // namespace dure
