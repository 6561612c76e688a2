// The account paths: slider check, SMS codes, password and SMS login, registration, password
// reset, session check and logout, the account record and the nickname.
//
// Every secret step runs on the worker pool: SQLite through Service::store, Argon2id through
// hash_slots (a few at a time, so the pool keeps a thread for everything else), the SMS gateway
// through run_blocking. Rate limits per address live on the network thread; the SMS limits
// (per phone, per address and hour) are counted in the store, so a restart does not reset them.
// The devices, login history, password change, phone binding and deletion are in
// security_routes.cpp; what both files share is declared in accounts_http.h.
// Sections: helpers, SMS codes, slider, logins, session and profile, registration of the routes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <regex>
#include <thread>

#include "accounts_http.h"
#include "accounts_store.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/service.h"
#include "secrets.h"
#include "sms.h"
#include "text.h"
#include "throttle.h"

namespace veltra::svc {

namespace accounts_http {

namespace {
// The limit is tested with >=, so ten codes sent from one address within the last 3600 seconds
// make the eleventh request fail.
constexpr int kSmsPerHour = 10;       // per address
constexpr double kMinDragSecs = 0.3;  // a person cannot drag the whole track faster
constexpr int kMinDragSteps = 5;

constexpr std::string_view kNeedCheck = "请先完成安全验证";
constexpr std::string_view kBadLogin = "账号或密码错误";
}  // namespace

// ---- helpers

std::string peer_ip(const Context& ctx) {
  // A dual-stack socket reports an IPv4 client in the IPv4-mapped IPv6 form. Unwrapping it gives
  // such a client the same text either way, which matters because this string keys the SMS counts,
  // the slider challenges and the hash places.
  auto a = ctx.peer;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

std::string device_text(const Request& req) {
  std::string ua(req[http::field::user_agent]);
  // The order of the browser tests carries the result: Edge also sends "Chrome/" and "Safari/",
  // and Chrome also sends "Safari/", so the more specific mark has to be tried first. A Chrome
  // header from Windows passes the first three tests and stops at "Chrome/", giving "Chrome ·
  // Windows".
  if (ua.empty()) return "未知设备";
  auto has = [&](std::string_view s) { return ua.find(s) != std::string::npos; };
  std::string browser = has("NuvraTiCi") || has("Veltra")    ? "Nuvra提词"
                        : has("Edg/")                        ? "Edge"
                        : has("Firefox/")                    ? "Firefox"
                        : has("Chrome/") || has("Chromium/") ? "Chrome"
                        : has("Safari/")                     ? "Safari"
                        : has("node") || has("undici")       ? "程序"
                                                             : "浏览器";
  // Android must come before Linux, and iPhone and iPad before "Mac OS X", because those systems'
  // headers usually contain the later word too.
  std::string os = has("Windows")                        ? "Windows"
                   : has("Android")                      ? "Android"
                   : has("iPhone") || has("iPad")        ? "iOS"
                   : has("Mac OS X") || has("Macintosh") ? "macOS"
                   : has("Linux")                        ? "Linux"
                                                         : "";
  return os.empty() ? browser : browser + " · " + os;
}

std::string field(const json& body, const char* name) { return veltra::text_field(body, name); }

// Used for phones, codes and emails. Passwords are read with field() instead, so this trim does
// not alter what the user typed.
std::string trimmed(const json& body, const char* name) { return std::string(trim(field(body, name))); }

bool valid_phone(const std::string& p) {
  // Eleven digits: a 1, then 3 to 9, then nine more. The regex is static, so it is compiled once,
  // on the first call.
  static const std::regex re("^1[3-9][0-9]{9}$");
  return std::regex_match(p, re);
}

bool valid_code(const std::string& c) {
  // Wider than what send_code produces (always six digits); anything else is refused before the
  // store is asked and so uses up no try at the code.
  return c.size() >= 4 && c.size() <= 6 &&
         std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool valid_email(const std::string& e) {
  static const std::regex re("^[^@\\s\"<>]+@[^@\\s\"<>]+\\.[^@\\s\"<>]+$");
  // The length is tested first, so the regex never runs on more than 254 bytes. password_login
  // refuses longer names by the same bound.
  return e.size() <= 254 && std::regex_match(e, re);
}

// The invitation code as the pages send it: 4 to 12 letters or digits, upper-cased; else none.
std::string clean_invite(std::string v) {
  // A malformed code becomes an empty string, not an error, so the callers carry on with the
  // registration. " ab12 " gives "AB12", while "ab-12" and "abc" give "".
  v = std::string(trim(v));
  if (v.size() < 4 || v.size() > 12) return {};
  for (auto& c : v) {
    // The cast matters: isalnum and toupper are undefined for negative values, which bytes above
    // 0x7F would be where char is signed.
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return v;
}

namespace {
std::string wait_text(std::int64_t secs) {
  // Rounded up, so nobody is told to come back too early: 0 gives 1 second, 59 stays 59 seconds,
  // 60 gives 1 minute and 61 gives (61 + 59) / 60 = 2 minutes.
  if (secs < 60) return std::to_string(std::max<std::int64_t>(secs, 1)) + " 秒";
  return std::to_string((secs + 59) / 60) + " 分钟";
}

}  // namespace

Reply too_many(std::int64_t secs) {
  Reply r = err_reply(http::status::too_many_requests, "操作太频繁，请 " + wait_text(secs) + "后再试");
  // The header carries the exact seconds while the text may be rounded up to minutes.
  r.res.set(http::field::retry_after, std::to_string(secs));
  return r;
}

namespace {
Reply resend_later(std::int64_t secs) {
  Reply r = err_reply(http::status::too_many_requests, "验证码已发送，请 " + std::to_string(secs) + " 秒后再重新获取");
  r.res.set(http::field::retry_after, std::to_string(secs));
  return r;
}

}  // namespace

Reply need_check() {
  // The need_captcha flag lets a client tell this 403 from other refusals without reading the
  // text.
  return json_reply(http::status::forbidden, {{"ok", false}, {"need_captcha", true}, {"err", std::string(kNeedCheck)}});
}

Reply slowed(std::int64_t secs, std::string_view what, std::string_view tail) {
  Reply r = err_reply(http::status::too_many_requests,
                      std::string(what) + "错误次数过多，请 " + wait_text(secs) + "后再试" + std::string(tail));
  r.res.set(http::field::retry_after, std::to_string(secs));
  return r;
}

asio::awaitable<std::int64_t> take_password_attempt(Service& svc, std::string name, std::string ip) {
  // The lambda owns copies of the name and the address because it runs away from the network
  // thread. The wait is assigned inside the write, so the count that is read and the attempt that
  // is added belong to one transaction.
  auto take = [name, ip](Db& db) {
    std::int64_t wait = 0;
    write_or_throw(db, [&](Db& d) { wait = acc::take_attempt(d, name, ip, now_secs()); });
    return wait;
  };
  co_return co_await svc.store(take);
}

asio::awaitable<void> void_password_attempt(Service& svc, std::string name, std::string ip) {
  // Undoes take_password_attempt with the same name and address pair; a different spelling of
  // either would not match what was counted.
  auto undo = [name, ip](Db& db) {
    write_or_throw(db, [&](Db& d) { acc::attempt_void(d, name, ip); });
    return true;
  };
  co_await svc.store(undo);
}

namespace {
// Whether `bucket` has a token for the caller; `wait` receives the seconds until the next one.
bool take_token(RateLimit& bucket, double per_second, const Context& ctx, std::int64_t* wait) {
  *wait = static_cast<std::int64_t>(std::ceil(1 / per_second));
  // The wait set above is a whole refill interval, not the time left: 1 / 0.05 = 20 seconds for
  // logins and 1 / 0.1 = 10 for slider starts. It is set even when a token is granted, so callers
  // must go by the returned bool. The rate passed in has to match the one the bucket was built
  // with.
  return bucket.take(ctx.peer, std::chrono::steady_clock::now());
}

}  // namespace

bool login_allowed(AccountsState& st, const Context& ctx, std::int64_t* wait) {
  // One bucket serves password login, SMS login, registration and reset together, so tries at one
  // of them use up the allowance of the others.
  return take_token(st.logins, kLoginsPerSecond, ctx, wait);
}

Reply session_reply(const acc::Issued& s, const acc::Account& a, json extra) {
  // The account name goes out as both "acct" and "email", so a phone account shows its number
  // under "email" as well.
  json out = {{"token", s.token},
              {"expires_at", s.expires},
              {"user", {{"acct", a.acct}, {"email", a.acct}, {"nickname", a.nickname}, {"sms", a.sms}}}};
  // Merged last, so a key in `extra` replaces a top-level key of the same name. It must be a JSON
  // object, since update() throws on other types.
  out.update(extra);
  return ok_reply(out);
}

// The answer whenever with_hash_slot yields nothing, which covers both a full queue and an address
// that already holds its own places.
Reply busy() { return err_reply(http::status::service_unavailable, "登录的人太多，请稍后再试"); }

asio::awaitable<bool> slider_passed(Service& svc, const std::string& sid, const std::string& ip) {
  // With the check off, the store is not touched. An empty id is refused without opening a write
  // transaction.
  if (!svc.settings().slider) co_return true;
  if (sid.empty()) co_return false;
  // The challenge is spent in a transaction of its own, before the caller's main work, and a later
  // refusal does not give it back. That is why the handlers validate the plain fields first: a
  // mistyped email does not cost the user a solved slider.
  auto spend = [sid, ip](Db& db) {
    bool ok = false;
    auto r = db.write([&](Db& d) { ok = acc::spend_challenge(d, sid, ip, now_secs()); });
    if (!r) throw std::runtime_error(r.message());
    return ok;
  };
  co_return co_await svc.store(spend);
}

// ---- SMS codes

namespace {
// Hands one code to the gateway (or the console) on the SMS threads; a code that does not
// arrive is dropped so that the phone may ask again at once.
void deliver_later(AccountsState& st, Service& svc, std::string phone, std::string code, std::string purpose) {
  // Only this function raises the counter, and it runs on the network thread while the SMS threads
  // only lower it, so testing and then incrementing cannot overshoot the limit. The count includes
  // deliveries being sent, not just those queued.
  if (st.sms_waiting.load() >= AccountsState::kSmsQueue) {
    log_warn("短信发送排队已满，验证码未发送（手机 " + mask_phone(phone) + "）");
    // This write does not go through Service::store, so it takes the database lock itself.
    std::lock_guard hold(svc.db->lock());
    (void)svc.db->write([&](Db& d) { acc::drop_code(d, phone, purpose, code); });
    return;
  }
  ++st.sms_waiting;
  // The gateway settings are copied here because the job runs later on another thread, after the
  // request may have ended.
  SmsGateway gw{svc.settings().sms_gateway, svc.settings().sms_gateway_key};
  Db* db = svc.db.get();
  // The job keeps raw pointers to the counter and the database, so both must outlive the SMS pool.
  // For the counter, member order sees to it: `sms` is declared after `sms_waiting`, so it is
  // destroyed first and joins its threads.
  std::atomic<int>* waiting = &st.sms_waiting;
  asio::post(st.sms, [gw, phone, code, purpose, db, waiting] {
    auto sent = send_sms(gw, phone, code, purpose);
    if (!sent) {
      log_warn("短信发送失败（手机 " + mask_phone(phone) + "）：" + sent.message());
      // The lock is taken only after the gateway has answered, so a slow delivery does not hold up
      // other users of the database.
      std::lock_guard hold(db->lock());
      (void)db->write([&](Db& d) { acc::drop_code(d, phone, purpose, code); });
    }
    --*waiting;
  });
}
}  // namespace

asio::awaitable<Reply> send_code(Context& ctx, Service& svc, AccountsState& st, std::string purpose, std::string phone,
                                 CodeRefusal refuse) {
  if (!valid_phone(phone)) co_return err_reply(http::status::bad_request, "请输入正确的手机号");
  const auto ip = peer_ip(ctx);
  // Settings are read on the network thread and captured by value; the lambda below never touches
  // the Service.
  const auto per_minute = svc.settings().sms_per_minute;
  const auto per_day = svc.settings().sms_per_day;
  // What the first, read-only look at the store found: seconds until this phone may ask again,
  // whether this address used up its hour, and whether the whole service reached its per-minute or
  // per-day total.
  struct Limits {
    std::int64_t wait = 0;
    bool hourly = false;
    bool all = false;
  };
  auto limits = [phone, ip, per_minute, per_day](Db& db) {
    const auto now = now_secs();
    // The windows slide with the clock instead of starting at a full hour or midnight. The last
    // two counts take neither phone nor address, so they cap the sending of the service as a
    // whole.
    return Limits{
        acc::resend_wait(db, phone, now), acc::codes_sent_from(db, ip, now - 3600) >= kSmsPerHour,
        acc::codes_sent_since(db, now - 60) >= per_minute || acc::codes_sent_since(db, now - 86400) >= per_day};
  };
  const Limits lim = co_await svc.store(limits);
  // These refusals come before the slider gate, so a caller turned away here keeps the solved
  // challenge for the next try.
  if (lim.wait > 0) co_return resend_later(lim.wait);
  if (lim.hourly) co_return err_reply(http::status::too_many_requests, "本机获取验证码过于频繁，请一小时后再试");
  if (lim.all) {
    Reply r = err_reply(http::status::too_many_requests, "验证码发送繁忙，请稍后再试");
    r.res.set(http::field::retry_after, "60");
    co_return r;
  }
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), ip))) co_return need_check();

