// The signed-in account's own security paths: its devices (live sessions) and remote logout,
// its login history, password change, phone binding, and deleting the account with everything
// it holds. Every path needs a session and acts on that session's account only; the sensitive
// ones pass the slider and, where the account has one, its password.
// Sections: devices and history, password, phone, deletion, registration.
#include "accounts_http.h"
#include "core/log.h"
#include "secrets.h"
#include "sms.h"

namespace veltra::svc::accounts_http {

namespace {

constexpr int kHistoryShown = 30;
constexpr std::string_view kPhoneTaken = "该手机号已绑定其他账号";
constexpr std::string_view kSmsNoPhone = "手机号登录的账号无需绑定手机";

// The caller's account as stored now (a session outlives nothing: deletion ends it first).
asio::awaitable<std::optional<acc::Account>> load_account(Service& svc, std::int64_t id) {
  auto load = [id](Db& db) { return acc::account_by_id(db, id); };
  co_return co_await svc.store(load);
}

// Why `phone` cannot be bound to `self`, or nothing.
std::string phone_refusal(Db& db, const std::string& phone, std::int64_t self) {
  auto holder = acc::account_by_phone(db, phone);
  if (!holder) return {};
  return holder->id == self ? "该手机号已绑定当前账号" : std::string(kPhoneTaken);
}

// ---- devices and history

asio::awaitable<Reply> sessions_list(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const User u = *ctx.user;
  auto load = [u](Db& db) { return acc::live_sessions(db, u.id, now_secs()); };
  auto rows = co_await svc.store(load);
  json list = json::array();
  for (const auto& r : rows)
    list.push_back(
        {{"id", r.id}, {"device", r.device}, {"loginAt", r.created}, {"ip", r.ip}, {"current", r.id == u.session}});
  co_return ok_reply({{"list", list}});
}

asio::awaitable<Reply> login_log(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const auto id = ctx.user->id;
  auto load = [id](Db& db) { return acc::login_history(db, id, kHistoryShown); };
  auto rows = co_await svc.store(load);
  json list = json::array();
  for (const auto& r : rows)
    list.push_back({{"result", r.ok ? "ok" : "fail"},
                    {"method", r.method},
                    {"device", r.device},
                    {"time", r.time},
                    {"ip", r.ip},
                    {"detail", r.detail}});
  co_return ok_reply({{"list", list}});
}

// `sig`: one session of the caller's account; `all_other`: every one but the caller's.
asio::awaitable<Reply> session_revoke(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const User u = *ctx.user;
  const auto& b = ctx.body;
  const bool others = b.contains("all_other") && b["all_other"] == true;
  const bool one = b.contains("sig") && b["sig"].is_number_integer();
  if (!others && !one) co_return err_reply(http::status::bad_request, "请选择要退出的设备");
  const std::int64_t sig = one ? b["sig"].get<std::int64_t>() : 0;
  auto revoke = [u, others, sig](Db& db) {
    int n = 0;
    write_or_throw(db, [&](Db& d) {
      n = others ? acc::revoke_other_sessions(d, u.id, u.session) : (acc::revoke_session(d, u.id, sig) ? 1 : 0);
    });
    return n;
  };
  const int n = co_await svc.store(revoke);
  if (!others && n == 0) co_return err_reply(http::status::not_found, "该设备已退出，或不是当前账号的设备");
  co_return ok_reply({{"revoked", n}});
}

// ---- password

// Checks `old`, sets `next`, ends every session of the account and opens a new one for this
// device: whoever knew the old password is out, this page stays in with the new token.
asio::awaitable<Reply> password_change(const Request& req, Context& ctx, Service& svc, AccountsState& st) {
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  const std::string old = field(ctx.body, "old");
  const std::string next = field(ctx.body, "next");
  if (old.empty()) co_return err_reply(http::status::bad_request, "请输入当前密码");
  if (old.size() > 1024 || next.size() > 1024) co_return err_reply(http::status::bad_request, "密码太长");
  if (password_policy_error(next))
    co_return err_reply(http::status::bad_request, "新密码至少 8 位，且需包含字母和数字");
  const User u = *ctx.user;
  auto account = co_await load_account(svc, u.id);
  if (!account) co_return err_reply(http::status::unauthorized, kSessionExpired);
  if (!account->pw_hash) co_return err_reply(http::status::bad_request, "验证码登录的账号没有设置密码");
  const auto ip = peer_ip(ctx);
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), ip))) co_return need_check();
  const auto device = device_text(req);
  const std::string name = account->acct;
  if (const auto wait = co_await take_password_attempt(svc, name, ip); wait > 0) co_return slowed(wait, "当前密码");

  auto check = [hash = *account->pw_hash, old, next] {
    std::optional<std::string> fresh;
    if (verify_password(hash, old)) fresh = hash_password(next);
    return fresh;
  };
  auto verdict = co_await with_hash_slot(svc, st, ip, check);
  if (!verdict) {
    co_await void_password_attempt(svc, name, ip);
    co_return busy();
  }
  const std::optional<std::string> fresh = *verdict;
  const auto id = u.id;
  auto finish = [=](Db& db) {
    acc::Issued out;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      if (!fresh) {
        acc::log_login(d, id, false, "修改密码", device, ip, "密码错误", now);
        return;
      }
      acc::attempt_passed(d, name, ip);
      acc::set_password(d, id, *fresh);
      acc::notify_ending_sessions(d, id, 0, std::string(kPasswordElsewhere), now);
      acc::revoke_all_sessions(d, id);
      out = acc::create_session(d, id, device, ip, now);
      acc::log_login(d, id, true, "修改密码", device, ip, "", now);
    });
    return out;
  };
  auto session = co_await svc.store(finish);
  if (!fresh) co_return err_reply(http::status::bad_request, "当前密码错误");
  co_return session_reply(session, *account);
}

