// The desktop shortcut, made at every start when it is missing and never updated: on Linux the
// desktop entry Veltra.desktop in the user's XDG desktop folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace veltra::shortcut {

// The desktop folder: XDG_DESKTOP_DIR of <config home>/user-dirs.dirs ($HOME expanded), else
// $HOME/Desktop; nothing without a HOME.
std::optional<std::filesystem::path> desktop_folder();

// The entry's text for `exe` started in `dir`.
std::string desktop_entry(const std::filesystem::path& exe, const std::filesystem::path& dir);

// Creates <desktop>/Veltra.desktop unless a file of that name exists (or the folder does not);
// every failure is silent. True when it wrote one.
bool ensure(const std::filesystem::path& desktop, const std::filesystem::path& exe);

}  // namespace veltra::shortcut