  const std::string code = random_digits(6);
  // Kept with the code to say whether the slider check was on when it was sent. sms_login reads it
  // back to decide whether the login must still bring a solved slider.
  const bool checked = svc.settings().slider;
  struct Stored {
    std::int64_t again = 0;
    bool deliver = true;
    std::string refused;
  };
  // The limits were read in an earlier store call, and the slider check suspended in between, so
  // two requests for one phone can both get this far. Checking the wait again and storing the code
  // in one transaction lets only the first through; the second finds a wait above 0 and leaves
  // without storing.
  auto store_it = [phone, purpose, code, ip, checked, refuse](Db& db) {
    Stored o;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      o.again = acc::resend_wait(d, phone, now);  // a second request may have won the race
      if (o.again > 0) return;
      // An empty function means the purpose has no refusal of its own. When there is a text,
      // leaving here stores no code, so the refused request starts no resend wait.
      if (refuse) o.refused = refuse(d);
      if (!o.refused.empty()) return;
      // A reset code is delivered only for an account that has this phone bound and is not itself
      // a phone account. For other phones the caller still gets the normal answer, and only the
      // log shows the difference.
      if (purpose == "reset") {
        auto a = acc::account_by_phone(d, phone);
        o.deliver = a && !a->sms;
      }
      // Stored even when it is not sent, so that asking again is refused the same way.
      acc::store_code(d, phone, purpose, code, ip, checked, now);
    });
    return o;
  };
  Stored stored = co_await svc.store(store_it);
  if (stored.again > 0) co_return resend_later(stored.again);
  if (!stored.refused.empty()) co_return err_reply(http::status::conflict, stored.refused);
  // The answer never waits for the gateway: its timing would tell which phones have accounts,
  // and a slow gateway would hold the request.
  if (stored.deliver) deliver_later(st, svc, phone, code, purpose);
  else log_info("重置密码验证码未发送：手机 " + mask_phone(phone) + " 未绑定邮箱账号");
  co_return ok_reply();
}

