// `veltra-service install-asr-model SRC`: installs a streaming transducer model for Chinese (the
// sherpa-onnx layout: encoder, decoder, joiner, tokens) from a folder or an archive the user has
// into <asr dir>/asr-models/, with manifest.json listing each file's size and SHA-256, and copies
// the speech engine beside it into <asr dir>/asr-runtime/. The pages load from both folders.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace veltra::svc {

struct AsrInstall {
  std::filesystem::path source;                       // folder or archive
  std::filesystem::path asr_dir;                      // receives asr-models/ and asr-runtime/
  std::optional<std::filesystem::path> runtime_from;  // the engine build (asr-runtime/ of make build)
};

// Checks and installs; returns the lines to print (what was installed, from where). A failure
// leaves an installed model as it was.
result<std::string> install_asr_model(const AsrInstall& job);

// Runs the sub-command from its arguments (after the sub-command's name); returns the exit code.
int run_install_asr_model(int argc, const char* const* argv, const std::filesystem::path& default_web,
                          const std::optional<std::filesystem::path>& default_runtime);

}  // namespace veltra::svc