// ---- re-authentication

// Asks the signed-in owner for the password again before a change that would hand the account
// over (the phone, the deletion): nothing when it is right, else the refusal. It counts like a
// login attempt.
asio::awaitable<std::optional<Reply>> reauthenticate(Service& svc, AccountsState& st, const Context& ctx,
                                                     const acc::Account& account, std::string password) {
  if (!account.pw_hash) co_return std::nullopt;  // an SMS account proves itself by a code instead
  if (password.empty()) co_return err_reply(http::status::bad_request, "请输入登录密码以确认身份");
  if (password.size() > 1024) co_return err_reply(http::status::bad_request, "登录密码错误");
  const auto ip = peer_ip(ctx);
  const std::string name = account.acct;
  if (const auto wait = co_await take_password_attempt(svc, name, ip); wait > 0) co_return slowed(wait, "登录密码");
  auto check = [hash = *account.pw_hash, password] { return verify_password(hash, password); };
  auto good = co_await with_hash_slot(svc, st, ip, check);
  if (!good) {
    co_await void_password_attempt(svc, name, ip);
    co_return busy();
  }
  if (!*good) co_return err_reply(http::status::bad_request, "登录密码错误");
  auto passed = [name, ip](Db& db) {
    write_or_throw(db, [&](Db& d) { acc::attempt_passed(d, name, ip); });
    return true;
  };
  co_await svc.store(passed);
  co_return std::nullopt;
}

// ---- phone

// A phone that is another account's gets its code like any other: only whoever holds that
// phone learns, at binding, that it is taken (no one can ask which numbers have accounts).
asio::awaitable<Reply> phone_send(const Request&, Context& ctx, Service& svc, AccountsState& st) {
  const User u = *ctx.user;
  if (u.sms) co_return err_reply(http::status::bad_request, std::string(kSmsNoPhone));
  const auto self = u.id;
  CodeRefusal refuse = [self, phone = trimmed(ctx.body, "phone")](Db& d) {
    auto holder = acc::account_by_phone(d, phone);
    return holder && holder->id == self ? std::string("该手机号已绑定当前账号") : std::string();
  };
  co_return co_await send_code(ctx, svc, st, "bind", trimmed(ctx.body, "phone"), refuse);
}

