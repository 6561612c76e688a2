// Where the program keeps its files. %LOCALAPPDATA% is the environment variable LOCALAPPDATA on
// every platform; on Linux the XDG data home stands in for it when it is unset.
#pragma once
#include <filesystem>
#include <optional>

namespace veltra {

// The local application-data folder, or nothing when no variable names one.
std::optional<std::filesystem::path> local_app_data();

// <local app data>/NuvraTiCi, or nothing when local_app_data() is unavailable. Not created here.
std::optional<std::filesystem::path> data_root();

// <data root>/web.
std::optional<std::filesystem::path> web_folder();

// <data root>/service/asr: the speech engine (asr-runtime/) and model (asr-models/) that
// `veltra-service install-asr-model` installs; the service and the shell serve them from here.
std::optional<std::filesystem::path> asr_folder();

}  // namespace veltra
