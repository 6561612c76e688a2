// One-line log records on standard error with a local time stamp. Any thread.
#pragma once
#include <string_view>

namespace veltra::svc {

void log_line(std::string_view level, std::string_view text);
inline void log_info(std::string_view text) { log_line("信息", text); }
inline void log_warn(std::string_view text) { log_line("警告", text); }
inline void log_error(std::string_view text) { log_line("错误", text); }

}  // namespace veltra::svc
