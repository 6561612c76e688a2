#include "json_args.h"

#include <cmath>
#include <string>

#include "text.h"

namespace veltra {

std::string_view arg_type_name(ArgType t) {
  // There is no default case, so a compiler can warn when a new ArgType is not handled; the return
  // after the switch serves only values outside the enum.
  switch (t) {
    case ArgType::String: return "文本";
    case ArgType::Number: return "数字";
    case ArgType::Integer: return "整数";
    case ArgType::Boolean: return "布尔值";
    case ArgType::Object: return "对象";
    case ArgType::Array: return "数组";
  }
  return "未知类型";
}

namespace {
bool matches(ArgType t, const nlohmann::json& v) {
  switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Number: return v.is_number();
    case ArgType::Integer:
      // Covers signed and unsigned values, so only floats reach the whole-number test: 2.0 passes,
      // 2.5 does not.
      if (v.is_number_integer()) return true;
      if (!v.is_number_float()) return false;
      {
        double d = v.get<double>();  // 2.0 from a page is an integer; past 2^53 it is not exact
        return std::abs(d) <= 9007199254740992.0 && d == std::floor(d);
      }
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::Object: return v.is_object();
    case ArgType::Array: return v.is_array();
  }
  return false;
}

// The wording of the refusals: commands name themselves and their arguments, bodies their fields.
struct Wording {
  std::string not_object;
  std::string missing;                  // followed by the name
  std::string before_name, after_name;  // around the name, then the type
};

result<void> check(const Wording& w, std::span<const ArgSpec> wanted, const nlohmann::json& args) {
  if (!args.is_null() && !args.is_object()) return error{w.not_object};
  for (const auto& a : wanted) {
    std::string name(a.name);
    const nlohmann::json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(name);
      if (it != args.end() && !it->is_null()) v = &*it;
    }
    if (v == nullptr) {
      if (a.required) return error{w.missing + name};
      continue;
    }
    if (!matches(a.type, *v)) return error{w.before_name + name + w.after_name + std::string(arg_type_name(a.type))};
  }
  return {};
}

}  // namespace

result<void> check_args(std::string_view command, std::span<const ArgSpec> wanted, const nlohmann::json& args) {
  std::string cmd(command);
  return check({"命令 " + cmd + " 的参数必须是一个 JSON 对象", "命令 " + cmd + " 缺少参数 ", "命令 " + cmd + " 的参数 ",
                " 应为"},
               wanted, args);
}

result<void> check_fields(std::span<const ArgSpec> wanted, const nlohmann::json& body) {
  // check lets null through as "no arguments", but a body must be an object, so null is refused
  // here first.
  if (!body.is_object()) return error{"请求体必须是 JSON 对象"};
  return check({"请求体必须是 JSON 对象", "缺少字段 ", "字段 ", " 应为"}, wanted, body);
}

std::string text_field(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return {};
  auto it = body.find(std::string(key));
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> bounded_text(const nlohmann::json& body, std::string_view key, std::size_t max_chars) {
  std::string text(trim(text_field(body, key)));
  if (utf8_chars(text) > max_chars) return std::nullopt;
  return text;
}

}  // namespace veltra