std::string code_error(acc::CodeVerdict v) {
  // Called for verdicts other than ok; the default branch would turn ok into an error text as
  // well. A code that does not exist and one that has expired share one message.
  switch (v) {
    case acc::CodeVerdict::wrong: return "验证码错误";
    case acc::CodeVerdict::exhausted: return "验证码错误次数过多，请重新获取";
    default: return "验证码错误或已过期，请重新获取";
  }
}

}  // namespace accounts_http

namespace {

using namespace accounts_http;

// ---- slider

asio::awaitable<Reply> slide_start(const Request&, Context& ctx, Service& svc, AccountsState& st) {
  // Answered before a token is taken, so a client that asks while the check is off does not use up
  // its slider allowance.
  if (!svc.settings().slider) co_return ok_reply({{"slide_off", true}});
  std::int64_t wait = 0;
  if (!take_token(st.slides, kSlidesPerSecond, ctx, &wait)) co_return too_many(wait);
  auto ip = peer_ip(ctx);
  // The challenge is tied to this address, and slide_verify and slider_passed pass the address
  // again. The start is also recorded in milliseconds because the shortest drag is a fraction of a
  // second.
  auto start = [ip](Db& db) {
    std::string sid;
    write_or_throw(db, [&](Db& d) { sid = acc::start_challenge(d, ip, now_secs(), now_ms()); });
    return sid;
  };
  auto sid = co_await svc.store(start);
  co_return ok_reply({{"sid", sid}});
}

asio::awaitable<Reply> slide_verify(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const auto& b = ctx.body;
  std::string sid = field(b, "sid");
  // A missing or non-numeric value becomes -1, which the tests below turn into the general failure
  // text.
  double secs = b.contains("secs") && b["secs"].is_number() ? b["secs"].get<double>() : -1;
  std::int64_t steps = b.contains("steps") && b["steps"].is_number() ? b["steps"].get<std::int64_t>() : -1;
  if (sid.empty() || sid.size() > 128) co_return err_reply(http::status::bad_request, "验证已失效，请关闭后重试");
  std::string why;
  // The first match decides the text: 0.2 seconds with 12 steps is too fast, 1.2 seconds with 3
  // steps is an odd track, and 400 seconds is a plain failure.
  if (secs < 0 || steps < 0 || secs > 300) why = "验证失败，请重试";
  else if (secs < kMinDragSecs) why = "拖动太快了，请按住滑块慢慢拖到最右";
  else if (steps < kMinDragSteps) why = "拖动轨迹异常，请重新拖动";
  // A drag that looks wrong is not refused here but handed to judge_challenge with `human` false.
  // The text in `why` is used only if the verdict comes back as failed.
  const bool human = why.empty();
  auto ip = peer_ip(ctx);
  // The drag's time as the page reports it is only a hint: the service's own clock, from the
  // start to this check, must have run at least as long.
  auto judge = [sid, ip, human](Db& db) {
    acc::SlideVerdict v{};
    // 0.3 seconds becomes 300 ms, the same bound as for the reported time but measured on the
    // service's clock.
    const auto min_ms = static_cast<std::int64_t>(kMinDragSecs * 1000);
    write_or_throw(db, [&](Db& d) { v = acc::judge_challenge(d, sid, ip, human, now_secs(), now_ms(), min_ms); });
    return v;
  };
  auto verdict = co_await svc.store(judge);
  // Verdicts not named in these three tests are answered as passed, so a new kind of failure needs
  // its own line here.
  if (verdict == acc::SlideVerdict::unknown) co_return err_reply(http::status::bad_request, "验证已失效，请关闭后重试");
  if (verdict == acc::SlideVerdict::too_fast)
    co_return err_reply(http::status::bad_request, "拖动太快了，请按住滑块慢慢拖到最右");
  if (verdict == acc::SlideVerdict::failed) co_return err_reply(http::status::bad_request, why);
  co_return ok_reply();
}

// ---- logins

asio::awaitable<Reply> sms_login(const Request& req, Context& ctx, Service& svc, AccountsState& st) {
  // The token is taken before the fields are looked at, so malformed requests count against the
  // address too.
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  const std::string phone = trimmed(ctx.body, "phone");
  const std::string code = trimmed(ctx.body, "code");
  if (!valid_phone(phone)) co_return err_reply(http::status::bad_request, "请输入正确的手机号");
  if (!valid_code(code)) co_return err_reply(http::status::bad_request, "请输入验证码");
  const std::string sid = field(ctx.body, "slide_sid");
  const std::string invite = clean_invite(field(ctx.body, "invite"));
  const bool slider_on = svc.settings().slider;
  const auto ip = peer_ip(ctx);
  const auto device = device_text(req);

  // Carries the outcome out of the transaction. The defaults describe a login that did not happen,
  // so each early return below only sets what it has to report.
  struct Out {
    bool need_check = false;
    acc::CodeVerdict verdict = acc::CodeVerdict::none;
    std::optional<acc::Account> account;
    acc::Issued session;
    bool created = false;
  };
  auto login = [=](Db& db) {
    Out o;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      // A code sent without a slider check (the check was off then) needs one now.
      auto checked = acc::code_was_checked(d, phone, "login", now);
      // `checked` is empty when there is no code to judge, true when it was sent behind the slider
      // and false when it was not. Only false, with the slider on now, spends a challenge. Leaving
      // before use_code means the missing check costs no try at the code.
      if (slider_on && checked && !*checked && !acc::spend_challenge(d, sid, ip, now)) {
        o.need_check = true;
        return;
      }
      auto used = acc::use_code(d, phone, "login", code, kCodeAttempts, now);
      o.verdict = used.verdict;
      // Looked up even when the code was wrong, so that the failure shows in the owner's login
      // history. A phone without an account has no history to write to.
      auto a = acc::account_by_phone(d, phone);
      if (used.verdict != acc::CodeVerdict::ok) {
        if (a) acc::log_login(d, a->id, false, "验证码登录", device, ip, code_error(used.verdict), now);
        return;
      }
      // The first login with a valid code creates the account, named after the phone. Because the
      // code, the account, the session and the history entry are handled in one write, no session
      // can appear for an account that was not created.
      if (!a) {
        acc::Account fresh;
        fresh.acct = phone;
        fresh.sms = true;
        fresh.phone = phone;
        auto id = acc::create_account(d, fresh, invite, now);
        if (!id) throw std::runtime_error("手机号账号创建冲突");
        // Read back from the store, because the session needs the id and the reply the fields as
        // they were saved.
        a = acc::account_by_id(d, *id);
        o.created = true;
      }
      o.session = acc::create_session(d, a->id, device, ip, now);
      acc::log_login(d, a->id, true, o.created ? "验证码注册" : "验证码登录", device, ip, "", now);
      o.account = a;
    });
    return o;
  };
  Out o = co_await svc.store(login);
  // Tested first, since the verdict is still none in this case and would read as an expired code.
  // Past the second test the account is set, so dereferencing it below is valid.
  if (o.need_check) co_return need_check();
  if (o.verdict != acc::CodeVerdict::ok) co_return err_reply(http::status::bad_request, code_error(o.verdict));
  co_return session_reply(o.session, *o.account, {{"created", o.created}});
}

