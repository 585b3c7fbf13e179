#pragma once
// The help chat: one question (the whole conversation) to the service's chat completions,
// paid with one of the user's own keys, and the reply text or one ready-to-show failure.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// One message of the conversation as the page sends it.
struct ChatMsg {
  std::string role;
  std::string content;
  std::vector<std::string> images;  // data URLs
};
// The record check of one `messages` entry (an object, or an array of role, content, images):
// the argument error detail, or none.
Status check_chat_msg(const Json& value);
ChatMsg parse_chat_msg(const Json& value);

// The first model of the preference list that the key offers, else its first model.
std::optional<std::string> pick_chat_model(const std::vector<std::string>& ids);
// The same for questions with pictures; models that cannot read pictures are never picked.
std::optional<std::string> pick_alt_chat_model(const std::vector<std::string>& ids);
// EXPIRED from the key's model list means the chat key, not the login.
std::string chat_key_error_text(const std::string& error);

// The fixed first message of every request.
std::string chat_system_prompt(const Settings& settings);
// The request body for these messages and this context, with the chat model and the picture
// model (none: no pictures are sent).
Json build_chat_body(const std::string& system_prompt, const std::vector<ChatMsg>& messages,
                     const std::optional<std::string>& context, const std::string& model,
                     const std::optional<std::string>& picture_model);

// One question: the reply text or a failure text. EXPIRED comes only from the login's calls.
Result<std::string> ask_assistant(const Settings& settings, const std::string& login,
                                  const std::vector<ChatMsg>& messages,
                                  const std::optional<std::string>& context);
// Forgets the cached chat key (tests).
void forget_chat_key();

}  // namespace dure
