#pragma once
// Browser sign-in: an authorization-code exchange with PKCE through the default browser and a
// loopback callback listener on a free port.
#include <chrono>
#include <optional>
#include <string>

#include "core/app.h"
#include "platform/result.h"

namespace dure {

// The slot of the sign-in page address a waiting attempt opened.
using LoginPageSlot = Guarded<std::optional<std::string>>;

// Runs the whole sign-in: opens the page, waits up to 300 s for the callback, exchanges the
// code, stores the login and puts it into Session. Answers the welcome money text, or none.
Result<std::optional<std::string>> browser_login(App& app, LoginPageSlot& login_page);

// The command `logout`: forgets the login here and tells the service.
void logout(App& app);

// The device id sent with every token exchange; none when the system random source fails.
std::optional<std::string> device_id(const Settings& settings,
                                     const std::filesystem::path& data_dir);

}  // namespace dure