asio::awaitable<Reply> password_login(const Request& req, Context& ctx, Service& svc, AccountsState& st) {
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  // Lower-cased once and then used for the attempt count, the lookup and the clearing of the
  // count, so changing the case of a name does not open a fresh allowance.
  const std::string email = lower(trimmed(ctx.body, "email"));
  const std::string password = field(ctx.body, "password");
  if (email.empty()) co_return err_reply(http::status::bad_request, "请填写邮箱");
  if (password.empty()) co_return err_reply(http::status::bad_request, "请填写密码");
  // Answered like a wrong password, before an attempt is counted or a hash is run on oversized
  // input.
  if (email.size() > 254 || password.size() > 1024)
    co_return err_reply(http::status::bad_request, std::string(kBadLogin));
  const auto ip = peer_ip(ctx);
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), ip))) co_return need_check();
  const auto device = device_text(req);

  // Counted before the hash, in the transaction that reads the count: parallel guesses cannot
  // share a window. Names without an account are counted and slowed alike.
  if (const auto wait = co_await take_password_attempt(svc, email, ip); wait > 0)
    co_return slowed(wait, "账号或密码", "，或使用验证码登录");
  auto find = [email](Db& db) { return acc::find_account(db, email); };
  auto account = co_await svc.store(find);

  // An unknown account still costs one hash, so timing does not tell which names exist.
  std::optional<std::string> hash = account ? account->pw_hash : std::nullopt;
  // Runs on a hashing thread, so it works on its own copies. The dummy is made by hash_password on
  // first use, which gives it the same cost settings as a newly stored hash. Accounts without a
  // password, such as those made by SMS login, are checked against it too.
  auto check = [hash, password] {
    static const std::string dummy = hash_password("never-a-password-1");
    // verify_password has to stay on the left of &&: the other way round, a missing hash would
    // skip the work and the quick answer would show it. has_value() then rejects a password that
    // happens to match the dummy.
    const bool ok = verify_password(hash ? *hash : dummy, password) && hash.has_value();
    std::optional<std::string> upgraded;
    // Only a correct login can renew an outdated hash, because this is the one moment the plain
    // password is at hand. The new hash is stored later, in `finish`.
    if (ok && hash_needs_rehash(*hash)) upgraded = hash_password(password);
    return std::make_pair(ok, upgraded);
  };
  auto verdict = co_await with_hash_slot(svc, st, ip, check);
  // No hash place was free, so the password was never judged and the attempt counted above is
  // taken back.
  if (!verdict) {
    co_await void_password_attempt(svc, email, ip);
    co_return busy();
  }
  // Plain variables, not a structured binding: clang 14 cannot capture those in a lambda.
  const bool good = verdict->first;
  const std::optional<std::string> upgraded = verdict->second;
  // The same text as for a wrong password. The attempt stays counted, but there is no account
  // whose history could record it.
  if (!account) co_return err_reply(http::status::bad_request, std::string(kBadLogin));

  const auto id = account->id;
  auto finish = [=](Db& db) {
    acc::Issued out;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      // A wrong password skips attempt_passed, so the attempt taken before the hash stays counted.
      // The session returned is then empty, and the check after the store call keeps it from being
      // sent.
      if (!good) {
        acc::log_login(d, id, false, "密码登录", device, ip, "密码错误", now);
        return;
      }
      acc::attempt_passed(d, email, ip);
      if (upgraded) acc::set_password(d, id, *upgraded);
      out = acc::create_session(d, id, device, ip, now);
      acc::log_login(d, id, true, "密码登录", device, ip, "", now);
    });
    return out;
  };
  auto session = co_await svc.store(finish);
  if (!good) co_return err_reply(http::status::bad_request, std::string(kBadLogin));
  co_return session_reply(session, *account);
}

