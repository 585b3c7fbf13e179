#pragma once
// The composition root: the features installed into the command table and connected to one
// another and to what shows their news. Every program that runs the helper's commands (the app,
// dure-cli, tests and benchmarks) composes them here.
#include "core/app.h"
#include "core/dispatcher.h"

namespace dure {

// Installs the body of every command the features declare.
void install_all_commands(Dispatcher& dispatcher);

// Connects the features: apply takes the model facts from the service's pricing list, the
// balance display listens to the account's balance news, and a completed sign-in or a page's wish
// shows the main window. Call once per App.
void connect_features(App& app);

}  // namespace dure
