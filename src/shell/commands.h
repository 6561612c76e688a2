// The registry of desktop commands that pages call through the bridge
// (window.__VELTRA__.invoke(name, args)). Arguments are checked before a body runs; every call
// gets exactly one answer: a JSON value or a Chinese error text.
//
// Threads: dispatch() runs on the UI thread. Synchronous bodies run there in arrival order;
// background bodies (the window-creating commands) run on the task pool, and their answer is
// handed back to the UI thread through `post`.
#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_args.h"
#include "result.h"
#include "task_pool.h"

namespace veltra {

struct CallContext {
  std::string window;  // label of the calling window
};

using CommandBody = std::function<result<nlohmann::json>(const nlohmann::json& args, const CallContext&)>;
using CommandReply = std::function<void(result<nlohmann::json>)>;

enum class CommandMode { Sync, Background };

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandMode mode = CommandMode::Sync;
  CommandBody body;
};

class CommandRegistry {
 public:
  using Post = std::function<void(std::function<void()>)>;
  CommandRegistry(TaskPool& pool, Post post_to_ui) : pool_(pool), post_(std::move(post_to_ui)) {}

  void add(Command c);
  bool has(const std::string& name) const { return commands_.contains(name); }
  std::vector<std::string> names() const;

  // Checks and runs one call; `reply` is called exactly once, on the UI thread.
  void dispatch(const std::string& name, const nlohmann::json& args, CallContext ctx, CommandReply reply);

  // Decodes a bridge message {"name": ..., "args": {...}} and dispatches it; `reply` gets the
  // bridge's answer text {"ok":true,"value":...} or {"ok":false,"err":"..."}.
  void dispatch_message(const std::string& message, CallContext ctx, std::function<void(std::string)> reply);

 private:
  TaskPool& pool_;
  Post post_;
  std::map<std::string, Command, std::less<>> commands_;
};

// Runs a body, turning an escaping exception into an error text naming the command.
result<nlohmann::json> run_guarded(const Command& c, const nlohmann::json& args, const CallContext& ctx);

}  // namespace veltra