asio::awaitable<Reply> register_account(const Request& req, Context& ctx, Service& svc, AccountsState& st) {
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  const std::string email = lower(trimmed(ctx.body, "email"));
  const std::string password = field(ctx.body, "password");
  if (email.empty()) co_return err_reply(http::status::bad_request, "请填写邮箱");
  if (!valid_email(email)) co_return err_reply(http::status::bad_request, "邮箱格式不正确");
  if (password.size() > 1024) co_return err_reply(http::status::bad_request, "密码太长");
  if (auto bad = password_policy_error(password)) co_return err_reply(http::status::bad_request, *bad);
  auto agree = ctx.body.find("agree");
  // Only the JSON value true passes; a missing field and false are both refused.
  if (agree == ctx.body.end() || *agree != true)
    co_return err_reply(http::status::bad_request, "请先阅读并勾选同意《用户协议》和《隐私政策》");
  const auto ip = peer_ip(ctx);
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), ip))) co_return need_check();
  const std::string invite = clean_invite(field(ctx.body, "invite"));
  const auto device = device_text(req);

  // A shortcut that spares a hash for an email already taken. It does not decide the matter: two
  // registrations can both pass it while their hashes run, and create_account below settles which
  // one wins.
  auto taken = [email](Db& db) { return acc::find_account(db, email).has_value(); };
  if (co_await svc.store(taken)) co_return err_reply(http::status::conflict, "该邮箱已注册，请直接登录");
  auto hash = [password] { return hash_password(password); };
  auto hashed = co_await with_hash_slot(svc, st, ip, hash);
  if (!hashed) co_return busy();

  auto create = [=, pw = *hashed](Db& db) {
    std::optional<std::pair<acc::Account, acc::Issued>> out;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      acc::Account a;
      a.acct = email;
      a.pw_hash = pw;
      auto id = acc::create_account(d, a, invite, now);
      // The email was taken in the meantime. `out` stays empty, which gives the same 409 as the
      // early check.
      if (!id) return;
      a = *acc::account_by_id(d, *id);
      auto s = acc::create_session(d, a.id, device, ip, now);
      acc::log_login(d, a.id, true, "注册", device, ip, "", now);
      out.emplace(a, s);
    });
    return out;
  };
  auto made = co_await svc.store(create);
  if (!made) co_return err_reply(http::status::conflict, "该邮箱已注册，请直接登录");
  co_return session_reply(made->second, made->first, {{"created", true}});
}

