#pragma once
// The program's own path, saved once at start: after an in-place update /proc/self/exe reads
// "<path> (deleted)", so later readers (launch at login, restart) take the saved one.
#include <filesystem>

namespace dure {

// Reads /proc/self/exe and keeps the answer. Call first thing in main.
void remember_executable_path();
// The saved path (empty when it could not be read).
const std::filesystem::path& executable_path();

}  // namespace dure
