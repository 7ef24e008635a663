#include "testing/peer_process/peer_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace qovix {
namespace testing {

std::string findPeerProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  const char* path = getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

PeerProcess::PeerProcess() {
  char folder[] = "/tmp/qovix_peer_XXXXXX";
  if (mkdtemp(folder) != nullptr) folder_ = folder;
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) wait(std::chrono::milliseconds(0));
  if (!folder_.empty()) {
    unlink((folder_ + "/out").c_str());
    unlink((folder_ + "/err").c_str());
    rmdir(folder_.c_str());
  }
}

bool PeerProcess::start(const std::vector<std::string>& argv) {
  if (pid_ > 0 || argv.empty() || folder_.empty()) return false;
  const std::string program = findPeerProgram(argv[0]);
  if (program.empty()) return false;

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = folder_ + "/out";
  const std::string err = folder_ + "/err";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (passed_descriptor_ >= 0) posix_spawn_file_actions_adddup2(&actions, passed_descriptor_, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a kill reaches whatever the peer starts.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int result =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return false;

  pid_ = pid;
  exited_ = false;
  waiter_ = std::thread([this, pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    exited_ = true;
    exited_cv_.notify_all();
  });
  return true;
}

bool PeerProcess::exited() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_ <= 0 || exited_;
}

bool PeerProcess::signal(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ <= 0 || exited_) return false;
  return kill(pid_, number) == 0;
}

int PeerProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  bool in_time;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    in_time = exited_cv_.wait_for(lock, timeout, [this] { return exited_; });
  }
  if (!in_time) kill(-pid_, SIGKILL);
  reap();
  if (!in_time || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

void PeerProcess::reap() {
  if (waiter_.joinable()) waiter_.join();
  pid_ = -1;
}

std::string PeerProcess::readFile(const std::string& path) const {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PeerProcess::output() const { return readFile(folder_ + "/out"); }

std::string PeerProcess::errorOutput() const { return readFile(folder_ + "/err"); }

PeerRun runPeer(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  PeerRun run;
  PeerProcess peer;
  if (!peer.start(argv)) {
    run.error_output = "cannot start " + (argv.empty() ? std::string() : argv[0]);
    return run;
  }
  run.exit_code = peer.wait(timeout);
  run.output = peer.output();
  run.error_output = peer.errorOutput();
  return run;
}

namespace {

// A UDP socket bound to `port` on every address (as a receiving peer binds
// it), or -1 when the port is taken.
int bindUdpAnyAddress(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int freeRtpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The kernel's choice of a free port, rounded down to even; both that
    // port and the next (the peer's RTCP) must be free, since other tests
    // take ports of their own at the same time.
    const int probe = bindUdpAnyAddress(0);
    if (probe < 0) continue;
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    const bool named = getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(probe);
    if (!named) continue;
    const int port = ntohs(address.sin_port) & ~1;
    if (port < 10000 || port >= 65534) continue;
    const int rtp = bindUdpAnyAddress(port);
    const int rtcp = rtp >= 0 ? bindUdpAnyAddress(port + 1) : -1;
    if (rtp >= 0) close(rtp);
    if (rtcp >= 0) close(rtcp);
    if (rtcp >= 0) return port;
  }
  return -1;
}

bool udpPortBound(int port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  char needle[16];
  std::snprintf(needle, sizeof(needle), ":%04X ", port);
  while (std::getline(table, line)) {
    const size_t local = line.find(':');  // after the slot number
    if (local == std::string::npos) continue;
    const size_t address_end = line.find(' ', local + 2);
    if (address_end == std::string::npos) continue;
    const std::string local_address = line.substr(local + 2, address_end - local - 1);
    if (local_address.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool tcpPortListening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...": 0A is LISTEN.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
  }
  return false;
}

}  // namespace testing
}  // namespace qovix