asio::awaitable<Reply> password_reset(const Request& req, Context& ctx, Service& svc, AccountsState& st) {
  std::int64_t wait = 0;
  if (!login_allowed(st, ctx, &wait)) co_return too_many(wait);
  const std::string phone = trimmed(ctx.body, "phone");
  const std::string code = trimmed(ctx.body, "code");
  const std::string password = field(ctx.body, "password");
  if (!valid_phone(phone)) co_return err_reply(http::status::bad_request, "请输入正确的手机号");
  if (!valid_code(code)) co_return err_reply(http::status::bad_request, "请输入验证码");
  if (password.size() > 1024) co_return err_reply(http::status::bad_request, "密码太长");
  if (auto bad = password_policy_error(password)) co_return err_reply(http::status::bad_request, *bad);
  const auto ip = peer_ip(ctx);
  if (!(co_await slider_passed(svc, field(ctx.body, "slide_sid"), ip))) co_return need_check();
  const auto device = device_text(req);

  // Hashed before the code is checked, so that the slow step stays out of the transaction and does
  // not hold the store. The price is that a wrong code costs a hash as well.
  auto hash = [password] { return hash_password(password); };
  auto hashed = co_await with_hash_slot(svc, st, ip, hash);
  if (!hashed) co_return busy();
  struct Out {
    acc::CodeVerdict verdict = acc::CodeVerdict::none;
    std::optional<acc::Account> account;
    acc::Issued session;
  };
  auto reset = [=, pw = *hashed](Db& db) {
    Out o;
    write_or_throw(db, [&](Db& d) {
      const auto now = now_secs();
      o.verdict = acc::use_code(d, phone, "reset", code, kCodeAttempts, now).verdict;
      if (o.verdict != acc::CodeVerdict::ok) return;
      auto a = acc::account_by_phone(d, phone);
      // No account, or a phone account, is reported as an invalid code, so the answer does not
      // tell which phones have an email account. It matches send_code, which stores a code for
      // such phones without delivering it.
      if (!a || a->sms) {
        o.verdict = acc::CodeVerdict::none;
        return;
      }
      acc::set_password(d, a->id, pw);
      // A reset means the old password may be known to someone else: every device logs in again.
      acc::notify_ending_sessions(d, a->id, 0, std::string(kResetElsewhere), now);
      // The order matters: the notices are written while the old sessions are still there, and the
      // new session is created after the revocation, which would otherwise end it too.
      acc::revoke_all_sessions(d, a->id);
      o.session = acc::create_session(d, a->id, device, ip, now);
      acc::log_login(d, a->id, true, "重置密码", device, ip, "", now);
      o.account = a;
    });
    return o;
  };
  Out o = co_await svc.store(reset);
  if (o.verdict != acc::CodeVerdict::ok) co_return err_reply(http::status::bad_request, code_error(o.verdict));
  co_return session_reply(o.session, *o.account);
}

