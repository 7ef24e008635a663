#ifndef TESTING_REPORT_SERVER_REPORT_SERVER_H_
#define TESTING_REPORT_SERVER_REPORT_SERVER_H_

// Loopback stand-ins of the report servers and their load balancers.
//
// ReportServer: one UDP socket on 127.0.0.1. Every report packet it receives
// is recorded (header fields and payload) and, unless the server is silent
// or told to drop it, acknowledged by sending the packet's first 20 bytes
// back with the length field set to 20. stop() and start(port) let a test
// restart it on the same port.
//
// ReportLbServer: UDP and TCP on one port number. A uri-63 request is
// recorded and answered with uri 64: flag 32, the scripted code, the
// scripted address entries (4 or 16 IP bytes) and details.
//
//   ReportServer server;
//   ASSERT_TRUE(server.start());
//   ... the client sends to 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.waitUntil([&] { return server.packets().size() == 1; }));

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback/loopback.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {

struct ReceivedReport {
  uint16_t totalLength = 0;
  uint8_t version = 0;
  uint8_t flags = 0;
  uint32_t sequence = 0;
  uint32_t time = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  std::string payload;  // after the header (and the mode-2 length)
  bool mode2Length = false;
};

class ReportServer {
 public:
  enum Mode { kAck = 0, kSilent = 1 };

  ReportServer() = default;
  ~ReportServer();
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  // Binds 127.0.0.1 at `port` (0: any) and starts serving; false when the
  // port is taken. A stopped server comes back at its own port again, which
  // it held while down, silent (ParkedUdpSocket).
  bool start(uint16_t port = 0);
  void stop();
  uint16_t port() const { return port_; }

  void setMode(Mode mode);
  // The next `count` packets are recorded and not acknowledged.
  void dropNext(int count);

  std::vector<ReceivedReport> packets() const;
  int acksSent() const;
  bool waitUntil(const std::function<bool()>& done);

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  Mode mode_ = kAck;
  int drop_ = 0;
  std::vector<ReceivedReport> packets_;
  int acks_ = 0;

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  ParkedUdpSocket parked_;
  std::thread thread_;
};

class ReportLbServer {
 public:
  struct Entry {
    std::vector<uint8_t> ip;  // 4 or 16 bytes, network order (any count is sent as is)
    uint16_t port = 0;
  };
  struct Request {
    bool tcp = false;
    bool tls = false;
    uint16_t serverType = 0;
    uint16_t uri = 0;
    uint32_t flag = 0;
    uint64_t timeStamp = 0;
    uint32_t reserved = 0;
    std::string appId;
    std::string channel;
    std::map<uint32_t, std::string> details;
    bool wellFormed = false;
  };

  ReportLbServer() = default;
  ~ReportLbServer();
  ReportLbServer(const ReportLbServer&) = delete;
  ReportLbServer& operator=(const ReportLbServer&) = delete;

  bool start();
  // A TLS listener presenting `certificate` (of the test CA's set) beside
  // the plain ones; its requests are recorded with `tls` set.
  bool startTls(const TestCertificate& certificate);
  void stop();
  uint16_t port() const { return port_; }
  uint16_t tlsPort() const { return tls_.port(); }
  int tlsHandshakesFailed() const;

  void setCode(uint32_t code);
  void setFlag(uint32_t flag);
  void setEntries(std::vector<Entry> entries);
  void setDetails(std::map<uint32_t, std::string> details);
  void setSilent(bool silent);

  std::vector<Request> requests() const;
  bool waitUntil(const std::function<bool()>& done);

 private:
  void udpLoop();
  void serveStream(int fd, int wake_fd);
  void serveTls(int fd);
  // The uri-64 answer to one request, empty when there is none to send.
  std::vector<uint8_t> answer(bool tcp, bool tls, const uint8_t* data, size_t size);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  uint32_t code_ = 0;
  uint32_t flag_ = 32;
  bool silent_ = false;
  std::vector<Entry> entries_;
  std::map<uint32_t, std::string> details_;
  std::vector<Request> requests_;
  int tls_failures_ = 0;

  int udp_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread udp_thread_;
  LoopbackTcpListener tcp_;
  LoopbackTcpListener tls_;
  SSL_CTX* tls_ctx_ = nullptr;
};

// The fields of one uri-63 request of `size` bytes (its own length field
// included); `wellFormed` is false unless the bytes are exactly one request.
ReportLbServer::Request parseReportLbRequest(const uint8_t* data, size_t size);

// A uri-64 answer: `time` is the request's own, echoed.
std::vector<uint8_t> reportLbAnswer(uint32_t code, uint32_t flag, uint64_t time,
                                    const std::vector<ReportLbServer::Entry>& entries,
                                    const std::map<uint32_t, std::string>& details);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_REPORT_SERVER_REPORT_SERVER_H_
