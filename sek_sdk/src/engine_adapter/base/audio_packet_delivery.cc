#include "sek_sdk/src/engine_adapter/base/audio_packet_delivery.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr int kOk = 0;
constexpr size_t kHeaderSize = 3;
constexpr int kMediaAudio = 1;
constexpr uint32_t kDeliveryLogEvery = 300;

}  // namespace

void normaliseBareHeader(IncomingAudioPacket* packet) {
  if (packet->payloadLength != 3) return;
  packet->payload.clear();
  packet->payloadLength = 4;
}

IncomingAudioPacket incomingAudioPacketOf(AudioPacketRecord&& record) {
  IncomingAudioPacket packet;
  packet.uid = record.uid;
  packet.sequenceNumber = record.sequence;
  // A record longer than the field can say is cut to what it can say; the
  // delivery then reads only that much.
  packet.payloadLength = static_cast<uint16_t>(std::min<size_t>(record.payload.size(), 0xFFFF));
  packet.payloadType = record.codec;
  // The sender's 16-bit send time: the call's audio-video sync clock of the
  // packet's first frame.
  packet.syncTime = record.timestamp;
  const int step = samplesPerPacket(record.codec);
  packet.timestamp =
      static_cast<uint32_t>(record.sequence) * static_cast<uint32_t>(step > 0 ? step : 0);
  packet.payload = std::move(record.payload);
  return packet;
}

void AudioPacketDelivery::setFrameHook(std::shared_ptr<const AudioFrameSplitter::FrameHook> hook) {
  std::atomic_store(&hook_, std::move(hook));
}

std::vector<::rtc::SharedByteBuffer> AudioPacketDelivery::splitPacket(
    const IncomingAudioPacket& packet, uint32_t ssrc) {
  std::shared_ptr<const AudioFrameSplitter::FrameHook> hook = std::atomic_load(&hook_);
  if (hook == nullptr) return splitter_.split(packet, ssrc);
  return splitter_.split(packet, ssrc, *hook);
}

bool AudioPacketDelivery::DeliveredFrames::has(uint16_t sequence) const {
  const auto behind = static_cast<uint16_t>(newest - sequence);
  return any && behind < 64 && (bits >> behind & 1u) != 0;
}

void AudioPacketDelivery::DeliveredFrames::add(uint16_t sequence) {
  if (!any) {
    any = true;
    newest = sequence;
    bits = 1;
    return;
  }
  const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - newest));
  if (ahead > 0) {
    bits = ahead >= 64 ? 0 : bits << ahead;
    bits |= 1;
    newest = sequence;
  } else if (-ahead < 64) {
    bits |= uint64_t{1} << -ahead;
  }
}

bool AudioPacketDelivery::deliveredBefore(uint32_t ssrc, uint16_t sequence) {
  commons::MutexLock lock(&delivered_mutex_);
  if (delivered_.size() >= kMaxDeliveredStreams && delivered_.count(ssrc) == 0) {
    delivered_.clear();
  }
  DeliveredFrames& frames = delivered_[ssrc];
  if (frames.has(sequence)) return true;
  frames.add(sequence);
  return false;
}

int AudioPacketDelivery::deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) {
  // Holds the call for the length of this delivery.
  std::shared_ptr<ICallPacketReceiver> call = call_.lock();
  if (call == nullptr) return errorResult(kErrFailed);
  if (packet.payloadLength < kHeaderSize || packet.payloadLength > packet.payload.size()) {
    splitPacket(packet, ssrc);  // logs the refusal
    return errorResult(kErrFailed);
  }
  const std::vector<::rtc::SharedByteBuffer> rtp = splitPacket(packet, ssrc);
  const int frame_length = samplesPerPacket(packet.payloadType);
  ReceivedPacketInfo info;
  info.syncFlag = true;
  info.syncGroupName = "qovix_avsync_" + std::to_string(packet.uid);
  // The frames a packet repeats went with their own send times before: only
  // the new ones pair the sender's clock with their timestamps. A repeated
  // frame that came already is not delivered again: the jitter buffer would
  // only drop it, after taking its arrival for a late packet's.
  // Frames numbered by their packet (single ones and repeating packets')
  // are remembered; the running count of other multi-frame packets numbers
  // apart from them.
  const auto header = static_cast<uint8_t>(packet.payload[2]);
  const size_t repeated = rtp.size() > 1 ? header & 0x0F : 0;
  const bool numbered_by_packet = rtp.size() == 1 || repeated > 0;
  const auto first_number = static_cast<uint16_t>(packet.sequenceNumber - ((header >> 4) - 1));
  for (size_t k = 0; k < rtp.size(); ++k) {
    if (numbered_by_packet) {
      const auto number =
          static_cast<uint16_t>(rtp.size() == 1 ? packet.sequenceNumber : first_number + k);
      if (deliveredBefore(ssrc, number) && k < repeated) continue;
    }
    if (deliveries_.fetch_add(1) % kDeliveryLogEvery == 0) {
      commons::log(commons::kLogInfo, "%s: Deliver packet data size %zu, ssrc %u", "[ANSrc]",
                   rtp[k].size(), ssrc);
    }
    info.syncFlag = k >= repeated;
    const size_t fresh = k >= repeated ? k - repeated : 0;
    info.syncClock =
        static_cast<uint16_t>(packet.syncTime + fresh * static_cast<size_t>(frame_length));
    const int result = call->deliverPacket(kMediaAudio, rtp[k], -1, &info);
    if (result != 0) {
      commons::log(commons::kLogWarning, "%s: Can not process audio packet(ssrc:%u) for %d",
                   "[ANSrc]", ssrc, result);
      return errorResult(kErrFailed);
    }
  }
  return kOk;
}

}  // namespace rtc
}  // namespace qovix
