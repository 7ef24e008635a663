#ifndef SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_CONNECTION_H_
#define SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_CONNECTION_H_

// What a channel proxy needs of its connection, in one interface: the
// connection itself (observers, connect, state), its local user and the
// call-context lookups the events need. The engine's connections are
// RtcConnectionImpl objects (wrapChannelConnection); tests give fakes.
//
//   std::shared_ptr<IChannelConnection> connection =
//       wrapChannelConnection(service->createRtcConnectionEx(config));
//   connection->connect(token, "room", "1001");

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {

// Thread: any, as the connection's own operations.
class IChannelConnection {
 public:
  virtual ~IChannelConnection() = default;

  virtual conn_id_t id() = 0;
  virtual TConnectionInfo info() = 0;
  // The local user; null when the connection has none.
  virtual ILocalUser* localUser() = 0;
  virtual int connect(const char* token, const char* channel_id, const char* user_id) = 0;
  virtual int disconnect() = 0;
  virtual int renewToken(const char* token) = 0;
  virtual int registerObserver(IRtcConnectionObserver* observer) = 0;
  virtual int unregisterObserver(IRtcConnectionObserver* observer) = 0;
  virtual int registerNetworkObserver(INetworkObserver* observer) = 0;
  virtual int unregisterNetworkObserver(INetworkObserver* observer) = 0;
  virtual int setChannelProfile(int32_t profile) = 0;
  // A JSON object of parameters for the connection's own registry.
  virtual int setParameters(const char* text) = 0;
  // What the connection clears after a leave (the local user's part).
  virtual int cleanupAfterLeave() = 0;
  virtual CallStatsRecord lastCallStats() = 0;
  // The call context's uid of a user id text (empty: the local uid); 0 when
  // unknown. Major worker.
  virtual uint32_t uidOfUser(const char* user_id) = 0;
  // Monotonic ms at which the current call began; 0 outside a call.
  virtual int64_t callStartMs() = 0;
  virtual int createDataStream(int* stream_id, bool reliable, bool ordered) = 0;
  virtual int sendStreamMessage(int stream_id, const char* data, size_t length) = 0;
  virtual int getUserInfoByUserAccount(const char* account, UserInfo* info) = 0;
  virtual int getUserInfoByUid(uint32_t uid, UserInfo* info) = 0;
  // An API call report (onApiCallResult) through the connection's own
  // notification; connections without one drop it.
  // Major worker: the application's video start bitrate reached the call's
  // video (a report event of the call).
  virtual void reportVideoStartBitrate(int32_t bitrate) { (void)bitrate; }
  virtual void reportApiCallResult(int code, const char* api, const char* result) {
    (void)code;
    (void)api;
    (void)result;
  }
  // Major worker: one more entry of the connection's event fan-out, which
  // hands the connection's own events to `handler` as typed callbacks on
  // the major worker; removal takes the first entry of `handler`. False
  // for connections without one.
  virtual bool addEventHandler(IRtcEngineEventHandler* handler) {
    (void)handler;
    return false;
  }
  virtual bool removeEventHandler(IRtcEngineEventHandler* handler) {
    (void)handler;
    return false;
  }
  // Major worker: a role change (the same role twice when the application
  // asks for the role it has) through the connection's own notification;
  // connections without one drop it.
  virtual void reportClientRoleChanged(int old_role, int new_role) {
    (void)old_role;
    (void)new_role;
  }
  // The call's echo test, rating, custom reports, encryption, last-mile
  // probe, counters and network reports, as the connection answers them;
  // -4 for connections that have none.
  virtual int startEchoTest() { return -4; }
  virtual int stopEchoTest() { return -4; }
  virtual int rate(const char* call_id, int rating, const char* description) {
    (void)call_id;
    (void)rating;
    (void)description;
    return -4;
  }
  virtual int sendCustomReportMessage(const char* id, const char* category, const char* event,
                                      const char* label, int value) {
    (void)id;
    (void)category;
    (void)event;
    (void)label;
    (void)value;
    return -4;
  }
  virtual int enableEncryption(bool enabled, const EncryptionConfig& config) {
    (void)enabled;
    (void)config;
    return -4;
  }
  virtual int startLastmileProbeTest(const LastmileProbeConfig& config) {
    (void)config;
    return -4;
  }
  virtual int stopLastmileProbeTest() { return -4; }
  // The application's transport packet observer of the connection (not
  // owned; null clears it): 0, and from the return on the one it replaced
  // is not called again. -4 for connections without one.
  virtual int setPacketObserver(ITransportPacketObserver* observer) {
    (void)observer;
    return -4;
  }
  virtual int reportPravikCounters(const int* ids, const int* values, int count,
                                   const char* user_id) {
    (void)ids;
    (void)values;
    (void)count;
    (void)user_id;
    return -4;
  }
  // Major worker: hands the platform's network report to the network
  // monitor behind the connection.
  virtual void updateNetworkInfo(const base::NetworkInfo& info) { (void)info; }
  // The main local user's audio options in force; -4 for connections
  // without them.
  virtual int getAudioOptions(AudioOptions* options) {
    (void)options;
    return -4;
  }
  // Major worker: the current call's id (its session id); empty outside a
  // call or for connections without one.
  virtual std::string callId() { return std::string(); }
  // The service's connection behind this one (what a live stream serves);
  // null for connections that are not the service's.
  virtual std::shared_ptr<IRtcConnection> rtcConnection() { return nullptr; }
  // The connection's parameters named by `keys` (a JSON array of names) as
  // a JSON object text in *out; -4 for connections without a registry.
  virtual int getParameters(const char* keys, std::string* out) {
    (void)keys;
    (void)out;
    return -4;
  }
};

// The engine's form over a connection made by the service; null for a null
// connection. The connection must be an RtcConnectionImpl.
std::shared_ptr<IChannelConnection> wrapChannelConnection(
    std::shared_ptr<IRtcConnection> connection);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_CONNECTION_H_
