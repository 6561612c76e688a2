// The start-up steps that run before any window: stale staging, the switch marker and its
// rollback, the self-test trigger (the web engine's environment is the platform layer's). Pure file and string logic,
// tested directly; every file-system error is ignored so that start-up always continues.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace veltra::startup {

// Step 1: deletes <root>/web_staging with its contents, if present.
void clear_stale_staging(const std::filesystem::path& root);

// Before step 2: a switch that stopped between its two renames (web gone, web_prev there) is
// undone: web_prev becomes web again with its manifest, and the marker goes.
void recover_interrupted_switch(const std::filesystem::path& root);

// Step 2: "1" (trimmed) becomes "2"; anything else rolls web_prev back over web (when web_prev
// exists), with the manifest that belongs to it, and deletes the marker.
void check_switch_marker(const std::filesystem::path& root);

// The self-test runs only when TP_SELFTEST is exactly "1".
bool selftest_requested();

}  // namespace veltra::startup
