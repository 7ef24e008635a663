#ifndef TESTING_JOIN_JOIN_FIXTURE_H_
#define TESTING_JOIN_JOIN_FIXTURE_H_

// Two (or more) SDK connections joining one channel through the loopback
// stand-ins of the operator's servers. Only the servers are stand-ins: the
// service, its connections, the call engine, the access-point, gateway and
// media-relay clients are the SDK's own. The local user, which the SDK does
// not have yet, is a small stand-in that registers the receive hub through
// which other users' peer packets reach the peer manager.
//
//   JoinStandIns servers;
//   ASSERT_TRUE(servers.start());     // servers up, deployment settings at them
//   JoinService service;              // folders, service initialised
//   JoinClient alice(service, 1001);
//   ASSERT_EQ(alice.join(kChannel), 0);
//   ASSERT_TRUE(alice.waitForState(3));
//   ...
//   servers.stop();                   // settings restored
//
// The access point answers on UDP/TCP and TLS (crypto access is on by
// default, so the requests go over TLS, checked against a test CA made at
// start; the settings' TLS name is the name its certificate carries). Its
// require-address answer names the gateway; the gateway answers every lookup
// with the relay, echoing the asker's uid; the relay carries peer packets
// between the logged-in clients.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/ap_server/ap_server.h"
#include "testing/gateway_server/gateway_server.h"
#include "testing/gateway_server/tls_front.h"
#include "testing/relay_server/relay_server.h"
#include "testing/transport_relay_server/transport_relay_server.h"
#include "testing/transport_server/transport_frame_server.h"

namespace qovix {
namespace base {
class QovixService;
}  // namespace base
namespace platform {
class LinuxContextProvider;
}  // namespace platform

namespace testing {

// The channel id the gateway stand-in hands out.
constexpr uint32_t kJoinChannelId = 4242;
// The channel the join tests use, and the connection states they wait for.
constexpr char kChannel[] = "m1-room";
constexpr int32_t kDisconnected = 1;
constexpr int32_t kConnected = 3;
constexpr int32_t kFailed = 5;

// The ports of running stand-ins, enough to reach them from another
// process.
struct StandInPorts {
  uint16_t ap = 0;
  uint16_t apTls = 0;
  uint16_t gateway = 0;
  uint16_t gatewayTls = 0;
  // Where the universal-transport kinds are sent: the stand-ins do not speak
  // the transport, so a port nobody answers on (their handshakes would be
  // refused requests at the others).
  uint16_t transport = 0;
  // The media-relay stand-in over the universal transport (0 until
  // JoinStandIns::startTransportRelay()).
  uint16_t transportRelay = 0;
};

// `base` changed to lead to the stand-ins at `ports` only, trusting the
// test CA `ca_pem`: what start() installs.
commons::DeploymentSettings standInSettings(const commons::DeploymentSettings& base,
                                            const StandInPorts& ports, const std::string& ca_pem);

class JoinStandIns {
 public:
  JoinStandIns() = default;
  ~JoinStandIns();
  JoinStandIns(const JoinStandIns&) = delete;
  JoinStandIns& operator=(const JoinStandIns&) = delete;

  // Starts the servers and installs deployment settings that point at them
  // (preset addresses, ports, TLS name and root); false when a server did
  // not start.
  bool start();
  // Starts the servers; a connection finds them through the parameters of
  // connectionParameters(), as an application configures it. The only
  // settings installed are the TLS trust of the gateway's stream links
  // (the test CA and its name), which no parameter carries: the SDK asks
  // gateways over the universal transport and TLS, whatever crypto access
  // says.
  bool startServers();
  // A JSON object of connection parameters that leads to the servers: the
  // access point's address and port, plain links to it (no crypto access),
  // and the gateway's address with the port of its TLS side.
  std::string connectionParameters() const;
  // Starts the media-relay stand-in over the universal transport beside
  // the UDP one (after start() or startServers()): the gateway names it,
  // with the same ticket, to create-channel requests that ask for the
  // relay over the transport ("rtc.new_kem" true), the UDP relay to the
  // others. The installed settings already carry its edge domain suffix.
  bool startTransportRelay();
  // Stops the servers and puts the earlier settings back.
  void stop();
  // The servers' ports (valid after start()).
  StandInPorts ports() const;

  ApServer& accessPoint() { return ap_; }
  GatewayServer& gateway() { return gateway_; }
  // The gateway's TLS side (valid after start()).
  TlsFront& gatewayTls() { return *gateway_tls_; }
  // The gateway behind the universal transport, on the UDP port of the
  // TLS side's number (the port "rtc.tarv_port" names to a parameter-only
  // connection), proving the test PKI's edge name (valid after start()).
  TransportFrameServer& gatewayTransport() { return *gateway_transport_; }
  RelayServer& relay() { return relay_; }
  TransportRelayServer& transportRelay() { return transport_relay_; }
  const commons::DeploymentSettings& settings() const { return settings_; }

 private:
  bool startStandIns();