asio::awaitable<Reply> phone_bind(const Request&, Context& ctx, Service& svc, AccountsState& st) {
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  const User u = *ctx.user;
  if (u.sms) co_return err_reply(http::status::bad_request, std::string(kSmsNoPhone));
  const std::string phone = trimmed(ctx.body, "phone");
  const std::string code = trimmed(ctx.body, "code");
  if (!valid_phone(phone)) co_return err_reply(http::status::bad_request, "请输入正确的手机号");
  if (!valid_code(code)) co_return err_reply(http::status::bad_request, "请输入验证码");
  if (field(ctx.body, "password").empty()) co_return err_reply(http::status::bad_request, "请输入登录密码以确认身份");
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), peer_ip(ctx)))) co_return need_check();
  // A stolen session alone must not bind the thief's phone (and with it the password reset).
  auto account = co_await load_account(svc, u.id);
  if (!account) co_return err_reply(http::status::unauthorized, kSessionExpired);
  if (auto refused = co_await reauthenticate(svc, st, ctx, *account, field(ctx.body, "password")))
    co_return std::move(*refused);
  const auto self = u.id;
  const auto session = u.session;
  auto bind = [self, session, phone, code](Db& db) {
    std::string err;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      auto used = acc::use_code(d, phone, "bind", code, kCodeAttempts, now);
      if (used.verdict != acc::CodeVerdict::ok) {
        err = code_error(used.verdict);
        return;
      }
      // Only after the code: whoever did not receive it learns nothing about the number.
      err = phone_refusal(d, phone, self);
      if (!err.empty()) return;
      acc::set_phone(d, self, phone);
      acc::notify_live_sessions(d, self, session, phone_changed_elsewhere(mask_phone(phone)), now);
    });
    return err;
  };
  const std::string err = co_await svc.store(bind);
  if (err == kPhoneTaken) co_return err_reply(http::status::conflict, err);
  if (!err.empty()) co_return err_reply(http::status::bad_request, err);
  co_return ok_reply({{"phone", phone}});
}

asio::awaitable<Reply> phone_unbind(const Request&, Context& ctx, Service& svc, AccountsState& st) {
  const User u = *ctx.user;
  if (u.sms) co_return err_reply(http::status::bad_request, "手机号登录的账号不能解绑手机号");
  auto account = co_await load_account(svc, u.id);
  if (!account) co_return err_reply(http::status::unauthorized, kSessionExpired);
  if (!account->phone) co_return err_reply(http::status::bad_request, "当前账号未绑定手机号");
  if (field(ctx.body, "password").empty()) co_return err_reply(http::status::bad_request, "请输入登录密码以确认身份");
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), peer_ip(ctx)))) co_return need_check();
  if (auto refused = co_await reauthenticate(svc, st, ctx, *account, field(ctx.body, "password")))
    co_return std::move(*refused);
  const auto id = u.id;
  const auto session = u.session;
  auto unbind = [id, session](Db& db) {
    write_or_throw(db, [&](Db& d) {
      acc::set_phone(d, id, std::nullopt);
      acc::notify_live_sessions(d, id, session, std::string(kUnboundElsewhere), now_secs());
    });
    return true;
  };
  co_await svc.store(unbind);
  co_return ok_reply();
}

// ---- deletion

// An account without a password (made by SMS login) confirms its deletion with a code sent to
// its own phone; the body names no phone.
asio::awaitable<Reply> delete_send(const Request&, Context& ctx, Service& svc, AccountsState& st) {
  auto account = co_await load_account(svc, ctx.user->id);
  if (!account) co_return err_reply(http::status::unauthorized, kSessionExpired);
  if (account->pw_hash) co_return err_reply(http::status::bad_request, "请输入登录密码以确认身份");
  const std::string phone = account->phone ? *account->phone : account->acct;
  co_return co_await send_code(ctx, svc, st, "delete", phone);
}

