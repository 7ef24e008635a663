#include "testing/peer_process/peer_process.h"

#include <arpa/inet.h>
#include <dirent.h>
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

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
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

namespace {

// The socket inodes among `pid`'s descriptors.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return inodes;
  while (const dirent* entry = readdir(dir)) {
    char target[64];
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = 0;
    // "socket:[12345]"
    const std::string text(target);
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']') {
      inodes.insert(text.substr(8, text.size() - 9));
    }
  }
  closedir(dir);
  return inodes;
}

// The local ports of the rows of `pid`'s /proc/net tables `tables` whose
// inode is one of `pid`'s sockets, in state `state` when given ("0A" is
// LISTEN).
std::vector<uint16_t> portsOf(pid_t pid, const std::vector<std::string>& tables,
                              const char* state) {
  const std::set<std::string> inodes = socketInodes(pid);
  std::set<uint16_t> ports;
  for (const std::string& table : tables) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, row_state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> row_state >> queues >> timer >> retransmits >>
            uid >> timeout >> inode)) {
        continue;
      }
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || inodes.count(inode) == 0) continue;
      if (state != nullptr && row_state != state) continue;
      ports.insert(static_cast<uint16_t>(std::strtol(local.c_str() + colon + 1, nullptr, 16)));
    }
  }
  return std::vector<uint16_t>(ports.begin(), ports.end());
}

}  // namespace

std::vector<uint16_t> tcpPortsListenedBy(pid_t pid) { return portsOf(pid, {"tcp", "tcp6"}, "0A"); }

std::vector<uint16_t> udpPortsBoundBy(pid_t pid) { return portsOf(pid, {"udp", "udp6"}, nullptr); }

uint16_t PeerProcess::waitForTcpListener(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exited() && std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint16_t> ports = tcpPortsListenedBy(pid_);
    if (!ports.empty()) return ports.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

bool PeerProcess::waitForUdpPorts(const std::vector<uint16_t>& ports,
                                  std::chrono::milliseconds limit) {
  std::vector<uint16_t> wanted = ports;
  std::sort(wanted.begin(), wanted.end());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exited() && std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint16_t> bound = udpPortsBoundBy(pid_);
    if (std::includes(bound.begin(), bound.end(), wanted.begin(), wanted.end())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int startPeerOnRtpPorts(PeerProcess* peer,
                        const std::function<std::vector<std::string>(int port)>& argv_for,
                        bool with_rtcp, std::string* error, std::chrono::milliseconds limit) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int port = freeRtpPort();
    if (port < 0) break;
    if (!peer->start(argv_for(port))) {
      *error = "the peer could not be started";
      return -1;
    }
    std::vector<uint16_t> ports = {static_cast<uint16_t>(port)};
    if (with_rtcp) ports.push_back(static_cast<uint16_t>(port + 1));
    if (peer->waitForUdpPorts(ports, limit)) return port;
    const bool ended = peer->exited();
    peer->wait(std::chrono::milliseconds(0));
    *error = "port " + std::to_string(port) + ": " + peer->errorOutput();
    // A peer that is still running did not bind in time: no port race.
    if (!ended) return -1;
  }
  return -1;
}

}  // namespace testing
}  // namespace qovix