  bool started_ = false;
  bool servers_started_ = false;
  std::unique_ptr<HeldLoopbackPort> transport_port_;  // nobody answers the transport
  commons::DeploymentSettings previous_;
  commons::DeploymentSettings settings_;
  ApServer ap_;
  GatewayServer gateway_;
  std::unique_ptr<TlsFront> gateway_tls_;
  std::unique_ptr<TransportFrameServer> gateway_transport_;
  RelayServer relay_;
  TransportRelayServer transport_relay_;
};

// The process's service over private folders (its connections get the
// SDK's local user); released at the end.
class JoinService {
 public:
  // `folder`: where the configuration and log files go (made when missing);
  // `enable_video`: the service's connections get video stream managers and
  // calls with video; `enable_audio_device`: the process's audio engine
  // gets a device (the file audio device when one is chosen).
  explicit JoinService(const std::string& folder, const char* app_id = "m1-join-app",
                       bool enable_video = false, bool enable_audio_device = false);
  ~JoinService();
  JoinService(const JoinService&) = delete;
  JoinService& operator=(const JoinService&) = delete;

  // The initialize() answer.
  int result() const { return result_; }
  base::QovixService* service() const { return service_; }

 private:
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  base::QovixService* service_ = nullptr;
  int result_ = -1;
};

// One connection of the service and what it heard. Callbacks arrive on the
// callback worker; the waits run on the test's thread.
class JoinClient : public rtc::IRtcConnectionObserver {
 public:
  // A broadcaster (client role 1) with numeric user id `uid`.
  JoinClient(base::QovixService* service, uint32_t uid);
  // A connection made with `config` as it stands.
  JoinClient(base::QovixService* service, uint32_t uid,
             const rtc::RtcConnectionConfiguration& config);
  JoinClient(JoinService& service, uint32_t uid) : JoinClient(service.service(), uid) {}
  ~JoinClient() override;
  JoinClient(const JoinClient&) = delete;
  JoinClient& operator=(const JoinClient&) = delete;

  // Applies a JSON object of parameters through the connection's
  // parameter helper; its answer.
  int setParameters(const std::string& json);
  // connect() with `token` (null: the app id).
  int join(const std::string& channel, const char* token = nullptr);
  // connect() with a user account as the user id (the service must use
  // string user ids).
  int joinWithAccount(const std::string& channel, const std::string& account,
                      const char* token = nullptr);
  int leave();

  int32_t state() const;
  uint32_t uid() const { return uid_; }
  bool valid() const { return connection_ != nullptr; }
  // The connection itself, for what the fixture does not wrap.
  const std::shared_ptr<rtc::IRtcConnection>& connection() const { return connection_; }

  // Waits at most `limit` for the connection state / an event line.
  bool waitForState(int32_t state, std::chrono::milliseconds limit = kDefaultLimit);
  bool waitForLine(const std::string& line, std::chrono::milliseconds limit = kDefaultLimit);
  // How many lines heard so far are exactly `line`.
  size_t countLines(const std::string& line) const;
  // Every event heard so far, in order: "connecting 0", "connected 1",
  // "disconnected 5", "failed 9", "joined 1002", "left 1002 0", "error 120",
  // "encryption error 1".
  std::vector<std::string> lines() const;
  void clearLines();
  // The network grades heard, apart from the lines (they come every 2 s):
  // "quality <user id> <uplink> <downlink>", the local user by its own id.
  std::vector<std::string> qualities() const;
  // Waits for `line` among the grades heard from the `from`-th on.
  bool waitForQuality(const std::string& line, std::chrono::milliseconds limit = kDefaultLimit,
                      size_t from = 0);
  // Waits until at least `count` grades have been heard.
  bool waitForQualityCount(size_t count, std::chrono::milliseconds limit = kDefaultLimit);
  // Called with each line as it is heard (callback worker); set before join.
  void setLineHook(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }

  static constexpr std::chrono::milliseconds kDefaultLimit{10000};

  // IRtcConnectionObserver.
  void onConnected(const rtc::TConnectionInfo& info, int reason) override;
  void onDisconnected(const rtc::TConnectionInfo& info, int reason) override;
  void onConnecting(const rtc::TConnectionInfo& info, int reason) override;
  void onReconnecting(const rtc::TConnectionInfo& info, int reason) override;
  void onReconnected(const rtc::TConnectionInfo& info, int reason) override;
  void onConnectionFailure(const rtc::TConnectionInfo& info, int reason) override;
  void onUserJoined(rtc::user_id_t user_id) override;
  void onUserLeft(rtc::user_id_t user_id, int reason) override;
  void onError(int code, const char* message) override;
  void onEncryptionError(int error_type) override;
  void onPeerNetworkQuality(rtc::user_id_t user_id, int tx_quality, int rx_quality) override;

 private:
  void add(const std::string& line);
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

  const uint32_t uid_;
  std::shared_ptr<rtc::IRtcConnection> connection_;
  std::function<void(const std::string&)> hook_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> qualities_;
};

// The lines of the log `file` that hold any of `words`, for a failure
// message.
std::string logLinesWith(const std::string& file, const std::vector<std::string>& words);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_JOIN_FIXTURE_H_
