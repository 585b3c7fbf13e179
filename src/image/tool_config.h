#pragma once
// The image tool's configuration (default model, resolutions, models with their sizes): built in,
// replaced by the website's copy once one is accepted; the image models the account's key can
// use; and the one tool definition the agents are shown.
#include <functional>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/settings.h"

namespace dure {

inline constexpr const char* kDefaultImageModel = "gpt-image-2.5-1k";
inline constexpr int kMaxReferenceImages = 8;

// The built-in configuration text; its note names the website copy's address.
std::string builtin_image_tool_text(const Settings& settings);

// A copy of the accepted website copy, else the built-in text parsed anew (null if it did not
// parse).
Json image_tool_config(const Settings& settings);

// The next image model id among the items of a model list's "data" array, advancing `it`; none
// when the items are exhausted. An image model's id contains "-image" or begins with
// "nano-banana".
std::optional<std::string> next_image_model_id(Json::const_iterator& it, Json::const_iterator end);

// One refresh, on the calling thread: the website copy (no Authorization), then the image key and
// the model list it can use. Every failure is silent and leaves the previous state.
void fetch_image_tool_manifest(const Settings& settings, const std::string& login);

// Starts a function on a thread of its own; throws when no thread can be started.
using ThreadStarter = std::function<void(std::function<void()>)>;
void start_detached(std::function<void()> body);

// Asks for a refresh: starts one on a new thread when none is running; while one runs, asks it
// for exactly one more run afterwards (with the latest login). A thread that cannot start is
// forgotten, so the next ask starts again; the caller never sees a failure.
void request_image_tool_refresh(const Settings& settings, const std::string& login,
                                const ThreadStarter& start = start_detached);

// The "tools/list" entry of generate_image, built from the current configuration and model list.
Json image_tool_definition(const Settings& settings);

// Forgets the website copy and the model list (tests).
void forget_image_tool_state();

}  // namespace dure
