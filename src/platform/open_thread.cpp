/*
 * Checks by hand that a target starts like a URL, then holds the calling thread for two seconds
 * before handing the target to the desktop.
 */
#include "platform/open_thread.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/desktop_apps.h"

namespace dure {

namespace {
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool starts_with_url_scheme(std::string_view text) {
  if (text.empty() || !is_letter(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return true;
    if (!is_letter(c) && !is_digit(c) && c != '+' && c != '.' && c != '-') return false;
  }
  // Text that ends before a colon, such as "notes", lands here; "a/b:c" already failed at its
  // slash.
  return false;
}

void open_thread(const std::string& target) {
  if (!starts_with_url_scheme(target)) return;
  clock().sleep_for(std::chrono::seconds(2));
  (void)desktop_apps().open_uri(target);
}

}  // namespace dure
