#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_RECEIVE_PORT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_RECEIVE_PORT_H_

// A connection's one entry for received media, below the call engine: the
// end of the call manager's audio and video receive chains. A packet of a user whose
// stream it holds goes straight to the connection's call; the first packet
// of any other user goes to its listener on the full road (the connection
// and its stream managers), which makes the user's track and then sets the
// user's stream here. So only a new user's packets climb, until its stream
// is set. A video packet that does not fit its user's stream (another SSRC,
// stream type or payload type, or a header that does not read) climbs too:
// the full road decides what becomes of it.
//
//   MediaReceivePort port(&listener);
//   receivers.audioBatchSink = &port;  // the call manager's chains end here
//   receivers.videoSink = &port;
//   ...                                // once the track is made:
//   port.setAudioStream(uid, {ssrc, delivery, nullptr});
//   port.setVideoStream(uid, video_stream);
//
// Thread: the major worker owns it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/engine_adapter/base/audio_packet_delivery.h"
#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"
#include "sek_sdk/src/engine_adapter/base/call_packet_entry.h"
#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk/src/engine_adapter/base/video_packet_header.h"

namespace qovix {
namespace rtc {

// Hears a user's packets while the port holds no stream of the user.
// Thread: the major worker calls it.
class IMediaReceiveListener {
 public:
  // The packet is the listener's to hand on (its payload may be moved).
  // A listener that sets the user's stream meanwhile gets no more of the
  // user's packets; one that does not is asked again with the next.
  virtual void onFirstAudioPacket(AudioPacketRecord& packet) = 0;
  // The same for video, in the connection's form of the record.
  virtual void onFirstVideoPacket(ConnectionVideoPacket& packet) = 0;

 protected:
  virtual ~IMediaReceiveListener() = default;
};

// What the port needs to deliver one user's audio.
struct AudioReceiveStream {
  uint32_t ssrc = 0;
  // The connection's delivery to its call; once it is gone the user's
  // packets go to the listener again.
  std::weak_ptr<AudioPacketDelivery> delivery;
  // While set, called after each packet the call accepted; it answers
  // whether it wants the next (false clears it).
  std::function<bool()> onDelivered;
};

// Where a user's video enters the call: the connection's video network
// source.
// Thread: its caller's.
class IVideoPacketDelivery {
 public:
  // Frame kinds of a delivery.
  static constexpr int kKeyFrame = 3;
  static constexpr int kDeltaFrame = 4;
  // One complete RTP packet, read during the call only; sets `info`'s
  // arrival time.
  virtual void deliverRtpPacket(const std::string& packet, int frame_kind,
                                ReceivedPacketInfo* info) = 0;

