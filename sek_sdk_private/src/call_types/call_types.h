#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_TYPES_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_TYPES_H_

// Value types shared by the call engine and its neighbours: call and
// connection states with their reasons, the join parameters, the
// target-bitrate record and the bill statistics' video figures. Records
// that only travel through signals and views are declared here and defined by the
// component that owns them (see the list at the end).

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qovix {
namespace rtc {

// State of a call context.
enum class CallState : int32_t {
  kIdle = 0,
  kCall = 1,
  kEchoTest = 2,
};

// Connection state, as the application sees it.
enum ConnectionState : int32_t {
  kConnectionDisconnected = 1,
  kConnectionConnecting = 2,
  kConnectionConnected = 3,
  kConnectionReconnecting = 4,
  kConnectionFailed = 5,
};

// The reason carried by every connection-state change.
enum ConnectionChangedReason : int32_t {
  kReasonJoinStarted = 0,
  kReasonJoined = 1,
  kReasonInterrupted = 2,
  kReasonBannedByServer = 3,
  kReasonConnectionTimeout = 4,
  kReasonLeftChannel = 5,
  // Channel-gateway refusals: 101 -> 6, 102 -> 7, 110 -> 8, 109 -> 9, 105 -> 10.
  kReasonInvalidAppId = 6,
  kReasonInvalidChannelName = 7,
  kReasonInvalidToken = 8,
  kReasonTokenExpired = 9,
  kReasonRejectedByServer = 10,
  kReasonTransportReset = 11,
  kReasonRenewedToken = 12,
  kReasonLinkLost = 13,
  kReasonKemSilent = 14,
  kReasonRejoined = 15,
  kReasonLostPeriodPassed = 16,
  kReasonEchoTest = 17,
};

// Link state of a call context: the gateway client looks channels up only
// while it is lost or connected.
enum LinkState : int32_t {
  kLinkLost = 1,
  kLinkConnected = 2,
  kLinkFailed = 3,
};

// Client roles.
enum ClientRole : int32_t {
  kClientRoleBroadcaster = 1,
  kClientRoleAudience = 2,
};

// Login strategies of the media-relay login (CallContext::loginStrategy):
// one gateway and server at a time, several at once, or refused by a gateway.
// Network types answered by getNetworkType.
enum NetworkType : int32_t {
  kNetworkUnknown = -1,
  kNetworkDisconnected = 0,
  kNetworkLan = 1,
  kNetworkWifi = 2,
  kNetworkMobile2G = 3,
  kNetworkMobile3G = 4,
  kNetworkMobile4G = 5,
};

enum LoginStrategy : int32_t {
  kLoginSingle = 1,
  kLoginParallel = 2,
  kLoginRefused = 3,
};

// What a connection passes to CallContext::joinChannel; copied whole when a
// join has to wait.
struct JoinParams {
  // Monotonic ms at the application's join call.
  int64_t startTick = 0;
  // The token, or the app id when no token was given.
  std::string key;
  std::string channelName;
  std::string info;
  // May be empty.
  std::string userAccount;
  // 0 lets the servers assign one.
  uint32_t uid = 0;
  // The application joins with a user account.
  bool useStringUid = false;
};

// The encoder setting handed to the media-control receiver and filled by
// CallContext::getTargetBitrates: thirteen values, -1 meaning unchanged.
struct TargetBitrateRecord {
  static constexpr int kCount = 13;
  enum Index {
    kLargerDimension = 0,
    kSmallerDimension = 1,
    kFrameRate = 2,
    kBitrateKbps = 3,
  };
  int32_t values[kCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

  int32_t bitrateKbps() const { return values[kBitrateKbps]; }
};

// Records owned by other components, declared for the signals and views:
// channel-gateway answer (gateway client)
struct TarvResult;
// media-relay join outcome or link failure (media-relay clients)
struct KemLinkResult;
// access-point answer or time-out (access-point client)
struct ApEvent;
// server quality record (media-relay control channel)
struct QualityRecord;
// listener statistics of one remote user (remote peers)
struct ListenerStats;
// statistics of one data stream of a remote user (data-stream receive)
struct StreamReceiveStats;
// live video stream switch (media-relay client)
struct VideoStreamSwitchEvent;
// video stream event (video stream manager)
struct VideoStreamEvent;
// first remote audio, video or data-stream packet (remote peers)
struct FirstRemoteInfo;
// first video frame drawn or audio frame decoded (stream managers)
struct FirstFrameRecord;
// engine performance record filled by the connection
struct EnginePerformanceRecord;
// the levels line of the engine performance log (engine_performance_record.h)
struct EnginePerfLogRecord;
// debug command (call context, diagnostics uploader)
struct DebugCommand;
// capability ids by type (capability manager)
struct CapabilityMap;
// publish statistics of the local user and of a peer (local user, call manager)
struct MediaPublishStatMessage;
struct PeerPublishStats;
// call statistics record (call statistics logger)
struct CallStatsRecord;
// media records of the relay side (media_packet_records.h) and those a
// connection hands the call manager (connection_packet_records.h)
struct ConnectionAudioPacket;
struct ConnectionVideoPacket;
struct AudioPacketRecord;
struct AudioPacketList;
struct AudioFrameRecord;
struct VideoPacketRecord;
struct RtcpPacketRecord;
struct MediaControlRecord;
struct PeerPacketRecord;
struct DataStreamMessage;
// per-peer state entry of the bill statistics (peer_manager_interface.h)
struct PeerStateRecord;
// a crash of an earlier run, as the connection reports it (diagnostics)
struct CrashEventRecord;

// What the bill statistics report of the local upstream and the remote
// streams: the local video stream manager's status, handed on by the call
// context.
struct BillStatsInfo {
  struct Stream {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate = 0;
  };
  uint16_t upstreamWidth = 0;
  uint16_t upstreamHeight = 0;
  bool localBill = false;
  std::unordered_map<uint32_t, Stream> peers;
};

// One entry of the counter signal; mode 0 sets, 1 raises to the maximum,
// 2 adds.
struct CounterEntry {
  int32_t id = 0;
  int32_t value = 0;
  int32_t mode = 0;
};

// One counter of a counter report: (counter id, value).
struct CounterPair {
  int32_t id = 0;
  int32_t value = 0;
};

// One entry of a users' stream information answer.
struct UserStreamInfo {
  uint32_t uid = 0;
  int32_t type = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_TYPES_H_
