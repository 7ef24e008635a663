#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CONNECTION_MEDIA_SINKS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CONNECTION_MEDIA_SINKS_H_

// The connection's end of the call manager's receivers but for media:
// turns the call engine's records into the connection's and hands them to
// its receiver (custom messages as RTCP (kind 101 and 3) or broadcast
// control (kind 100) records, RTCP feedback as video reports, media
// control). Audio and video end in the connection's media receive port.
//
//   ConnectionMediaSinks sinks(&connection);
//   context.setMediaReceivers(sinks.withSinks(context.mediaReceivers(), &port));
//
// Thread: the major worker.

#include <cstdint>
#include <string>

#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

class ConnectionMediaSinks : public IVideoSinkMessages, public IMediaControlReceiver {
 public:
  // Not owned; outlives the sinks.
  explicit ConnectionMediaSinks(IMediaPacketReceiver* media) : media_(media) {}
  ~ConnectionMediaSinks() override = default;
  ConnectionMediaSinks(const ConnectionMediaSinks&) = delete;
  ConnectionMediaSinks& operator=(const ConnectionMediaSinks&) = delete;

  // `receivers` with the message entries pointing here and the media
  // sinks at `port` (the hub entries kept).
  MediaReceivers withSinks(MediaReceivers receivers, MediaReceivePort* port);

  void onCustomMessage(int kind, uint32_t uid, const std::string& payload) override;
  void onRtcpFeedback(uint32_t uid, int32_t kind, const std::string& payload) override;
  void onMediaControl(uint32_t value, const std::string& payload) override;

 private:
  IMediaPacketReceiver* media_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CONNECTION_MEDIA_SINKS_H_
