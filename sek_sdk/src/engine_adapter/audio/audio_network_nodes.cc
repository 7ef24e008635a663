#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr int kOk = 0;
constexpr uint8_t kHeaderMagic = 0x27;
constexpr size_t kHeaderSize = 3;
constexpr uint8_t kSenderReport = 200;
constexpr int kCcNoFeedback = 3;

}  // namespace

AudioNetworkSinkNode::AudioNetworkSinkNode(std::shared_ptr<IAudioNetworkConnection> connection)
    : connection_(std::move(connection)),
      cc_type_(connection_ != nullptr ? connection_->ccType() : 0) {}

AudioNetworkSinkNode::~AudioNetworkSinkNode() { beginDestruction(); }

std::shared_ptr<IAudioDumpObserver> AudioNetworkSinkNode::setDumpObserver(
    std::shared_ptr<IAudioDumpObserver> observer) {
  return std::atomic_exchange(&dump_, std::move(observer));
}

int AudioNetworkSinkNode::sendPacket(const AudioRtpRecord& record) {
  if (connection_ == nullptr) return errorResult(kErrFailed);
  // The send streams keep producing while the link comes up; that traffic
  // is simply not wanted yet.
  if (!connection_->isConnected()) return kOk;
  Descriptor info;
  info.timestamp = record.timestamp;
  info.level = kLevelForRtp;
  info.kind = record.payloadType;
  info.streamNumber = record.ssrc;
  // A repetition group (N = M + 1) asks for M repeats; the universal
  // transport protects the audio itself.
  const uint8_t mark = packet_mark_.load();
  const int redundant = (mark >> 4) & 0x07;
  const int repeats = cc_type_ != kCcNoFeedback && (mark & 0x0F) == redundant + 1
                          ? std::min(redundant, kMaxRepeats)
                          : 0;
  return sendPayload(reinterpret_cast<const uint8_t*>(record.payload.data()), record.payload.size(),
                     info, repeats);
}

bool AudioNetworkSinkNode::SendRtp(const uint8_t* data, size_t length) {
  if (data == nullptr) return false;
  const AudioRtpRecord record = AudioRtpRecord::parse(data, length);
  if (!record.valid) return false;
  return sendPacket(record) == kOk;
}

bool AudioNetworkSinkNode::SendRtp(const webrtc::RtpPacketToSend& packet,
                                   const webrtc::PacketOptions& options) {
  (void)options;
  packet_mark_.store(packet.audio_mark());
  return SendRtp(packet.data(), packet.size());
}

bool AudioNetworkSinkNode::SendRtcp(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return true;
  std::string kept;
  const uint8_t* next = data;
  const uint8_t* const end = data + length;
  bool first = true;
  while (next < end) {
    webrtc::rtcp::CommonHeader header;
    if (!header.Parse(next, static_cast<size_t>(end - next))) {
      if (first) commons::log(commons::kLogError, "Incoming invalid RTCP packet");
      break;
    }
    first = false;
    if (header.type() == kSenderReport && cc_type_ != kCcNoFeedback) {
      kept.append(reinterpret_cast<const char*>(next), header.packet_size());
    }
    next = header.NextPacket();
  }
  if (!kept.empty() && connection_ != nullptr) connection_->sendRtcp(std::move(kept));
  return true;
}

int AudioNetworkSinkNode::sendRawPacket(const uint8_t* data, size_t length,
                                        const Descriptor& info) {
  if (connection_ != nullptr && connection_->isConnected()) {
    return sendPayload(data, length, info);
  }
  commons::log(commons::kLogWarning, "%s: Connection is not ready to send packet", "[ANSink]");
  return errorResult(kErrFailed);
}