// ---- session and profile

asio::awaitable<Reply> session_check(const Request&, Context& ctx, Service& svc, AccountsState&) {
  // Copied because the lambdas below run off the network thread. The route is registered with
  // Access::User, which this dereference relies on.
  const User u = *ctx.user;
  json out = {{"user", {{"acct", u.name}, {"email", u.name}, {"nickname", u.nickname}, {"sms", u.sms}}},
              {"expires_at", u.expires}};
  // What the account's other devices did meanwhile (the phone changed), told once.
  if (u.notice) {
    // The flag spares the usual check a write transaction. Taking the texts is a write because
    // they are handed out once.
    auto take = [u](Db& db) {
      std::vector<std::string> texts;
      write_or_throw(db, [&](Db& d) { texts = acc::take_session_notices(d, u.session); });
      return texts;
    };
    std::string joined;
    // Several notices are joined with line breaks: "A" and "B" become "A\nB". The key is left out
    // when nothing was found.
    for (const auto& t : co_await svc.store(take)) joined += (joined.empty() ? "" : "\n") + t;
    if (!joined.empty()) out["notice"] = joined;
  }
  // Near its end the session gets a new token (the router's lookup already read the rest).
  if (u.expires - now_secs() < acc::kRenewWithinSecs) {
    auto renew = [u](Db& db) {
      acc::Issued s;
      write_or_throw(db, [&](Db& d) { s = acc::renew_session(d, u.session, now_secs()); });
      return s;
    };
    // "token" appears in the answer only after a renewal, so a client has to store it whenever it
    // is present. The expiry set earlier is replaced along with it.
    auto renewed = co_await svc.store(renew);
    out["token"] = renewed.token;
    out["expires_at"] = renewed.expires;
  }
  co_return ok_reply(out);
}

asio::awaitable<Reply> logout(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const User u = *ctx.user;
  auto revoke = [u](Db& db) {
    // Ends only the session that made this request; the account's other devices stay logged in.
    write_or_throw(db, [&](Db& d) { acc::revoke_session(d, u.id, u.session); });
    return true;
  };
  co_await svc.store(revoke);
  co_return ok_reply();
}

asio::awaitable<Reply> user_me(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const auto id = ctx.user->id;
  auto load = [id](Db& db) { return acc::account_by_id(db, id); };
  auto a = co_await svc.store(load);
  // The account can disappear between the router's session lookup and this read, so a missing row
  // is answered as an ended session.
  if (!a) co_return err_reply(http::status::unauthorized, kSessionExpired);
  json user = {{"acct", a->acct}, {"sms", a->sms}, {"nickname", a->nickname}, {"created", a->created}};
  // Sent only for an email account with a bound phone; for a phone account the number is already
  // the account name.
  if (!a->sms && a->phone) user["phone"] = *a->phone;
  co_return ok_reply({{"user", user}});
}

asio::awaitable<Reply> profile_get(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const auto id = ctx.user->id;
  auto load = [id](Db& db) { return acc::account_by_id(db, id); };
  auto a = co_await svc.store(load);
  if (!a) co_return err_reply(http::status::unauthorized, kSessionExpired);
  co_return ok_reply({{"nickname", a->nickname}});
}

asio::awaitable<Reply> profile_post(const Request&, Context& ctx, Service& svc, AccountsState&) {
  const std::string nick(trim(field(ctx.body, "nickname")));
  // Counts characters, not bytes: 24 Chinese characters are 72 bytes and still pass. An empty
  // nickname is accepted and saved as such.
  if (utf8_chars(nick) > 24) co_return err_reply(http::status::bad_request, "昵称最多 24 个字");
  // Testing single bytes is enough, since each byte of a multi-byte UTF-8 character is 0x80 or
  // above and cannot match.
  for (unsigned char c : nick)
    if (c < 0x20 || c == 0x7f) co_return err_reply(http::status::bad_request, "昵称不能包含控制字符");
  const auto id = ctx.user->id;
  auto save = [id, nick](Db& db) {
    write_or_throw(db, [&](Db& d) { acc::set_nickname(d, id, nick); });
    return true;
  };
  co_await svc.store(save);
  co_return ok_reply({{"nickname", nick}});
}

