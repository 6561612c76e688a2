// Argument checking for commands that take one JSON object of named arguments (the shell's
// desktop commands, the service's JSON bodies). A failure names the command and the argument.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace veltra {

enum class ArgType { String, Number, Integer, Boolean, Object, Array };

struct ArgSpec {
  std::string_view name;
  ArgType type;
  bool required = true;
};

// Checks `args` (an object, or null for "no arguments") against `wanted`. A null value counts as
// absent. Keys not listed are allowed.
result<void> check_args(std::string_view command, std::span<const ArgSpec> wanted, const nlohmann::json& args);

// The same check for a request's JSON body (the service's routes); the errors name the field:
// "缺少字段 title", "字段 title 应为文本", "请求体必须是 JSON 对象".
result<void> check_fields(std::span<const ArgSpec> wanted, const nlohmann::json& body);

// A text field of a checked object (a body that passed check_fields): its value; "" when it is
// absent, null or not a text.
std::string text_field(const nlohmann::json& body, std::string_view key);

// The same, trimmed of blanks at both ends, or nothing when it is longer than `max_chars`
// characters (the caller answers in its own words, "台词太长了…", "模型名太长").
std::optional<std::string> bounded_text(const nlohmann::json& body, std::string_view key, std::size_t max_chars);

// Chinese name of a type for error texts ("文本", "数字", ...).
std::string_view arg_type_name(ArgType t);

}  // namespace veltra
