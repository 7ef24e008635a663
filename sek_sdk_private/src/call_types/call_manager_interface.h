#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_MANAGER_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_MANAGER_INTERFACE_H_

// The call manager as its neighbours use it: the per-call object that keeps
// the connection state, owns the media-relay link manager and receives what
// the media-relay servers deliver. The call context creates it at call begin
// and destroys it at call end; CallContext::getCallManager is null outside a
// call.
//
// Thread: the major worker only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/video_stream_record.h"

namespace qovix {
namespace rtc {

class CallStatsLogger;

class ICallManager {
 public:
  virtual ~ICallManager() = default;

  // Join and leave; each answers 0.
  virtual int emitJoinChannel(const JoinParams& params) = 0;
  virtual int emitLeaveChannel() = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;

  // Connection state (ConnectionState, ConnectionChangedReason): nothing
  // happens when the state is unchanged.
  virtual void setConnectionState(int32_t state, int32_t reason) = 0;
  // setConnectionState(kConnectionFailed, reason).
  virtual void setConnectionFailed(int32_t reason) = 0;
  virtual int32_t getConnectionState() const = 0;

  // From the media-relay link manager: a login succeeded on `linkId`; a
  // link changed (`linkId` or -1; reason 0 means a link is up).
  virtual void onJoinSuccess(uint32_t linkId) = 0;
  virtual void onLinkStateChanged(int32_t linkId, int32_t reason) = 0;
  // The link callbacks handed to the link manager: the latest receive
  // activity is now; true when "rtc.connection_timeout_period" has passed
  // since it (the state is then failed with reason 4).
  virtual void markConnectionActivity() = 0;
  virtual bool checkConnectionTimeout() = 0;
  // Stores the smallest non-zero link round trip in the call context.
  virtual void updateMinLinkValue() = 0;

  // Asks every link to change the client role; answers 0.
  virtual int requestClientRoleChange() = 0;
  // Hands a non-empty token to the links.
  virtual void renewToken(const std::string& token) = 0;
  // Whether the local audio (video) send state is off.
  virtual bool isLocalAudioOff() = 0;
  virtual bool isLocalVideoOff() = 0;
  // Unified communication mode, asked for by the peer manager.
  virtual void enterUnifiedMode() = 0;
  virtual void leaveUnifiedMode() = 0;

  // Sending through the media-relay links: the connection's records, framed
  // by the call manager into the relay's.
  virtual void sendAudioPacket(const ConnectionAudioPacket& packet) = 0;
  virtual void sendAudioFrame(const AudioFrameRecord& frame) = 0;
  virtual void sendVideoPacket(const ConnectionVideoPacket& packet) = 0;
  // RTCP to one user (uri 101) and a media-control broadcast (uri 100).
  virtual void sendMessageType101(const RtcpPacketRecord& message) = 0;
  virtual void sendMessageType100(const MediaControlRecord& message) = 0;
  virtual void sendVideoReportPacket(uint16_t type, uint32_t uid, const std::string& payload) = 0;
  virtual int sendStreamMessage(uint16_t streamId, uint32_t sequence,
                                const std::string& payload) = 0;
  // -5 for an audience member of a live profile; else 0.
  virtual int sendPeerPacket(const std::string& bytes) = 0;
  virtual void requestRetransmission(uint32_t uid, uint32_t timeMs,
                                     const std::vector<uint16_t>& sequences) = 0;
  // A complete media-relay message (length, server type, uri, body) for the
  // joined server, such as a data-stream retransmission request.
  virtual void sendServerMessage(const std::string& message) { (void)message; }

  // Receiving from the media-relay clients.
  // Whether a sink took the packets. The list is the call's to use: it
  // decrypts in place, moves the payloads on to the connection and may drop
  // records; the caller reads nothing of it afterwards.
  virtual bool onAudioPackets(AudioPacketList& packets) = 0;
  virtual void onVideoPacket(const VideoPacketRecord& packet) = 0;
  virtual void onPeerPacket(const PeerPacketRecord& packet, int32_t kind) = 0;
  virtual void onPeerPacketTimed(const PeerPacketRecord& packet, int32_t kind) = 0;
  virtual void onDataStreamMessage(const DataStreamMessage& message) = 0;
  virtual void onDataStreamSync(const DataStreamMessage& message) = 0;
  virtual void onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) = 0;

  // The statistics logger of the current join, or null.
  virtual CallStatsLogger* getCallStatsLogger() = 0;

  // A video retransfer request of the video packet cache; dropped unless
  // "rtc.video_resend" is on.
  virtual void requestVideoRetransfer(uint32_t uid, uint32_t time_ms,
                                      const std::vector<uint16_t>& sequences, bool flag) {
    (void)uid;
    (void)time_ms;
    (void)sequences;
    (void)flag;
  }
  // A report of the remote peer tracking for the media-relay servers.
  virtual void forwardPeerReport(const std::string& report) { (void)report; }
  // Replaces what the bill statistics report (upstream size, local bill
  // flag, the peers' streams).
  virtual void setBillStatsInfo(const BillStatsInfo& info) { (void)info; }
  // The local video stream manager's record: the call manager keeps a copy
  // and answers it (null when it keeps none).
  virtual std::shared_ptr<const VideoStreamRecord> onVideoStreamRecord(
      const VideoStreamRecord& record) {
    (void)record;
    return nullptr;
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_MANAGER_INTERFACE_H_
