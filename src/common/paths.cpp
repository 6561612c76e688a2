/*
 * Derives each folder from the environment and creates none of them. The others all build on
 * local_app_data, so when it finds nothing they return nothing too.
 */
#include "paths.h"

#include <cstdlib>

#include "identity.h"

namespace veltra {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset; otherwise the folders would come out relative to the
  // current directory.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto v = env("LOCALAPPDATA")) return std::filesystem::path(*v);
#ifndef _WIN32
  // XDG_DATA_HOME wins over HOME, whose .local/share is the XDG default.
  if (auto v = env("XDG_DATA_HOME")) return std::filesystem::path(*v);
  if (auto v = env("HOME")) return std::filesystem::path(*v) / ".local" / "share";
#endif
  return std::nullopt;
}

std::optional<std::filesystem::path> data_root() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / std::string(kDataRootName);
}

std::optional<std::filesystem::path> web_folder() {
  auto root = data_root();
  if (!root) return std::nullopt;
  return *root / "web";
}

std::optional<std::filesystem::path> asr_folder() {
  auto root = data_root();
  if (!root) return std::nullopt;
  return *root / "service" / "asr";
}

}  // namespace veltra
