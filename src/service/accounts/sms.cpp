// The SMS gateway client (through outbound.h) and the console stand-in.
#include "sms.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "outbound.h"

namespace veltra::svc {

std::string mask_phone(const std::string& phone) {
  if (phone.size() < 7) return "****";
  return phone.substr(0, 3) + "****" + phone.substr(phone.size() - 4);
}

std::string purpose_text(const std::string& purpose) {
  if (purpose == "login") return "登录";
  if (purpose == "reset") return "重置密码";
  if (purpose == "bind") return "绑定手机";
  if (purpose == "delete") return "注销账号";
  return purpose;
}

result<void> send_sms(const SmsGateway& gw, const std::string& phone, const std::string& code,
                      const std::string& purpose) {
  if (gw.url.empty()) {
    // The one place a full code is written: the operator of a local service is its user.
    log_info("短信验证码 " + code + "（手机 " + mask_phone(phone) + "，用途：" + purpose_text(purpose) +
             "，5 分钟内有效）");
    return {};
  }
  auto target = parse_target(gw.url);
  if (!target) return error{"短信网关地址无效：" + target.message()};
  FetchRequest req;
  req.target = std::move(*target);
  req.reach = Reach::Any;  // the administrator's gateway, which may be on the local network
  req.body = nlohmann::json{{"phone", phone}, {"code", code}, {"purpose", purpose}}.dump();
  req.headers = {"Content-Type: application/json"};
  if (!gw.key.empty()) req.headers.push_back("Authorization: Bearer " + gw.key);
  req.limits.connect = std::chrono::seconds(5);
  req.limits.first_byte = req.limits.idle = req.limits.total = std::chrono::seconds(10);
  req.limits.max_bytes = 64 * 1024;  // the answer is not read, only its status
  const auto got = fetch_once(std::move(req));
  switch (got.end) {
    case FetchEnd::Done: break;
    case FetchEnd::Timeout:
    case FetchEnd::FirstByteTimeout:
    case FetchEnd::IdleTimeout: return error{"短信网关无法访问：超时"};
    case FetchEnd::TooLarge: return error{"短信网关的回答太大"};
    default: return error{"短信网关无法访问：" + (got.error.empty() ? std::string("连接失败") : got.error)};
  }
  if (got.status < 200 || got.status > 299) return error{"短信网关返回状态 " + std::to_string(got.status)};
  return {};
}

}  // namespace veltra::svc
