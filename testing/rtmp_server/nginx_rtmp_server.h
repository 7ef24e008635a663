#ifndef TESTING_RTMP_SERVER_NGINX_RTMP_SERVER_H_
#define TESTING_RTMP_SERVER_NGINX_RTMP_SERVER_H_

// nginx with Debian's RTMP module (packages nginx and libnginx-mod-rtmp) as
// the RTMP server of a test: one process as the current user, private
// prefix in `folder`, a 127.0.0.1 port held for it (HeldLoopbackPort: nginx
// takes no port 0), chunk size 4096 and
// `application live { live on; record all; }` recording into folder/rec.
//
//   NginxRtmpServer nginx(temp.path());
//   ASSERT_TRUE(nginx.start()) << nginx.errorLog();
//   ... publish to rtmp://127.0.0.1:<port>/live/<stream> ...
//   ASSERT_TRUE(nginx.stop());  // graceful: recordings are closed
//   nginx.recordPath("<stream>")
//
// A missing nginx or module is a failure (scripts/install-deps.sh installs
// them). Owned by the test thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/loopback/loopback.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {

class NginxRtmpServer {
 public:
  // nginx reads relative paths from its own prefix, not from our working
  // folder: a relative `folder` is made absolute here.
  explicit NginxRtmpServer(const std::string& folder);
  ~NginxRtmpServer();
  NginxRtmpServer(const NginxRtmpServer&) = delete;
  NginxRtmpServer& operator=(const NginxRtmpServer&) = delete;

  // Starts nginx and returns once it listens.
  bool start();
  // Asks nginx to finish (SIGQUIT to its pid) and waits for it.
  bool stop();
  // Ends nginx at once (SIGTERM): open connections are cut, as in a crash
  // of the server.
  bool stopNow();
  // Starts a stopped nginx again on the same port (held meanwhile, so that
  // no other test takes it).
  bool restart();
  // Before start(): the application refuses every publisher.
  void setDenyPublish(bool deny) { deny_publish_ = deny; }
  // Before start(): the address nginx listens on (127.0.0.1 by default;
  // url() keeps naming 127.0.0.1).
  void setListenAddress(std::string address) { listen_address_ = std::move(address); }
  // Before start(): words put before nginx's command line, such as
  // {"unshare", "--net"} to run it in a network namespace of its own. The
  // prefix must exec nginx in place, so that nginx keeps the child's pid.
  void setLaunchPrefix(std::vector<std::string> prefix) { launch_prefix_ = std::move(prefix); }

  uint16_t port() const { return port_; }
  // nginx's pid while it runs (from its pid file), else 0.
  int pid() const { return readPid(); }
  std::string url(const std::string& stream) const;
  std::string recordPath(const std::string& stream) const;
  std::string errorLog() const;
  // Waits (bounded) until nginx's log holds `text`, such as "deleteStream"
  // once a client's session has ended.
  bool waitForLog(const std::string& text) const;

 private:
  bool startOnce(const std::string& program, uint16_t port);
  std::string program() const;
  int readPid() const;

  std::string folder_;
  std::unique_ptr<HeldLoopbackPort> held_;
  std::unique_ptr<PeerProcess> peer_;
  uint16_t port_ = 0;
  bool deny_publish_ = false;
  std::string listen_address_ = "127.0.0.1";
  std::vector<std::string> launch_prefix_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTMP_SERVER_NGINX_RTMP_SERVER_H_
