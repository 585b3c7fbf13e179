#pragma once
// The UTF-8 helpers of the text layers (next_code_point, is_unicode_space,
// trim_leading_unicode_space) live in platform/utf8.h; this name stays for existing includes.
#include "platform/utf8.h"