 protected:
  virtual ~IVideoPacketDelivery() = default;
};

// What the port needs to deliver one user's video: the user's track as the
// full road made it, and what the road puts in each packet's record.
struct VideoReceiveStream {
  uint32_t ssrc = 0;
  // The track's stream type and the payload type it was made for.
  int32_t streamType = 0;
  uint8_t payloadType = 0;
  std::string syncGroup;
  // The playout-delay bounds each packet asks of the call (-1: none).
  int32_t playoutMinMs = -1;
  int32_t playoutMaxMs = -1;
  // Once it is gone the user's packets go to the listener again.
  std::weak_ptr<IVideoPacketDelivery> delivery;
};

// The connection's form of a received video record (the payload copied:
// the chain's record is const).
ConnectionVideoPacket connectionVideoPacketOf(const VideoPacketRecord& record);
// The same but the payload, which stays empty.
ConnectionVideoPacket connectionVideoFieldsOf(const VideoPacketRecord& record);
// The video stream manager's form of a connection's record, but the payload.
ReceivedVideoPacket receivedVideoFieldsOf(const ConnectionVideoPacket& record);

// The record that goes with a received video packet into the call: the
// sender's sync mark and send time and the relay record's frame descriptor
// from `packet` (its payload unread), and what the user's stream asks of the
// call. The port's own delivery and the stream manager's both build it here.
ReceivedPacketInfo receivedPacketInfoOf(const ReceivedVideoPacket& packet,
                                        const std::string& sync_group, int32_t playout_min_ms,
                                        int32_t playout_max_ms);

class MediaReceivePort : public IPacketFilter<AudioPacketList>,
                         public IPacketFilter<AudioPacketRecord>,
                         public IPacketFilter<const VideoPacketRecord> {
 public:
  // Sees a received payload before its delivery, may change it, and answers
  // false to drop the packet.
  using PayloadHook = std::function<bool(std::string& payload)>;

  // Not owned; outlives the port.
  explicit MediaReceivePort(IMediaReceiveListener* listener) : listener_(listener) {}
  ~MediaReceivePort() override = default;
  MediaReceivePort(const MediaReceivePort&) = delete;
  MediaReceivePort& operator=(const MediaReceivePort&) = delete;

  // Each record of the list as the list's sender's; answers 0 (the end of
  // the chain).
  int filter(AudioPacketList& packets) override;
  int filter(AudioPacketRecord& packet) override;
  int filter(const VideoPacketRecord& packet) override;

  void setAudioStream(uint32_t uid, AudioReceiveStream stream);
  bool hasAudioStream(uint32_t uid) const { return audio_.count(uid) != 0; }
  // The user's next packet goes to the listener again.
  void removeAudioUser(uint32_t uid) { audio_.erase(uid); }
  void removeAllAudio() { audio_.clear(); }

  // What a delivered packet passes first: the synchroniser's audio
  // timeline and the application's payload observer (either may be null).
  void setAudioSynchronizer(std::shared_ptr<AudioVideoSynchronizer> synchronizer) {
    synchronizer_ = std::move(synchronizer);
  }
  void setAudioPayloadHook(PayloadHook hook) { payload_hook_ = std::move(hook); }

  void setVideoStream(uint32_t uid, VideoReceiveStream stream);
  bool hasVideoStream(uint32_t uid) const { return video_.count(uid) != 0; }
  // The user's next packet goes to the listener again.
  void removeVideoUser(uint32_t uid) { video_.erase(uid); }
  void removeAllVideo() { video_.clear(); }

  // Told of each video packet delivered while set, whether it belongs to a
  // key frame; it answers whether it wants the next (false clears it).
  using VideoPacketMark = std::function<bool(bool key_frame)>;
  // What a delivered video packet passes, in this order, each only while
  // set: the application's payload observer, the packet mark and the
  // synchroniser's video timeline.
  void setVideoPayloadHook(PayloadHook hook) { video_payload_hook_ = std::move(hook); }
  void setVideoPacketMark(VideoPacketMark mark) { video_mark_ = std::move(mark); }
  void setVideoSynchronizer(std::shared_ptr<AudioVideoSynchronizer> synchronizer) {
    video_synchronizer_ = std::move(synchronizer);
  }

 private:
  void receiveAudio(AudioPacketRecord& packet);
  // False when the packet does not fit the user's stream (or the stream is
  // gone): the listener has it then.
  bool receiveVideo(const VideoPacketRecord& packet);
  void deliverVideo(const VideoPacketRecord& record, const std::string& payload,
                    const VideoReceiveStream& stream, IVideoPacketDelivery* delivery);

  IMediaReceiveListener* const listener_;
  std::unordered_map<uint32_t, AudioReceiveStream> audio_;
  std::shared_ptr<AudioVideoSynchronizer> synchronizer_;
  PayloadHook payload_hook_;
  std::unordered_map<uint32_t, VideoReceiveStream> video_;
  PayloadHook video_payload_hook_;
  VideoPacketMark video_mark_;
  std::shared_ptr<AudioVideoSynchronizer> video_synchronizer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_RECEIVE_PORT_H_
