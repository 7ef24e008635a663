#include "testing/rtmp_server/nginx_rtmp_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kModule[] = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

NginxRtmpServer::~NginxRtmpServer() {
  if (peer_ && !peer_->exited()) stop();
}

std::string NginxRtmpServer::url(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
}

std::string NginxRtmpServer::recordPath(const std::string& stream) const {
  return folder_ + "/rec/" + stream + ".flv";
}

std::string NginxRtmpServer::errorLog() const { return readFile(folder_ + "/error.log"); }

bool NginxRtmpServer::waitForLog(const std::string& text) const {
  // Woken by each write to the log rather than polling its content.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, (folder_ + "/error.log").c_str(), IN_MODIFY);
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  bool found = errorLog().find(text) != std::string::npos;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{watch, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char events[4096];
      while (read(watch, events, sizeof(events)) > 0) {
      }
    }
    found = errorLog().find(text) != std::string::npos;
  }
  close(watch);
  return found;
}

int NginxRtmpServer::readPid() const {
  std::istringstream in(readFile(folder_ + "/nginx.pid"));
  int pid = 0;
  in >> pid;
  return pid;
}

std::string NginxRtmpServer::program() const {
  std::string program = findPeerProgram("nginx");
  if (program.empty() && access("/usr/sbin/nginx", X_OK) == 0) program = "/usr/sbin/nginx";
  if (program.empty() || access(kModule, R_OK) != 0) return "";
  return program;
}

NginxRtmpServer::NginxRtmpServer(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  folder_ = error ? folder : absolute.lexically_normal().string();
}

bool NginxRtmpServer::start() {
  const std::string nginx = program();
  return !nginx.empty() && startOnce(nginx, 0);
}

bool NginxRtmpServer::stopNow() {
  if (!peer_) return false;
  const int pid = readPid();
  if (pid > 0) kill(pid, SIGTERM);
  return peer_->wait(kWaitLimit) == 0;
}

bool NginxRtmpServer::restart() {
  const std::string nginx = program();
  return !nginx.empty() && port_ != 0 && startOnce(nginx, port_);
}

bool NginxRtmpServer::startOnce(const std::string& program, uint16_t port) {
  if (port == 0) {
    held_ = std::make_unique<HeldLoopbackPort>(HeldLoopbackPort::kForPeerProgram);
    port = held_->port();
    if (port == 0) return false;
  }
  port_ = port;
  unlink((folder_ + "/nginx.pid").c_str());
  mkdir((folder_ + "/rec").c_str(), 0755);
  mkdir((folder_ + "/logs").c_str(), 0755);
  std::ofstream conf(folder_ + "/nginx.conf");
  conf << "load_module " << kModule << ";\n"
       << "daemon off;\n"
       << "master_process off;\n"  // one process, as the current user
       << "worker_processes 1;\n"
       << "pid " << folder_ << "/nginx.pid;\n"
       << "error_log " << folder_ << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "rtmp {\n"
       // The module's own access log defaults to a system path.
       << "  access_log " << folder_ << "/access.log;\n"
       << "  server {\n"
       << "    listen " << listen_address_ << ":" << port << ";\n"
       << "    chunk_size 4096;\n"
       << "    application live {\n"
       << "      live on;\n"
       << "      record all;\n"
       << "      record_path " << folder_ << "/rec;\n"
       << (deny_publish_ ? "      deny publish all;\n" : "") << "    }\n"
       << "  }\n"
       << "}\n";
  conf.close();

  // nginx writes its pid file once its listeners are open: wait for that
  // file through inotify rather than probing the port.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  peer_ = std::make_unique<PeerProcess>();
  bool ready = false;
  std::vector<std::string> argv = launch_prefix_;
  argv.insert(argv.end(), {program, "-p", folder_ + "/", "-e", folder_ + "/error.log", "-c",
                           folder_ + "/nginx.conf"});
  if (peer_->start(argv)) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!ready && std::chrono::steady_clock::now() < deadline && !peer_->exited()) {
      ready = readPid() > 0;
      if (ready) break;
      pollfd fd{watch, POLLIN, 0};
      if (poll(&fd, 1, 100) > 0) {
        char events[4096];
        while (read(watch, events, sizeof(events)) > 0) {
        }
      }
    }
  }
  close(watch);
  if (!ready) {
    peer_->wait(std::chrono::milliseconds(0));
    return false;
  }
  return true;
}

bool NginxRtmpServer::stop() {
  if (!peer_) return false;
  const int pid = readPid();
  if (pid > 0) kill(pid, SIGQUIT);
  return peer_->wait(kWaitLimit) == 0;
}

}  // namespace testing
}  // namespace qovix