asio::awaitable<Reply> account_delete(const Request&, Context& ctx, Service& svc, AccountsState& st) {
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  auto account = co_await load_account(svc, ctx.user->id);
  if (!account) co_return err_reply(http::status::unauthorized, kSessionExpired);
  const bool by_password = account->pw_hash.has_value();
  const std::string password = field(ctx.body, "password");
  const std::string code = trimmed(ctx.body, "code");
  if (by_password) {
    if (password.empty()) co_return err_reply(http::status::bad_request, "请先输入登录密码");
    if (password.size() > 1024) co_return err_reply(http::status::bad_request, "密码错误");
  } else if (!valid_code(code)) {
    co_return err_reply(http::status::bad_request, "请输入验证码");
  }
  const auto ip = peer_ip(ctx);
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), ip))) co_return need_check();

  const auto id = account->id;
  if (by_password) {
    if (auto refused = co_await reauthenticate(svc, st, ctx, *account, password)) co_return std::move(*refused);
  }
  const std::string phone = account->phone ? *account->phone : account->acct;
  auto remove = [id, by_password, phone, code](Db& db) {
    std::string err;
    write_or_throw(db, [&](Db& d) {
      if (!by_password) {
        auto used = acc::use_code(d, phone, "delete", code, kCodeAttempts, now_secs());
        if (used.verdict != acc::CodeVerdict::ok) {
          err = code_error(used.verdict);
          return;
        }
      }
      acc::delete_account(d, id);
    });
    return err;
  };
  const std::string err = co_await svc.store(remove);
  if (!err.empty()) co_return err_reply(http::status::bad_request, err);
  // The old pages of the account still sit in the write-ahead log until it is folded back.
  auto fold = [](Db& db) {
    sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return true;
  };
  co_await svc.store(fold);
  log_info("账号 #" + std::to_string(id) + " 已注销，其数据已删除");
  co_return ok_reply();
}

constexpr ArgSpec kRevokeBody[] = {{"sig", ArgType::Integer, false}, {"all_other", ArgType::Boolean, false}};
constexpr ArgSpec kChangeBody[] = {
    {"old", ArgType::String, false}, {"next", ArgType::String, false}, {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kPhoneSendBody[] = {{"phone", ArgType::String, false}, {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kBindBody[] = {{"phone", ArgType::String, false},
                                 {"code", ArgType::String, false},
                                 {"password", ArgType::String, false},
                                 {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kSlideOnlyBody[] = {{"slide_sid", ArgType::String, false}};
constexpr ArgSpec kUnbindBody[] = {{"password", ArgType::String, false}, {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kDeleteBody[] = {
    {"password", ArgType::String, false}, {"code", ArgType::String, false}, {"slide_sid", ArgType::String, false}};

}  // namespace

void add_security_routes(Service& s, const std::shared_ptr<AccountsState>& st) {
  using V = http::verb;
  auto add = [&](V m, std::string path, AccountHandler h, std::optional<std::span<const ArgSpec>> body) {
    add_account_route(s, st, m, std::move(path), h, Access::User, body);
  };
  add(V::get, "/api/user/sessions", sessions_list, std::nullopt);
  add(V::get, "/api/user/login_log", login_log, std::nullopt);
  add(V::post, "/api/user/session/revoke", session_revoke, kRevokeBody);
  add(V::post, "/api/password/change", password_change, kChangeBody);
  add(V::post, "/api/phone/send", phone_send, kPhoneSendBody);
  add(V::post, "/api/phone/bind", phone_bind, kBindBody);
  add(V::post, "/api/phone/unbind", phone_unbind, kUnbindBody);
  add(V::post, "/api/account/delete/send", delete_send, kSlideOnlyBody);
  add(V::post, "/api/account/delete", account_delete, kDeleteBody);
}

}  // namespace veltra::svc::accounts_http
