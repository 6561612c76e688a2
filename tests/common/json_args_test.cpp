// Argument checking: every refusal names the command and the argument.
#include <gtest/gtest.h>

#include "json_args.h"

using nlohmann::json;
using veltra::ArgSpec;
using veltra::ArgType;

// Runs check_args over a table of JSON texts against one fixed argument list. An empty error
// string stands for acceptance, so a single comparison covers both outcomes.
TEST(JsonArgs, RefusesMissingAndMistypedArguments) {
  // The false on url makes it optional: it may be absent or null, but a value of the wrong type is
  // still refused. For index and onTop null counts as missing.
  const ArgSpec wanted[] = {{"index", ArgType::Integer}, {"onTop", ArgType::Boolean}, {"url", ArgType::String, false}};
  struct Case {
    const char* args;
    const char* error;  // "" when accepted
  } cases[] = {
      {R"({"index": 2, "onTop": true})", ""},
      {R"({"index": 2.0, "onTop": false, "url": null})", ""},
      {R"({"index": 2, "onTop": true, "url": "/x", "extra": 1})", ""},
      {R"({"onTop": true})", "命令 open_extra_window 缺少参数 index"},
      {R"({"index": null, "onTop": true})", "命令 open_extra_window 缺少参数 index"},
      {R"({"index": 1.5, "onTop": true})", "命令 open_extra_window 的参数 index 应为整数"},
      {R"({"index": "2", "onTop": true})", "命令 open_extra_window 的参数 index 应为整数"},
      {R"({"index": 2, "onTop": "yes"})", "命令 open_extra_window 的参数 onTop 应为布尔值"},
      {R"({"index": 2, "onTop": true, "url": 5})", "命令 open_extra_window 的参数 url 应为文本"},
      {R"([1, 2])", "命令 open_extra_window 的参数必须是一个 JSON 对象"},
      {R"("text")", "命令 open_extra_window 的参数必须是一个 JSON 对象"},
  };
  for (const auto& c : cases) {
    // 2.0 is parsed as a floating-point number and still passes as an integer because its value is
    // whole; 1.5 does not.
    auto r = veltra::check_args("open_extra_window", wanted, json::parse(c.args));
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.error) << c.args;
  }
}

TEST(JsonArgs, NoArgumentsAcceptsNullAndEmpty) {
  // A default-constructed json is null, not an empty object.
  EXPECT_TRUE(veltra::check_args("app_version", {}, json()).ok());
  EXPECT_TRUE(veltra::check_args("app_version", {}, json::object()).ok());
}
