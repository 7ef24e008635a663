#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_SENDER_NODES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_SENDER_NODES_H_

// The nodes between an application's own audio senders and the network
// sink: encoded frames are numbered and stamped as RTP, finished media
// packets go out as they are (kind 127) with their level. The owning track
// registers a node with its sender and removes that one registration again.
//
// Thread: called on application threads; each node's mutex serialises its
// frames with sink changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class AudioEncodedFrameNode {
 public:
  // Random first sequence number (1..32767) and timestamp (a multiple of 10).
  AudioEncodedFrameNode();
  AudioEncodedFrameNode(uint16_t first_sequence, uint32_t first_timestamp);

  void onEncodedAudioFrame(const uint8_t* data, size_t length,
                           const EncodedAudioFrameDescription& info);
  int setNetworkSink(std::shared_ptr<AudioNetworkSinkNode> sink);

  uint16_t nextSequence() const;
  uint32_t nextTimestamp() const;
  uint32_t frameCount() const;

 private:
  mutable commons::Mutex mutex_;
  uint16_t sequence_ GUARDED_BY(mutex_);
  uint32_t frames_ GUARDED_BY(mutex_) = 0;
  uint32_t timestamp_ GUARDED_BY(mutex_);
  std::shared_ptr<AudioNetworkSinkNode> sink_ GUARDED_BY(mutex_);
};

class AudioMediaPacketNode {
 public:
  // Random stream id (1..2^32-1).
  AudioMediaPacketNode();
  explicit AudioMediaPacketNode(uint32_t stream_id) : stream_id_(stream_id) {}

  // Always 0; dropped silently without a sink.
  int sendMediaPacket(const uint8_t* data, size_t length, uint32_t timestamp, uint8_t level);
  int setNetworkSink(std::shared_ptr<AudioNetworkSinkNode> sink);
  uint32_t streamId() const { return stream_id_; }

 private:
  const uint32_t stream_id_;
  commons::Mutex mutex_;
  std::shared_ptr<AudioNetworkSinkNode> sink_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_SENDER_NODES_H_