int AudioNetworkSinkNode::withRepeats(const uint8_t* data, size_t length, const Descriptor& info,
                                      int repeats, std::string* body) {
  const auto frame_length = static_cast<uint32_t>(samplesPerPacket(info.kind));
  commons::MutexLock lock(&kept_mutex_);
  if (kept_.size() >= kMaxRepeatStreams && kept_.count(info.streamNumber) == 0) kept_.clear();
  std::deque<KeptFrame>& kept = kept_[info.streamNumber];
  // The previous frames that lead up to this one without a gap.
  int taken = 0;
  if (frame_length != 0 && length <= 0xFF) {
    for (auto it = kept.rbegin(); it != kept.rend() && taken < repeats; ++it, ++taken) {
      const uint32_t expected = info.timestamp - frame_length * static_cast<uint32_t>(taken + 1);
      if (it->timestamp != expected || it->kind != info.kind) break;
    }
  }
  for (int k = taken; k > 0; --k) {
    const KeptFrame& frame = kept[kept.size() - static_cast<size_t>(k)];
    body->push_back(static_cast<char>(frame.bytes.size()));
    body->append(frame.bytes);
  }
  if (taken > 0) {
    body->push_back(static_cast<char>(length));
    body->append(reinterpret_cast<const char*>(data), length);
  }
  KeptFrame frame;
  frame.timestamp = info.timestamp;
  frame.kind = info.kind;
  if (length <= 0xFF) frame.bytes.assign(reinterpret_cast<const char*>(data), length);
  if (length <= 0xFF) {
    kept.push_back(std::move(frame));
  } else {
    kept.clear();  // nothing before a frame too large to repeat can follow it
  }
  while (kept.size() > static_cast<size_t>(kMaxRepeats)) kept.pop_front();
  return taken;
}

int AudioNetworkSinkNode::sendPayload(const uint8_t* data, size_t length, const Descriptor& info,
                                      int repeats) {
  if (data == nullptr) length = 0;
  if (std::shared_ptr<IAudioDumpObserver> dump = std::atomic_load(&dump_)) {
    dump->onPayload(data, length);
  }
  std::string header(kHeaderSize, '\0');
  header[0] = static_cast<char>(static_cast<uint8_t>(info.level * 2));
  header[1] = static_cast<char>(kHeaderMagic);
  header[2] = static_cast<char>(0x10);  // one frame, none repeated
  if (info.kind == kSplitKind) {
    // Two parts, each announced by an unsigned length byte up front.
    if (length < 2) return errorResult(kErrFailed);
    const size_t first = data[0];
    const size_t second = data[1];
    if (length < 2 + first + second) return errorResult(kErrFailed);
    sendRecord(header, data + 2, first, info);
    sendRecord(header, data + 2 + first, second, info);
    return kOk;
  }
  // Frames are kept only while a stream repeats them; a stream that starts
  // repeating begins with its next frame.
  if (repeats > 0 && length != 0) {
    std::string body;
    const int taken = withRepeats(data, length, info, repeats, &body);
    if (taken > 0) {
      header[2] = static_cast<char>(((taken + 1) << 4) | taken);
      Descriptor first = info;
      first.timestamp = info.timestamp - static_cast<uint32_t>(samplesPerPacket(info.kind) * taken);
      sendRecord(header, reinterpret_cast<const uint8_t*>(body.data()), body.size(), first);
      return kOk;
    }
  } else if (cc_type_ != kCcNoFeedback) {
    commons::MutexLock lock(&kept_mutex_);
    kept_.erase(info.streamNumber);
  }
  sendRecord(header, data, length, info);
  return kOk;
}

void AudioNetworkSinkNode::sendRecord(const std::string& header, const uint8_t* data, size_t length,
                                      const Descriptor& info) {
  OutgoingAudioPacket record;
  record.payload.reserve(header.size() + length);
  record.payload = header;
  if (length != 0) record.payload.append(reinterpret_cast<const char*>(data), length);
  record.hasData = length != 0;
  record.kind = info.kind;
  record.timestamp = info.timestamp;
  record.streamNumber = static_cast<uint16_t>(info.streamNumber & 0xFFFF);
  record.packetMark = packet_mark_.load();
  record.sequenceNumber = static_cast<uint16_t>(sequence_.fetch_add(1) & 0xFFFF);
  connection_->sendAudioPacket(std::move(record));
}

AudioNetworkSourceNode::AudioNetworkSourceNode(const void* connection,
                                               std::weak_ptr<ICallPacketReceiver> call)
    : connection_(connection), delivery_(std::make_shared<AudioPacketDelivery>(std::move(call))) {
  (void)connection_;
}

AudioNetworkSourceNode::~AudioNetworkSourceNode() { beginDestruction(); }

std::shared_ptr<IAudioDumpObserver> AudioNetworkSourceNode::setDumpObserver(
    std::shared_ptr<IAudioDumpObserver> observer) {
  std::shared_ptr<const AudioFrameSplitter::FrameHook> hook;
  if (observer != nullptr) {
    hook = std::make_shared<const AudioFrameSplitter::FrameHook>(
        [observer](const uint8_t* frame, size_t length) { observer->onPayload(frame, length); });
  }
  delivery_->setFrameHook(std::move(hook));
  return std::atomic_exchange(&dump_, std::move(observer));
}

}  // namespace rtc
}  // namespace qovix
