// The command line and the settings file (settings.json in the data folder).
// A missing settings file means defaults; a malformed one, or a field of the wrong type, is
// reported and ignored, never fatal.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace veltra::svc {

struct Options {
  std::uint16_t port = 8788;
  std::optional<std::string> host;  // absent: all interfaces, or loopback when LAN access is off
  std::filesystem::path data_dir;
  std::filesystem::path web_dir;
  std::filesystem::path asr_dir;         // holds asr-runtime/ and asr-models/
  std::filesystem::path ocr_dir;         // holds tesseract/ (the OCR engine); empty: the build's
  bool ai_loopback_for_tests = false;    // lets ai-byok reach loopback providers; tests only
  bool link_loopback_for_tests = false;  // lets link/extract fetch loopback pages; tests only
  bool live_loopback_for_tests = false;  // lets live/connect fetch loopback short links; tests only
  // The collector daemon's port: absent means 8791 or the first free one up to 8800; 0 any free.
  std::optional<std::uint16_t> collector_port;
  // The local key: <data root>/account_data/local_api_key, or <data dir>/account_data/... with --data-dir.
  std::filesystem::path local_key_file;
  std::filesystem::path collector_dir;  // holds the collector's collect.js and login.js
};

// Parses `veltra-service [--port N] [--host ADDR] [--data-dir DIR] [--web-dir DIR] [--asr-dir DIR]
// [--ocr-dir DIR]`.
// Defaults: data folder <data root>/service, web folder `default_web`, speech files <data>/asr.
// The error text is Chinese and names the bad argument.
// The switch that lets the model relay reach loopback test providers. Never for real use: it
// opens the relay to this machine's own services.
inline constexpr std::string_view kAiLoopbackSwitch = "--unsafe-ai-relay-to-loopback-for-tests";
// The same for link/extract, whose tests serve their pages on loopback.
inline constexpr std::string_view kLinkLoopbackSwitch = "--unsafe-link-extract-to-loopback-for-tests";
// The same for live/connect, whose tests serve their short links on loopback.
inline constexpr std::string_view kLiveLoopbackSwitch = "--unsafe-live-connect-to-loopback-for-tests";

result<Options> parse_options(int argc, const char* const* argv, const std::filesystem::path& default_web);

// One model of the co-pilot's chain, as the administrator lists it under `copilotModels`.
struct CopilotModel {
  std::string name;       // the model's name as the server knows it
  std::string url;        // base address: on this computer, or an OpenAI-compatible provider
  std::string key;        // the administrator's key for a provider; never logged or served
  bool native = false;    // wire form: "native" (/api/chat) or "openai" (/chat/completions)
  int timeout_ms = 3000;  // this try's own limit
};

struct Settings {
  // Administrator switches served by /api/features; every known switch is on unless set.
  std::map<std::string, bool> features;
  std::string public_url;                // internet address of this service, or empty
  std::optional<bool> public_reachable;  // unknown when absent
  bool lan_access = true;                // listen on every interface
  bool slider = true;                    // guarded account actions need the slider check
  std::string sms_gateway;               // HTTP endpoint for SMS codes; empty: console and log
  std::string sms_gateway_key;           // bearer key sent to the gateway, if any
  int sms_per_minute = 60;               // codes to all phones together, then 429
  int sms_per_day = 2000;
  // Each account's scripts, their kept versions and its recycle bin together, in MiB.
  int account_quota_mb = 200;
  // Free space the data folder's disk keeps: below it, writes of new content are refused (MiB).
  int disk_floor_mb = 256;
  std::int64_t account_quota_bytes() const { return std::int64_t{account_quota_mb} << 20; }
  // The address of the TLS-terminating proxy in front of a deployment (with an https
  // `public_url`): requests from it are taken as from the client it names, and only through it
  // do other machines reach the account and user paths. Empty: no deployment.
  std::string trusted_proxy;
  bool behind_tls() const { return !trusted_proxy.empty() && public_url.starts_with("https://"); }
  // The live platform's hosts for share-link resolution (host, or host:port).
  std::string live_web_host = "live.douyin.com";
  std::string live_short_host = "v.douyin.com";
  std::string live_main_host = "www.douyin.com";
  std::string collector_name;  // the daemon's device name; empty: the computer's host name
  // The co-pilot's model chain, tried in order; empty: the models of the local model server.
  std::vector<CopilotModel> copilot_models;
  std::string local_model_base = "http://127.0.0.1:11434";
};

// The switches the pages know, all on by default.
const std::vector<std::string>& known_features();

// Reads `file`. Problems are appended to `warnings` (Chinese) and the defaults kept.
Settings load_settings(const std::filesystem::path& file, std::vector<std::string>& warnings);

}  // namespace veltra::svc
