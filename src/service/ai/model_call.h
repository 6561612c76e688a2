// One whole answer from a model, for callers that need text rather than a relayed stream (the
// co-pilot's chain): a model server on this computer or an OpenAI-compatible provider, asked
// once under its own time and size limits through the outbound wrapper; and the model list of
// a local model server. Network thread.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "outbound.h"
#include "result.h"

namespace veltra::svc::ai {

// A loopback target for a model server: an http(s) URL whose host is a loopback address or
// localhost and whose path is a model server's (/api/chat, /api/tags, or /v1/...), or the reason.
result<Target> local_model_target(const std::string& url);

// The chat and model-list endpoints of a base address, as the pages build them.
std::string chat_url(std::string base, bool native, bool local);
std::string models_url(std::string base, bool native);

struct ModelSpec {
  std::string name;
  std::string url;  // base address
  std::string key;  // bearer key for a provider, or empty
  bool native = false;
  std::chrono::milliseconds limit{3000};  // the whole try: connect, answer, body
};

struct ModelAnswer {
  bool ok = false;
  std::string text;  // the answer's text (whole, as the model wrote it)
  std::string why;   // for a failure: what went wrong, in Chinese, without any of the request's text
};

inline constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

// Asks `m` once, not streamed, and reads the whole answer (an answer that streams anyway, as
// NDJSON or event-stream lines, is read too). `loopback_ok`: a provider on loopback is allowed
// (the tests' switch); addresses on this computer are reached only with a model server's path.
boost::asio::awaitable<ModelAnswer> ask_model(Fetcher& fetcher, const ModelSpec& m, const nlohmann::json& messages,
                                              double temperature, int max_tokens, bool loopback_ok);

struct LocalModel {
  std::string name;
  std::int64_t size = 0;  // bytes on disk as the server reports them; 0 when unknown
};

// The models of the native model server at `base` (its /api/tags), or nothing when it cannot be
// read within `limit`.
boost::asio::awaitable<std::optional<std::vector<LocalModel>>> local_models(Fetcher& fetcher, const std::string& base,
                                                                            std::chrono::milliseconds limit);

}  // namespace veltra::svc::ai
