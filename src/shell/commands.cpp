/*
 * Keeps commands in a map by name and turns each bridge message into one answer. dispatch_message
 * parses the text and wraps the string reply, then dispatch finds the command, checks its
 * arguments and runs its body through run_guarded, in place or on the pool. A failure on the way
 * travels back through the same reply as an error result.
 */
#include "commands.h"

#include <memory>

namespace veltra {

using nlohmann::json;

void CommandRegistry::add(Command c) {
  // Copied before `c` is moved from; adding a name again replaces the earlier command.
  auto name = c.name;
  commands_[name] = std::move(c);
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& [n, c] : commands_) out.push_back(n);
  return out;
}

result<json> run_guarded(const Command& c, const json& args, const CallContext& ctx) {
  try {
    return c.body(args, ctx);
  } catch (const std::exception& e) {
    return error{"命令 " + c.name + " 执行出错：" + e.what()};
  } catch (...) {
    return error{"命令 " + c.name + " 执行出错"};
  }
}

void CommandRegistry::dispatch(const std::string& name, const json& args, CallContext ctx, CommandReply reply) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(error{"未知命令：" + name});
    return;
  }
  const Command& cmd = it->second;
  if (auto ok = check_args(cmd.name, cmd.args, args); !ok) {
    reply(error{ok.message()});
    return;
  }
  if (cmd.mode == CommandMode::Sync) {
    reply(run_guarded(cmd, args, ctx));
    return;
  }
  // Background: the body may wait for the UI thread, so it must not run on it.
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  // The task holds `this` and a reference into commands_, so the registry must outlive it; map
  // nodes stay put when other commands are added.
  pool_.submit([this, &cmd, args, ctx = std::move(ctx), shared_reply] {
    auto res = std::make_shared<result<json>>(run_guarded(cmd, args, ctx));
    post_([shared_reply, res] { (*shared_reply)(std::move(*res)); });
  });
}

void CommandRegistry::dispatch_message(const std::string& message, CallContext ctx,
                                       std::function<void(std::string)> reply) {
  auto answer = [reply = std::move(reply)](result<json> r) {
    json out = r.ok() ? json{{"ok", true}, {"value", r.value()}} : json{{"ok", false}, {"err", r.message()}};
    // Invalid UTF-8 is replaced here, where dump() would otherwise throw.
    reply(out.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  json msg = json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("name") || !msg["name"].is_string()) {
    answer(error{"命令格式不正确"});
    return;
  }
  // A message without "args" runs with an empty object.
  json args = msg.value("args", json::object());
  dispatch(msg["name"].get<std::string>(), args, std::move(ctx), std::move(answer));
}

}  // namespace veltra
