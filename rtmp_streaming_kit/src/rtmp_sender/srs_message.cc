#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"

#include <utility>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {

void SrsCommonMessage::createPayload(int n) {
  payload.reset(new char[n > 0 ? static_cast<size_t>(n) : 1]);
}

SrsSharedPtrMessage::~SrsSharedPtrMessage() {
  if (ptr_ == nullptr) return;
  if (ptr_->sharedCount > 0) {
    --ptr_->sharedCount;
    return;
  }
  delete ptr_;
}

int SrsSharedPtrMessage::create(SrsCommonMessage* message) {
  const int ret = create(&message->header, std::move(message->payload), message->size);
  if (ret == kSrsSuccess) message->size = 0;
  return ret;
}

int SrsSharedPtrMessage::create(const SrsMessageHeader* header, std::unique_ptr<char[]> bytes,
                                int length) {
  if (ptr_ != nullptr) {
    srsError("should not set the payload twice. ret=%d", kSrsErrorPayloadSetTwice);
    return kSrsErrorPayloadSetTwice;
  }
  ptr_ = new SrsSharedPtrPayload();
  if (header != nullptr) {
    ptr_->messageType = header->messageType;
    ptr_->preferredCid = header->preferredCid;
    ptr_->payloadLength = length;
    timestamp = header->timestamp;
    streamId = header->streamId;
  }
  payload = bytes.get();
  size = length;
  ptr_->payload = std::move(bytes);
  ptr_->size = length;
  return kSrsSuccess;
}

int SrsSharedPtrMessage::count() const { return ptr_ != nullptr ? ptr_->sharedCount : 0; }

bool SrsSharedPtrMessage::check(int stream_id) {
  if (ptr_ != nullptr && ptr_->preferredCid < 2) ptr_->preferredCid = 2;
  if (streamId == stream_id) return true;
  streamId = stream_id;
  return false;
}

bool SrsSharedPtrMessage::isAv() const { return isAudio() || isVideo(); }
bool SrsSharedPtrMessage::isAudio() const {
  return ptr_ != nullptr && ptr_->messageType == kRtmpMsgAudio;
}
bool SrsSharedPtrMessage::isVideo() const {
  return ptr_ != nullptr && ptr_->messageType == kRtmpMsgVideo;
}

int srsChunkHeader(const SrsChunkShape& shape, char* cache, int cache_size, bool c0) {
  if (shape.cid < 2 || shape.cid >= 64) return 0;
  const uint32_t ts = static_cast<uint32_t>(shape.timestamp);
  const bool extended = ts >= kRtmpExtendedTimestamp;
  const int length = (c0 ? 12 : 1) + (extended ? 4 : 0);
  if (cache_size < (c0 ? kRtmpMaxChunkHeader : 5)) return 0;
  uint8_t* p = reinterpret_cast<uint8_t*>(cache);
  const auto put24 = [&p](uint32_t v) {
    *p++ = static_cast<uint8_t>(v >> 16);
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
  };
  if (c0) {
    *p++ = static_cast<uint8_t>(shape.cid & 0x3F);
    put24(extended ? kRtmpExtendedTimestamp : ts);
    put24(static_cast<uint32_t>(shape.payloadLength));
    *p++ = shape.messageType;
    // The message stream id is the one little-endian field.
    const uint32_t sid = static_cast<uint32_t>(shape.streamId);
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(sid >> (8 * i));
  } else {
    *p++ = static_cast<uint8_t>(0xC0 | shape.cid);
  }
  if (extended) {
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(ts >> shift);
  }
  return length;
}

SrsChunkShape SrsSharedPtrMessage::shape() const {
  SrsChunkShape result;
  if (ptr_ == nullptr) return result;
  result.cid = ptr_->preferredCid;
  result.messageType = ptr_->messageType;
  result.payloadLength = ptr_->payloadLength;
  result.timestamp = timestamp;
  result.streamId = streamId;
  return result;
}

int SrsSharedPtrMessage::chunkHeader(char* cache, int cache_size, bool c0) {
  if (ptr_ == nullptr) return 0;
  return srsChunkHeader(shape(), cache, cache_size, c0);
}

std::unique_ptr<SrsSharedPtrMessage> SrsSharedPtrMessage::copy() {
  auto other = std::make_unique<SrsSharedPtrMessage>();
  if (ptr_ != nullptr) ++ptr_->sharedCount;
  other->ptr_ = ptr_;
  other->timestamp = timestamp;
  other->streamId = streamId;
  other->payload = payload;
  other->size = size;
  return other;
}

int SrsPacket::encode(int* size, std::unique_ptr<char[]>* payload) {
  const int length = getSize();
  std::unique_ptr<char[]> bytes;
  SrsStream stream;
  if (length > 0) {
    bytes.reset(new char[static_cast<size_t>(length)]);
    stream.initialize(bytes.get(), length);
  }
  int ret = encodePacket(&stream);
  if (ret == kSrsSuccess) ret = stream.check(kSrsErrorAmf0Encode);
  if (ret != kSrsSuccess) {
    srsError("encode the packet failed. ret=%d", ret);
    return ret;
  }
  *size = length;
  *payload = std::move(bytes);
  return kSrsSuccess;
}

int SrsPacket::decode(SrsStream* stream) {
  (void)stream;
  srsError("current packet is not support to decode. ret=%d", kSrsErrorPacketNotSupported);
  return kSrsErrorPacketNotSupported;
}

int SrsPacket::encodePacket(SrsStream* stream) {
  (void)stream;
  srsError("current packet is not support to encode. ret=%d", kSrsErrorPacketNotSupported);
  return kSrsErrorPacketNotSupported;
}

}  // namespace rtmp
}  // namespace qovix
