#include "testing/diag_receiver/diag_receiver.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after `key="` up to the closing quote in a Content-Disposition
// line; false when absent.
bool quotedValue(const std::string& line, const std::string& key, std::string* value) {
  const std::string marker = key + "=\"";
  size_t at = line.find("; " + marker);
  if (at == std::string::npos) return false;
  at += 2 + marker.size();
  const size_t end = line.find('"', at);
  if (end == std::string::npos) return false;
  *value = line.substr(at, end - at);
  return true;
}

}  // namespace

DiagReceiver::~DiagReceiver() {
  if (peer_ && !peer_->exited()) stop();
  backend_.stop();
}

std::string DiagReceiver::errorLog() const { return readFile(folder_ + "/error.log"); }

int DiagReceiver::readPid() const {
  std::istringstream in(readFile(folder_ + "/nginx.pid"));
  int pid = 0;
  in >> pid;
  return pid;
}

bool DiagReceiver::start() {
  if (!backend_.start()) return false;
  std::string program = findPeerProgram("nginx");
  if (program.empty() && access("/usr/sbin/nginx", X_OK) == 0) program = "/usr/sbin/nginx";
  if (program.empty()) return false;
  {
    std::ofstream cert(folder_ + "/server.pem");
    cert << certificate_.certificate_pem;
    std::ofstream key(folder_ + "/server.key");
    key << certificate_.key_pem;
  }
  return startOnce(program);
}

bool DiagReceiver::startOnce(const std::string& program) {
  held_ = std::make_unique<HeldLoopbackPort>(HeldLoopbackPort::kForPeerProgram);
  const uint16_t port = held_->port();
  if (port == 0) return false;
  port_ = port;
  unlink((folder_ + "/nginx.pid").c_str());
  std::ofstream conf(folder_ + "/nginx.conf");
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << folder_ << "/nginx.pid;\n"
       << "error_log " << folder_ << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  client_body_temp_path " << folder_ << "/body;\n"
       << "  proxy_temp_path " << folder_ << "/proxy;\n"
       << "  fastcgi_temp_path " << folder_ << "/fastcgi;\n"
       << "  uwsgi_temp_path " << folder_ << "/uwsgi;\n"
       << "  scgi_temp_path " << folder_ << "/scgi;\n"
       << "  client_max_body_size 32m;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << " ssl;\n"
       << "    ssl_certificate " << folder_ << "/server.pem;\n"
       << "    ssl_certificate_key " << folder_ << "/server.key;\n"
       << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
       << "    location / {\n"
       << "      proxy_pass http://" << backend_.hostPort() << ";\n"
       << "      proxy_redirect off;\n"
       << "      proxy_http_version 1.1;\n"
       << "    }\n"
       << "  }\n"
       << "}\n";
  conf.close();

  // nginx writes its pid file once its listeners are open.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  peer_ = std::make_unique<PeerProcess>();
  bool ready = false;
  if (peer_->start({program, "-p", folder_ + "/", "-e", folder_ + "/error.log", "-c",
                    folder_ + "/nginx.conf"})) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline && !peer_->exited()) {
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
  if (!ready) peer_->wait(std::chrono::milliseconds(0));
  return ready;
}

bool DiagReceiver::stop() {
  if (!peer_) return false;
  const int pid = readPid();
  if (pid > 0) kill(pid, SIGQUIT);
  return peer_->wait(kWaitLimit) == 0;
}

bool splitMultipart(const std::string& body, const std::string& boundary, MultipartParts* parts) {
  *parts = MultipartParts();
  const std::string delimiter = "--" + boundary;
  size_t pos = 0;
  if (body.compare(0, delimiter.size(), delimiter) != 0) return false;
  while (true) {
    pos += delimiter.size();
    if (body.compare(pos, 4, "--\r\n") == 0) return pos + 4 == body.size();
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return false;
    const std::string head = body.substr(pos, head_end - pos);
    const size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) return false;
    std::string name;
    if (!quotedValue(head, "name", &name)) return false;
    parts->values[name] = body.substr(head_end + 4, next - head_end - 4);
    std::string file_name;
    if (quotedValue(head, "filename", &file_name)) parts->fileNames[name] = file_name;
    pos = next + 2;
  }
}

}  // namespace testing
}  // namespace qovix
