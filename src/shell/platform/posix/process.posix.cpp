// POSIX child processes (fork/exec, SIGTERM then SIGKILL) and a small blocking HTTP GET over
// loopback with poll() deadlines.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/process.h"

namespace veltra::platform {

namespace {

// Starts and ends child processes and fetches one small HTTP answer. start_child ties the program
// to this process and wraps its pid in a PosixChild, whose waits both check on the child and reap
// it. start_detached forks twice to cut the program loose and learns over a pipe whether the exec
// failed. http_get works on a non-blocking socket, where connecting and reading share one
// deadline.
class PosixChild final : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  // Dropping the object ends the child and may block for the grace time.
  ~PosixChild() override { stop(std::chrono::seconds(3)); }

  bool running() override {
    if (pid_ <= 0) return false;
    int status = 0;
    // A successful wait also reaps the child, after which the system may reuse its number. Setting
    // -1 at once keeps a later signal from hitting a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  void stop(std::chrono::milliseconds grace) override {
    // Also makes a second stop harmless, as a reaped child counts as not running.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
      // Checked about every 20 ms, so a child that obeys SIGTERM early does not cost the full
      // grace time.
      if (!running()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // SIGKILL cannot be caught, so the blocking wait has reaped the child by now.
    pid_ = -1;
  }

 private:
  // Positive while the child is unreaped, -1 afterwards. It must not reach kill as -1, which would
  // signal every process this user may signal.
  pid_t pid_;
};

}  // namespace

result<std::unique_ptr<Child>> start_child(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                           const std::filesystem::path& log) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_s, which must not change from here until the exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec drops these descriptors in the new program, while the copies made by dup2 stay
  // open as its standard streams.
  int out = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    // The error text is taken before the closes, which may overwrite errno.
    std::string why = std::strerror(errno);
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    return error{"无法启动 " + exe.string() + "：" + why};
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the service goes with the shell, even when it crashes
    // If the parent died before prctl took effect, no death signal would follow; a changed parent
    // pid reveals that, and the child leaves.
    if (::getppid() != parent) ::_exit(127);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::setpgid(0, 0);  // a Ctrl-C in the shell's terminal is the shell's to handle
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (in >= 0) ::close(in);
  // A failed exec shows up only afterwards: the child exits with 127 and running() turns false.
  return std::unique_ptr<Child>(std::make_unique<PosixChild>(pid));
}

result<void> start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // The exec's outcome comes back over a pipe that closes on a successful exec.
  int fds[2];
  // Close-on-exec is what makes the pipe report success: the exec closes the last write end.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (null >= 0) ::close(null);
    return error{std::strerror(errno)};
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    std::string why = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    if (null >= 0) ::close(null);
    return error{why};
  }
  if (pid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);  // the grandchild is nobody's child: no zombie, no tie to the shell
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    // Saved first, since a later call could change errno.
    int e = errno;
    (void)!::write(fds[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(fds[1]);
  if (null >= 0) ::close(null);
  ::waitpid(pid, nullptr, 0);
  int e = 0;
  // The parent has closed its own write end, or this read would never end. After a good exec it
  // returns 0 bytes; after a failed one it returns the whole errno value.
  ssize_t n = ::read(fds[0], &e, sizeof e);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof e)) return error{std::strerror(e)};
  return {};
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::optional<HttpAnswer> http_get(const std::string& host, std::uint16_t port, const std::string& path,
                                   std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without limit.
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return std::nullopt;
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    return std::nullopt;
  }
  int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  auto wait = [&](short ev) {
    pollfd p{fd, ev, 0};
    // A hang-up alone is no failure, since data may still be waiting to be read.
    return ::poll(&p, 1, left()) == 1 && !(p.revents & (POLLERR | POLLNVAL));
  };
  std::optional<HttpAnswer> answer;
  // A non-blocking connect usually reports EINPROGRESS; the socket then turns writable on success
  // and failure alike, and SO_ERROR tells which.
  if (rc == 0 || (errno == EINPROGRESS && wait(POLLOUT))) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    // Connection: close asks the server to end the answer by closing, which the loop below sees as
    // a recv of 0.
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the process.
    if (err == 0 && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::string text;
      char buf[4096];
      // The size is tested before each read, so the text can pass 65536 by part of one buffer, to
      // 69631 bytes at most.
      while (text.size() < (1 << 16) && wait(POLLIN)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      auto head_end = text.find("\r\n\r\n");
      if (text.starts_with("HTTP/1.") && text.size() > 12 && head_end != std::string::npos) {
        // In "HTTP/1.1 200 OK" the status starts at index 9 and has three digits; the body starts
        // after the four bytes of the blank line.
        answer = HttpAnswer{std::atoi(text.substr(9, 3).c_str()), text.substr(head_end + 4)};
      }
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace veltra::platform
