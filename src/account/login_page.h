#pragma once
// The address of the sign-in page that a waiting browser sign-in opened, or none. A second click
// on "login" while an attempt waits opens this address again instead of starting over.
#include <optional>
#include <string>

#include "core/app.h"

namespace dure {

struct LoginPage : Guarded<std::optional<std::string>> {};
LoginPage& login_page();

}  // namespace dure
