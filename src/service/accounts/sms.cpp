// The SMS gateway client (libcurl) and the console stand-in.
#include "sms.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "core/log.h"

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

namespace {

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

}  // namespace

result<void> send_sms(const SmsGateway& gw, const std::string& phone, const std::string& code,
                      const std::string& purpose) {
  if (gw.url.empty()) {
    // The one place a full code is written: the operator of a local service is its user.
    log_info("短信验证码 " + code + "（手机 " + mask_phone(phone) + "，用途：" + purpose_text(purpose) +
             "，5 分钟内有效）");
    return {};
  }
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return error{"无法初始化网络库"};
  CURL* c = curl_easy_init();
  if (!c) return error{"无法初始化网络请求"};
  const std::string body = nlohmann::json{{"phone", phone}, {"code", code}, {"purpose", purpose}}.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!gw.key.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + gw.key).c_str());
  curl_easy_setopt(c, CURLOPT_URL, gw.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return error{std::string("短信网关无法访问：") + curl_easy_strerror(rc)};
  if (status < 200 || status > 299) return error{"短信网关返回状态 " + std::to_string(status)};
  return {};
}

}  // namespace veltra::svc
