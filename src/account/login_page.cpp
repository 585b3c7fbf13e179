/*
 * Keeps one process-wide LoginPage, made on first use, never destroyed.
 */
#include "account/login_page.h"

namespace dure {

LoginPage& login_page() {
  static auto* slot = new LoginPage();
  return *slot;
}

}  // namespace dure
