#ifndef TESTING_AP_SERVER_AP_SERVER_H_
#define TESTING_AP_SERVER_AP_SERVER_H_

// A loopback stand-in of the operator's access point on 127.0.0.1: one UDP
// socket, one TCP listener and one TLS listener (the test CA's good
// certificate). It answers 54 with 55 and/or 56 (scrambled with the
// DeploymentSettings values installed when it starts), 61 with 62, 67 with
// 68, 69 with 70, 72 with 73 and 74 with 75 (a packed UniLbsAnswer), records
// every request, and follows a script per request uri: a server code,
// silence, an answer held back until the test releases it (UDP), an answer
// naming another channel, or an answer sent from a second UDP socket.
// A request that does not match its table (checkApRequest) is recorded and
// dropped, as an access point drops what it cannot read; refusals() counts
// them and lastRefusal() says what was wrong with the last one.
//
//   ApServer server;
//   ASSERT_TRUE(server.start());
//   server.script(kApRequireAddressReqUri).code = 7;
//   ... the client asks 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.waitForCount(kApRequireAddressReqUri, 1));

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

class ApServer {
 public:
  // kZorvat: frames handed over by TransportApServer.
  enum Transport { kUdp = 0, kTcp = 1, kTls = 2, kZorvat = 3 };

  struct Script {
    uint32_t code = 0;
    bool silent = false;
    // UDP only: the answer waits for releaseHeld().
    bool hold = false;
    bool wrongChannel = false;
    // UDP only: sent from a socket the client never talked to.
    bool fromOtherSocket = false;
    // Only datagrams are answered.
    bool silentOverStream = false;
  };

  struct Received {
    Transport transport = kUdp;
    uint16_t uri = 0;
    std::vector<uint8_t> bytes;  // the whole message
  };

  ApServer();
  ~ApServer();
  ApServer(const ApServer&) = delete;
  ApServer& operator=(const ApServer&) = delete;

  bool start();
  void stop();
  // UDP and TCP share one port number.
  uint16_t port() const { return tcp_.port(); }
  uint16_t tlsPort() const { return tls_.port(); }

  // Scripting; set before the requests arrive (guarded, any thread).
  void setScript(uint16_t uri, const Script& script);
  void setServers(std::vector<commons::ApAddressEntry> servers);
  void setDetails(std::map<uint32_t, std::string> details);
  void setCdsText(std::string text);
  // Plain TDS items; scrambled when sent.
  void setTdsItems(std::map<std::string, std::string> items);
  void setUid(uint32_t uid);
  // Uids the account registration (73) gives listed accounts; others get
  // the uid of setUid().
  void setAccountUids(std::map<std::string, uint32_t> uids);
  // The text uri 62 carries (a worker-manager allocation answer); empty
  // answers "answer to " and the request's text.
  void setWorkerManagerAnswer(std::string text);
  void setUniLbsPayloadType(uint16_t type);
  // The servers uri 75 names for a query with service flag `flag` (a cloud
  // proxy kind); other flags get the servers of setServers().
  void setUniLbsServers(uint32_t flag, std::vector<commons::ApAddressEntry> servers);

  // One whole request frame received over another road: it is recorded and
  // checked as any request, and the answers to send back are returned.
  std::vector<std::vector<uint8_t>> answerFrame(Transport transport, const uint8_t* data,
                                                size_t size);

  // Sends the held answers (UDP).
  void releaseHeld();

  int count(uint16_t uri) const;
  int count(uint16_t uri, Transport transport) const;
  std::vector<Received> received(uint16_t uri) const;
  // Forgets the requests received so far (a long run would keep them all).
  void clearRecords();
  // Requests dropped for not matching their table, and why the last one was.
  int refusals() const;
  std::string lastRefusal() const;
  // Waits, at most the test wait limit, until `done` holds.
  bool waitUntil(const std::function<bool()>& done);
  bool waitForCount(uint16_t uri, int n) {
    return waitUntil([&] { return count(uri) >= n; });
  }

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    uint16_t port = 0;
  };
  void udpLoop();
  void serveStream(int fd, bool tls);
  // The answers to one request (possibly none); the request is recorded.
  std::vector<std::vector<uint8_t>> answer(Transport transport, const uint8_t* data, size_t size,
                                           Script* script);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the members from here to last_refusal_.
  std::map<uint16_t, Script> scripts_;
  std::vector<commons::ApAddressEntry> servers_;
  std::map<uint32_t, std::string> details_;
  std::string cds_text_;
  std::map<std::string, std::string> tds_items_;
  uint32_t uid_ = 1234;
  std::string worker_manager_answer_;
  std::map<std::string, uint32_t> account_uids_;
  uint16_t uni_lbs_payload_type_ = 2;
  std::map<uint32_t, std::vector<commons::ApAddressEntry>> uni_lbs_servers_;
  uint8_t scramble_byte_ = 0;
  std::array<uint8_t, 7> scramble_key_{};
  std::vector<Received> received_;
  std::vector<Held> held_;
  int refusals_ = 0;
  std::string last_refusal_;

  int udp_fd_ = -1;
  int other_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread udp_thread_;
  void* tls_ctx_ = nullptr;  // SSL_CTX
  LoopbackTcpListener tcp_;
  LoopbackTcpListener tls_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AP_SERVER_AP_SERVER_H_
