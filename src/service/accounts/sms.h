// Sending SMS codes. With a gateway set (`smsGateway` in the settings) the code is POSTed there
// as JSON {phone, code, purpose}; without one, the local deployment's usual case, it is written
// to the service's console and log so that whoever runs the service can log in.
// Thread safety: send_sms blocks (network) and runs on the worker pool; no shared state.
#pragma once
#include <string>

#include "result.h"

namespace veltra::svc {

struct SmsGateway {
  std::string url;  // http(s) endpoint; empty: console and log
  std::string key;  // sent as "Authorization: Bearer <key>" when not empty
};

// "138****5678": what the log and the pages show of a phone number.
std::string mask_phone(const std::string& phone);

// The Chinese name of a code's purpose ("login" → "登录", "reset" → "重置密码", "bind" → "绑定手机",
// "delete" → "注销账号").
std::string purpose_text(const std::string& purpose);

// Delivers one code; a gateway that is unreachable, slow (10 s) or answers other than 2xx is a
// failure with a Chinese text for the log (the reply to the page stays generic).
result<void> send_sms(const SmsGateway& gw, const std::string& phone, const std::string& code,
                      const std::string& purpose);

}  // namespace veltra::svc
