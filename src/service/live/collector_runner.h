// The comment collector's programs (collector/collect.js, collector/login.js) run as child
// processes of the service: started from argument vectors (never shell text), each in its own
// process group with its output read into one bounded log, at most one per room and one per
// viewer profile, stopped with SIGTERM and, after a grace period, SIGKILL for the whole group.
//
// Thread: the network thread, for every member.
#pragma once
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace veltra::svc::live {

inline constexpr std::string_view kDefaultProfile = "douyin_viewer_default";

struct RunnerConfig {
  std::filesystem::path collector_dir;    // holds collect.js and login.js
  std::filesystem::path local_key_file;   // handed over as LOCAL_KEY_FILE
  std::chrono::milliseconds grace{8000};  // SIGTERM → SIGKILL
  // Told when the set of running collectors changes: whether one runs, and the latest room.
  std::function<void(bool running, const std::string& room)> on_change;
};

// A profile name as the collector accepts it: letters, digits, "_", "." and "-", at most 64
// characters, not only dots. Anything else could name a folder outside the profiles.
bool valid_profile(std::string_view name);
// A room as given by the page: a room id, a live-page URL or a share text; bounded, one line,
// never an option.
bool valid_room(std::string_view room);

class CollectorRunner {
 public:
  enum class Kind { Collect, Login, Check };
  static constexpr std::size_t kMaxRuns = 8;         // alive at once, of every kind
  static constexpr std::size_t kMaxLogLines = 2000;  // kept for `logs`
  static constexpr std::size_t kMaxLineChars = 1000;
  static constexpr std::chrono::minutes kCheckFresh{10};  // a validation is trusted this long

  CollectorRunner(boost::asio::io_context& ioc, RunnerConfig cfg);
  ~CollectorRunner();  // every child gets SIGTERM; none is waited for

  // The Node runtime: VELTRA_NODE, else `node` or `nodejs` on PATH; empty when there is none.
  std::filesystem::path node() const;

  // Starts collect.js for `room` with `profile`, pushing to the service on `port`; the Chinese
  // refusal otherwise.
  std::optional<std::string> start_collect(const std::string& room, const std::string& profile, std::uint16_t port);
  // Starts login.js (visible window), `--force` clears the old login first.
  std::optional<std::string> open_login(const std::string& profile, bool force);
  // Stops every collector (room empty) or the one of `room`.
  void stop(const std::string& room = {});

  // {running, room, profile, pid, started, exited, collectors: [...]}
  nlohmann::json status() const;
  // {node, profiles: [{name, state}]}; starts a validation of stored, unchecked logins.
  nlohmann::json login_status(const std::vector<std::string>& profiles);
  // Profiles the control has seen (logged in, checked or used), at least the default one.
  std::size_t known_profiles() const { return std::max<std::size_t>(1, profiles_.size()); }
  // A validation of one of `profiles` is still running.
  bool checking(const std::vector<std::string>& profiles) const;
  // The last `n` log lines, oldest first.
  std::vector<std::string> logs(std::size_t n) const;

 private:
  struct Run;
  std::optional<std::string> spawn(Kind kind, const std::string& room, const std::string& profile,
                                   std::vector<std::string> args);
  boost::asio::awaitable<void> read_output(std::shared_ptr<Run> run, std::shared_ptr<bool> alive);
  void finished(const std::shared_ptr<Run>& run, int status);
  void add_line(std::string line);
  bool profile_busy(const std::string& profile) const;
  void changed();
  std::size_t alive() const;

  boost::asio::io_context& ioc_;
  RunnerConfig cfg_;
  std::vector<std::shared_ptr<Run>> runs_;  // alive ones, plus none that ended
  nlohmann::json last_exit_;                // the last collector that ended, or null
  std::deque<std::string> log_;
  struct ProfileState {
    std::string state = "none";  // logged, unknown, none
    std::chrono::steady_clock::time_point checked{};
    bool pending = false;  // a validation is running
  };
  std::map<std::string, ProfileState> profiles_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // callbacks after destruction do nothing
};

}  // namespace veltra::svc::live
