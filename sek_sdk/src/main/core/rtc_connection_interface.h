#ifndef SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_INTERFACE_H_
#define SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_INTERFACE_H_

// A connection of the SDK to one channel, as the engine layer, the
// statistics collector, the diagnostics and applications see it, with its
// configuration records and the network observer. Media and the remaining
// operations are on RtcConnectionImpl.
//
// Its JSON parameters ("rtc." keys) go through its parameter helper:
//
//   base::ParameterHelper* parameters = connection->getParameterHelper();
//   parameters->setParameters("{\"rtc.ap_list\":[\"10.0.0.7\"],\"rtc.ap_port\":9000}");
//   parameters->setInt("rtc.client_role", 1);

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/service_configuration.h"
#include "sek_sdk/src/main/config/parameter_helper.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {

using conn_id_t = uint32_t;
// A user id as text (the user account); may be null where a call says so.
using user_id_t = const char*;

struct AudioSubscriptionOptions {
  bool packetOnly = false;
  size_t bytesPerSample = 0;
  size_t numberOfChannels = 0;
  uint32_t sampleRateHz = 0;
};

struct RtcConnectionConfiguration {
  bool autoSubscribeAudio = true;
  bool autoSubscribeVideo = true;
  bool enableAudioRecordingOrPlayout = true;
  int32_t maxSendBitrate = -1;
  int32_t minPort = 0;
  int32_t maxPort = 0;
  AudioSubscriptionOptions audioSubscriptionOptions;
  int32_t clientRoleType = 2;
  int32_t channelProfile = 1;
  uint8_t recvType = 0;
};

struct RtcConnectionConfigurationEx : RtcConnectionConfiguration {
  int32_t clientType = 0;
  bool extraFlag = false;
  // Media-relay key exchange methods, in preference order.
  std::vector<std::string> kemList;
};

// What getConnectionInfo answers.
struct TConnectionInfo {
  conn_id_t id = 0;
  std::string channelId;
  int32_t state = 1;
  std::string localUserId;
};

// What network observers hear (the bandwidth the network allows the video
// encoder, bit/s).
struct NetworkInfo {
  int32_t videoEncoderTargetBitrateBps = 0;
};

// Thread: the callback worker calls it.
class INetworkObserver {
 public:
  virtual void onNetworkInfoUpdated(const NetworkInfo& info) = 0;

 protected:
  virtual ~INetworkObserver() = default;
};

class IRtcConnectionObserver;

class IRtcConnection {
 public:
  virtual ~IRtcConnection() = default;
  virtual int initialize(const base::QovixServiceConfiguration& service_config,
                         const RtcConnectionConfiguration& config) = 0;
  virtual int initializeEx(const base::QovixServiceConfiguration& service_config,
                           const RtcConnectionConfigurationEx& config) = 0;
  // Checks the request and posts the join: 0, or why it was refused. The
  // join's own outcome arrives as events.
  virtual int connect(const char* token, const char* channel_id, user_id_t user_id) = 0;
  virtual int disconnect() = 0;
  // -2 for a null token; outside a call the token is dropped and 0 returned.
  virtual int renewToken(const char* token) = 0;
  // -2 for a null observer.
  virtual int registerObserver(IRtcConnectionObserver* observer) = 0;
  virtual int unregisterObserver(IRtcConnectionObserver* observer) = 0;
  virtual TConnectionInfo getConnectionInfo() = 0;
  virtual conn_id_t getConnId() = 0;
  virtual CallStatsRecord getLastCallStats() = 0;
  virtual int registerNetworkObserver(INetworkObserver* observer) = 0;
  virtual int unregisterNetworkObserver(INetworkObserver* observer) = 0;
  // The connection's parameters; null before initialisation. The helper
  // lives as long as the connection (not released by the caller); its sets
  // and gets run on the connection's worker and answer -7 once the
  // connection has stopped.
  virtual base::ParameterHelper* getParameterHelper() = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_INTERFACE_H_
