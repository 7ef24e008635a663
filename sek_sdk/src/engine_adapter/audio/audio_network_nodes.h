#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_NETWORK_NODES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_NETWORK_NODES_H_

// Where encoded audio leaves the media engine for the connection and where
// received audio enters it again. Every audio payload between peers starts
// with three bytes:
//
//   0  level: twice the sender's level value (8 bits)
//   1  0x27
//   2  frames in the packet (high 4 bits) | leading repeated frames (low 4)
//
// then one frame up to the end, or with two or more frames each frame as a
// length byte and that many bytes.
//
// A send stream's packets whose protection setting is a repetition group
// (repeats + 1 packets, repeats of them redundant: FrameRepeatSetting of the
// media engine) carry, before their own frame, that many of the stream's
// previous frames (those that follow each other and fit a length byte), so
// that a frame is lost only with all its copies; not over the universal
// transport, which protects the audio itself. The receiver numbers a
// repeating packet's frames back from the packet's sequence number, one per
// frame, and lip sync takes only its new frame.
//
// Thread: no worker. The sink is called from the encoder, pacer and
// application threads at once; the source from the connection's receive
// path. Counters are atomic; the dump observers are swapped atomically; the
// frames kept for repeats are behind their own lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/audio/audio_node_base.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"
#include "sek_sdk/src/engine_adapter/base/audio_frame_splitter.h"
#include "sek_sdk/src/engine_adapter/base/audio_packet_delivery.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"
#include "sek_sdk/src/engine_adapter/base/call_packet_entry.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// The connection's audio side.
// Thread: any.
class IAudioNetworkConnection {
 public:
  // 3: no feedback extension (sender reports stay local).
  virtual int ccType() const = 0;
  virtual bool isConnected() const = 0;
  virtual int sendAudioPacket(OutgoingAudioPacket&& packet) = 0;
  virtual int sendRtcp(std::string&& bytes) = 0;

 protected:
  virtual ~IAudioNetworkConnection() = default;
};

class AudioNetworkSinkNode : public AudioNodeBase, public webrtc::Transport {
 public:
  static constexpr uint8_t kLevelForRtp = 127;
  static constexpr uint8_t kRawKind = kRawAudioPayloadType;
  static constexpr uint8_t kSplitKind = 80;

  // What the raw media-packet node hands with its bytes.
  struct Descriptor {
    uint32_t timestamp = 0;
    uint8_t level = 0;
    uint8_t kind = 0;
    uint32_t streamNumber = 0;
  };

  explicit AudioNetworkSinkNode(std::shared_ptr<IAudioNetworkConnection> connection);
  ~AudioNetworkSinkNode() override;

  // -1 without a connection; 0 (nothing sent) while not connected.
  virtual int sendPacket(const AudioRtpRecord& record);
  bool SendRtp(const uint8_t* data, size_t length);
  // Takes the packet's audio mark first.
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& options) override;
  // Forwards only sender reports (none with cc type 3). Always true.
  bool SendRtcp(const uint8_t* data, size_t length) override;
  // The media-packet node's entry: -1 when the connection is not ready.
  int sendRawPacket(const uint8_t* data, size_t length, const Descriptor& info);

  // Swaps in `observer` and hands back the previous one.
  std::shared_ptr<IAudioDumpObserver> setDumpObserver(std::shared_ptr<IAudioDumpObserver> observer);
  void resetDumpObserver() { setDumpObserver(nullptr); }

  uint32_t sequenceCounter() const { return sequence_.load(); }

  // The most a packet repeats, and the streams whose frames are kept.
  static constexpr int kMaxRepeats = 3;
  static constexpr size_t kMaxRepeatStreams = 8;

 private:
  struct KeptFrame {
    uint32_t timestamp = 0;
    uint8_t kind = 0;
    std::string bytes;
  };

  int sendPayload(const uint8_t* data, size_t length, const Descriptor& info, int repeats = 0);
  void sendRecord(const std::string& header, const uint8_t* data, size_t length,
                  const Descriptor& info);
  // The frame as sent with up to `repeats` of the stream's previous ones
  // (the body after the header), and how many it repeats; keeps the frame.
  int withRepeats(const uint8_t* data, size_t length, const Descriptor& info, int repeats,
                  std::string* body);

  const std::shared_ptr<IAudioNetworkConnection> connection_;
  std::atomic<uint32_t> sequence_{0};
  std::shared_ptr<IAudioDumpObserver> dump_;  // std::atomic_load/atomic_exchange only
  std::atomic<uint8_t> packet_mark_{0};
  const int cc_type_;
  commons::Mutex kept_mutex_;
  // By stream number: its last frames, oldest first.
  std::map<uint32_t, std::deque<KeptFrame>> kept_ GUARDED_BY(kept_mutex_);
};

class AudioNetworkSourceNode : public AudioNodeBase {
 public:
  static constexpr uint16_t kFirstFrameSequence = AudioFrameSplitter::kFirstFrameSequence;

  // `connection` is kept for the stream manager, not used here.
  AudioNetworkSourceNode(const void* connection, std::weak_ptr<ICallPacketReceiver> call);
  ~AudioNetworkSourceNode() override;

  // 0 when every frame was accepted (or there was none), -1 otherwise.
  int deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) {
    return delivery_->deliverPacket(packet, ssrc);
  }

  // The RTP packets a received packet holds, in order. A payload length
  // below 3 or beyond the bytes present gives none.
  std::vector<::rtc::SharedByteBuffer> splitPacket(const IncomingAudioPacket& packet,
                                                   uint32_t ssrc) {
    return delivery_->splitPacket(packet, ssrc);
  }

  // The delivery this node hands its packets to, which the connection's
  // media receive port shares.
  const std::shared_ptr<AudioPacketDelivery>& delivery() const { return delivery_; }

  std::shared_ptr<IAudioDumpObserver> setDumpObserver(std::shared_ptr<IAudioDumpObserver> observer);
  void resetDumpObserver() { setDumpObserver(nullptr); }

  uint16_t frameSequence() const { return delivery_->frameSequence(); }

 private:
  const void* connection_;
  const std::shared_ptr<AudioPacketDelivery> delivery_;
  std::shared_ptr<IAudioDumpObserver> dump_;  // std::atomic_load/atomic_exchange only
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_NETWORK_NODES_H_