// The router's view of the sessions table.
class StoreSessions : public Sessions {
 public:
  std::optional<User> find(Db& db, std::string_view token) override {
    // The current time is passed in for the lookup. A missing result means no user, and the User
    // built below carries the session's id, not the token, which is what logout and session_check
    // work with.
    auto s = acc::lookup_session(db, std::string(token), now_secs());
    if (!s) return std::nullopt;
    User u;
    u.id = s->account_id;
    u.name = s->acct;
    u.nickname = s->nickname;
    u.sms = s->sms;
    u.session = s->session_id;
    u.expires = s->expires;
    u.notice = s->notice;
    return u;
  }
  std::string ended(Db& db, std::string_view token) override { return acc::take_ended_notice(db, std::string(token)); }
};

// These tables name the fields their handlers read, including slide_sid, which is read on the way
// to the slider gate. Keep a table in step with its handler when a field is added.
constexpr ArgSpec kPhoneBody[] = {{"phone", ArgType::String, false}, {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kSmsLoginBody[] = {{"phone", ArgType::String, false},
                                     {"code", ArgType::String, false},
                                     {"invite", ArgType::String, false},
                                     {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kLoginBody[] = {
    {"email", ArgType::String, false}, {"password", ArgType::String, false}, {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kRegisterBody[] = {{"email", ArgType::String, false},
                                     {"password", ArgType::String, false},
                                     {"invite", ArgType::String, false},
                                     {"slide_sid", ArgType::String, false},
                                     {"agree", ArgType::Boolean, false}};
constexpr ArgSpec kResetBody[] = {{"phone", ArgType::String, false},
                                  {"code", ArgType::String, false},
                                  {"password", ArgType::String, false},
                                  {"slide_sid", ArgType::String, false}};
constexpr ArgSpec kVerifyBody[] = {
    {"sid", ArgType::String, false}, {"secs", ArgType::Number, false}, {"steps", ArgType::Number, false}};
constexpr ArgSpec kProfileBody[] = {{"nickname", ArgType::String, false}};

}  // namespace

void accounts_http::add_account_route(Service& s, const std::shared_ptr<AccountsState>& st, http::verb m,
                                      std::string path, AccountHandler h, Access access,
                                      std::optional<std::span<const ArgSpec>> body) {
  // The closure holds the shared_ptr while the handler's coroutine gets only a reference, so the
  // shared state lives as long as a route that uses it.
  Route r{m,
          std::move(path),
          [st, h](const Request& req, Context& ctx, Service& svc) { return h(req, ctx, svc, *st); },
          access,
          body,
          kSmallBody};
  r.account = true;
  s.add_route(std::move(r));
}

void add_account_routes(Service& s) {
  s.sessions = std::make_unique<StoreSessions>();
  // Made once and handed to all account routes, so the address limits, hash places and SMS queue
  // are common to them; a second instance would double the allowances.
  auto st = std::make_shared<AccountsState>(s.ioc.get_executor());
  auto add = [&](http::verb m, std::string path, AccountHandler h, Access access,
                 std::optional<std::span<const ArgSpec>> body) {
    add_account_route(s, st, m, std::move(path), h, access, body);
  };
  using V = http::verb;
  // The lambda captures nothing, so it converts to the plain function pointer AccountHandler.
  // send_code takes the purpose and phone by value, which keeps them alive after this lambda has
  // returned its awaitable. The purpose must equal the one sms_login gives to use_code.
  auto send_login = [](const Request&, Context& ctx, Service& svc, AccountsState& st) {
    return send_code(ctx, svc, st, "login", trimmed(ctx.body, "phone"));
  };
  // Paired with password_reset through the purpose "reset", which also makes send_code decide
  // whether to deliver at all.
  auto send_reset = [](const Request&, Context& ctx, Service& svc, AccountsState& st) {
    return send_code(ctx, svc, st, "reset", trimmed(ctx.body, "phone"));
  };
  add(V::post, "/api/slide/start", slide_start, Access::Anyone, std::nullopt);
  add(V::post, "/api/slide/verify", slide_verify, Access::Anyone, kVerifyBody);
  add(V::post, "/api/sms/send", send_login, Access::Anyone, kPhoneBody);
  add(V::post, "/api/password/send", send_reset, Access::Anyone, kPhoneBody);
  add(V::post, "/api/sms/login", sms_login, Access::Anyone, kSmsLoginBody);
  add(V::post, "/api/login", password_login, Access::Anyone, kLoginBody);
  add(V::post, "/api/register", register_account, Access::Anyone, kRegisterBody);
  add(V::post, "/api/password/reset", password_reset, Access::Anyone, kResetBody);
  // From here on the handlers dereference ctx.user, so these paths need Access::User.
  add(V::get, "/api/session/check", session_check, Access::User, std::nullopt);
  add(V::post, "/api/logout", logout, Access::User, std::nullopt);
  add(V::get, "/api/user/me", user_me, Access::User, std::nullopt);
  add(V::get, "/api/profile", profile_get, Access::User, std::nullopt);
  add(V::post, "/api/profile", profile_post, Access::User, kProfileBody);
  add_security_routes(s, st);
}

}  // namespace veltra::svc
