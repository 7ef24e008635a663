#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QOVIX_RTMP_AVX2 1
#endif

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr int kMessageHeaderSizes[] = {11, 7, 3, 0};
constexpr int kIovsGrowth = 256;

bool isQuiet(int ret) { return isQuietError(ret); }

#if defined(QOVIX_RTMP_AVX2)
// copyChunks() of 128-byte chunks with 32-byte moves: the staging copy is
// most of a small-chunk send, and the plain loop's 16-byte moves, one in
// four across a cache line at the 129-byte stride, took half as long again
// as the kernel's write of the staged bytes.
__attribute__((target("avx2"))) void copyChunks128Avx2(char* at, const char* from, int count,
                                                       char fmt3) {
  for (int i = 0; i < count; ++i) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
    *at = fmt3;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 1), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 33), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 65), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 97), d);
    at += 129;
    from += 128;
  }
  _mm256_zeroupper();
}
#endif

// `count` chunks of kChunk payload bytes, each behind the one-byte header
// `fmt3`, from `from` to `at`.
template <int kChunk>
void copyChunks(char* at, const char* from, int count, char fmt3) {
#if defined(QOVIX_RTMP_AVX2)
  if constexpr (kChunk == 128) {
    static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
    if (kHasAvx2) return copyChunks128Avx2(at, from, count, fmt3);
  }
#endif
  for (int i = 0; i < count; ++i) {
    *at = fmt3;
    memcpy(at + 1, from, static_cast<size_t>(kChunk));
    at += kChunk + 1;
    from += kChunk;
  }
}

bool nameIs(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

uint32_t read24(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(u[0]) << 16) | (static_cast<uint32_t>(u[1]) << 8) | u[2];
}

uint32_t read32(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(u[0]) << 24) | read24(p + 1);
}

int gatherLimit() {
  static const int kLimit = [] {
    const long value = sysconf(_SC_IOV_MAX);
    return value > 0 && value < INT_MAX ? static_cast<int>(value) : 1024;
  }();
  return kLimit;
}

}  // namespace

bool isQuietError(int ret) {
  return (ret >= kSrsErrorSocketRead && ret <= kSrsErrorSocketWrite) ||
         ret == kSrsErrorSocketTimeout;
}

SrsProtocol::SrsProtocol(ISrsProtocolReaderWriter* io) : io_(io), out_iovs_(kIovsGrowth) {
  for (int i = 0; i < 16; ++i) cached_streams_[i] = std::make_unique<SrsChunkStream>(i);
}

void SrsProtocol::setRecvTimeout(int64_t timeout_us) { io_->setRecvTimeout(timeout_us); }
int64_t SrsProtocol::getRecvTimeout() { return io_->getRecvTimeout(); }
void SrsProtocol::setSendTimeout(int64_t timeout_us) { io_->setSendTimeout(timeout_us); }
int64_t SrsProtocol::getSendTimeout() { return io_->getSendTimeout(); }
int64_t SrsProtocol::getRecvBytes() { return io_->getRecvBytes(); }
int64_t SrsProtocol::getSendBytes() { return io_->getSendBytes(); }

SrsChunkStream* SrsProtocol::chunkStream(int cid) {
  if (cid < 16) return cached_streams_[cid].get();
  auto& slot = chunk_streams_[cid];
  if (!slot) slot = std::make_unique<SrsChunkStream>(cid);
  return slot.get();
}

void SrsProtocol::releasePartial(const SrsCommonMessage& msg) {
  if (!msg.payload) return;
  --partial_streams_;
  partial_bytes_ -= msg.header.payloadLength;
}

int SrsProtocol::recvMessage(std::unique_ptr<SrsCommonMessage>* msg) {
  for (;;) {
    std::unique_ptr<SrsCommonMessage> received;
    int ret = recvInterlacedMessage(&received);
    if (ret != kSrsSuccess) {
      if (!isQuiet(ret)) srsError("recv interlaced message failed. ret=%d", ret);
      return ret;
    }
    if (!received) continue;
    if (received->size <= 0 || received->header.payloadLength <= 0) {
      srsTrace("ignore empty message(type=%d, size=%d, time=%lld, sid=%d).",
               received->header.messageType, received->header.payloadLength,
               static_cast<long long>(received->header.timestamp), received->header.streamId);
      continue;
    }
    ret = onRecvMessage(received.get());
    if (ret != kSrsSuccess) {
      srsError("hook the received msg failed. ret=%d", ret);
      return ret;
    }
    *msg = std::move(received);
    return kSrsSuccess;
  }
}

int SrsProtocol::recvInterlacedMessage(std::unique_ptr<SrsCommonMessage>* msg) {
  int fmt = 0;
  int cid = 0;
  int ret = readBasicHeader(&fmt, &cid);
  if (ret != kSrsSuccess) {
    if (!isQuiet(ret)) srsError("read basic header failed. ret=%d", ret);
    return ret;
  }
  SrsChunkStream* chunk = chunkStream(cid);
  ret = readMessageHeader(chunk, fmt);
  if (ret != kSrsSuccess) {
    if (!isQuiet(ret)) srsError("read message header failed. ret=%d", ret);
    return ret;
  }
  ret = readMessagePayload(chunk, msg);
  if (ret != kSrsSuccess && !isQuiet(ret)) srsError("read message payload failed. ret=%d", ret);
  return ret;
}

int SrsProtocol::readBasicHeader(int* fmt, int* cid) {
  int ret = in_buffer_.grow(io_, 1);
  if (ret != kSrsSuccess) {
    if (!isQuiet(ret))
      srsError("read 1bytes basic header failed. required_size=%d, ret=%d", 1, ret);
    return ret;
  }
  const uint8_t first = static_cast<uint8_t>(in_buffer_.read1Byte());
  *fmt = (first >> 6) & 0x03;
  *cid = first & 0x3F;
  if (*cid > 1) return kSrsSuccess;
  const int more = *cid == 0 ? 1 : 2;
  ret = in_buffer_.grow(io_, more);
  if (ret != kSrsSuccess) {
    if (!isQuiet(ret)) {
      srsError("read %dbytes basic header failed. required_size=%d, ret=%d", more + 1, more, ret);
    }
    return ret;
  }
  const int low = static_cast<uint8_t>(in_buffer_.read1Byte());
  const int high = more == 2 ? static_cast<uint8_t>(in_buffer_.read1Byte()) : 0;
  *cid = 64 + low + 256 * high;
  return kSrsSuccess;
}

int SrsProtocol::readMessageHeader(SrsChunkStream* chunk, int fmt) {
  const bool is_first_chunk = !chunk->msg;
  if (chunk->msgCount == 0 && fmt != 0) {
    if (fmt == 1 && chunk->cid == 2) {
      srsWarn("accept cid=2, fmt=1 to make librtmp happy.");
    } else {
      srsError("chunk stream is fresh, fmt must be %d, actual is %d. cid=%d, ret=%d", 0, fmt,
               chunk->cid, kSrsErrorChunkFmt);
      return kSrsErrorChunkFmt;
    }
  }
  if (chunk->msg && fmt == 0) {
    srsError("chunk stream exists, fmt must not be %d, actual is %d. ret=%d", 0, fmt,
             kSrsErrorChunkFmt);
    return kSrsErrorChunkFmt;
  }
  if (!chunk->msg) chunk->msg = std::make_unique<SrsCommonMessage>();

  SrsMessageHeader& header = chunk->header;
  const int size = kMessageHeaderSizes[fmt];
  if (size > 0) {
    const int ret = in_buffer_.grow(io_, size);
    if (ret != kSrsSuccess) {
      if (!isQuiet(ret)) srsError("read %dbytes message header failed. ret=%d", size, ret);
      return ret;
    }
    const char* p = in_buffer_.readSlice(size);
    const uint32_t field = read24(p);
    header.timestampDelta = static_cast<int32_t>(field);
    chunk->extendedTimestamp = field >= kRtmpExtendedTimestamp;
    if (!chunk->extendedTimestamp) {
      header.timestamp = fmt == 0 ? field : header.timestamp + field;
    }
    if (fmt <= 1) {
      const int32_t length = static_cast<int32_t>(read24(p + 3));
      if (!is_first_chunk && length != header.payloadLength) {
        srsError("msg exists in chunk cache, size=%d cannot change to %d, ret=%d",
                 header.payloadLength, length, kSrsErrorPayloadLengthChanged);
        return kSrsErrorPayloadLengthChanged;
      }
      header.payloadLength = length;
      header.messageType = static_cast<uint8_t>(p[6]);
    }
    if (fmt == 0) {
      const auto* u = reinterpret_cast<const uint8_t*>(p + 7);
      header.streamId = static_cast<int32_t>(
          static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
          (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24));
    }
  } else if (is_first_chunk && !chunk->extendedTimestamp) {
    header.timestamp += header.timestampDelta;
  }

  if (chunk->extendedTimestamp) {
    const int ret = in_buffer_.grow(io_, 4);
    if (ret != kSrsSuccess) {
      if (!isQuiet(ret)) {
        srsError("read %dbytes message header failed. required_size=%d, ret=%d", size + 4, 4, ret);
      }
      return ret;
    }
    const uint32_t value = read32(in_buffer_.readSlice(4)) & 0x7FFFFFFF;
    const uint32_t current = static_cast<uint32_t>(header.timestamp);
    if (!is_first_chunk && current != 0 && current != value) {
      in_buffer_.skip(-4);  // not an extended timestamp: payload bytes
    } else {
      header.timestamp = value;
    }
  }
  header.timestamp &= 0x7FFFFFFF;
  chunk->msg->header = header;
  ++chunk->msgCount;
  return kSrsSuccess;
}

int SrsProtocol::readMessagePayload(SrsChunkStream* chunk, std::unique_ptr<SrsCommonMessage>* msg) {
  SrsCommonMessage* partial = chunk->msg.get();
  const SrsMessageHeader& header = partial->header;
  if (header.payloadLength <= 0) {
    srsTrace("get an empty RTMP message(type=%d, size=%d, time=%lld, sid=%d)", header.messageType,
             header.payloadLength, static_cast<long long>(header.timestamp), header.streamId);
    *msg = std::move(chunk->msg);
    return kSrsSuccess;
  }
  if (!partial->payload) {
    // The payload is allocated at its full length here, so the caps are
    // checked before a peer's declared length sizes anything.
    if (header.payloadLength > kSrsMaxInMessage || partial_streams_ >= kSrsMaxPartialStreams ||
        partial_bytes_ + header.payloadLength > kSrsMaxPartialBytes) {
      srsError("chunk stream cap reached, size=%d, partials=%d, partial bytes=%lld. ret=%d",
               header.payloadLength, partial_streams_, static_cast<long long>(partial_bytes_),
               kSrsErrorChunkCap);
      return kSrsErrorChunkCap;
    }
    partial->createPayload(header.payloadLength);
    ++partial_streams_;
    partial_bytes_ += header.payloadLength;
  }
  const int size = std::min(header.payloadLength - partial->size, in_chunk_size_);
  // The message's next chunks, each expected behind a fmt 3 header of this
  // chunk stream (and the extended timestamp it repeats): what arrives so is
  // read straight into the payload. Every piece lies within the payload's
  // declared length and a chunk, so the reads stay inside both.
  SrsExpectedPiece* const expected = expected_chunks_;
  int count = 0;
  if (in_chunk_size_ >= kSrsDirectChunkSize &&
      (!chunk->extendedTimestamp || header.timestamp != 0)) {
    char separator[sizeof expected->separator];
    int separator_size = 0;
    if (chunk->cid < 64) {
      separator[separator_size++] = static_cast<char>(0xC0 | chunk->cid);
    } else if (chunk->cid < 320) {
      separator[separator_size++] = static_cast<char>(0xC0);
      separator[separator_size++] = static_cast<char>(chunk->cid - 64);
    } else {
      separator[separator_size++] = static_cast<char>(0xC1);
      separator[separator_size++] = static_cast<char>((chunk->cid - 64) & 0xFF);
      separator[separator_size++] = static_cast<char>((chunk->cid - 64) >> 8);
    }
    if (chunk->extendedTimestamp) {
      const uint32_t timestamp = static_cast<uint32_t>(header.timestamp);
      for (int shift = 24; shift >= 0; shift -= 8) {
        separator[separator_size++] = static_cast<char>(timestamp >> shift);
      }
    }
    for (int offset = partial->size + size;
         offset < header.payloadLength && count < kSrsMaxExpectedPieces; ++count) {
      SrsExpectedPiece& piece = expected[count];
      memcpy(piece.separator, separator, static_cast<size_t>(separator_size));
      piece.separatorSize = separator_size;
      piece.to = partial->payload.get() + offset;
      piece.size = std::min(header.payloadLength - offset, in_chunk_size_);
      offset += piece.size;
    }
  }
  int completed = 0;
  const int ret = in_buffer_.readThroughExpected(io_, partial->payload.get() + partial->size, size,
                                                 expected, count, &completed);
  if (ret != kSrsSuccess) {
    if (!isQuiet(ret)) srsError("read payload failed. required_size=%d, ret=%d", size, ret);
    return ret;
  }
  partial->size += size;
  for (int i = 0; i < completed; ++i) partial->size += expected[i].size;
  chunk->msgCount += completed;
  if (partial->size == header.payloadLength) {
    releasePartial(*partial);
    *msg = std::move(chunk->msg);
  }
  return kSrsSuccess;
}

int SrsProtocol::onRecvMessage(SrsCommonMessage* msg) {
  int ret = answerAcknowledgement();
  if (ret != kSrsSuccess) return ret;
  const uint8_t type = msg->header.messageType;
  if (type == kRtmpMsgAudio || type == kRtmpMsgVideo) {
    printDebugInfo();
    return kSrsSuccess;
  }
  if (type != kRtmpMsgSetChunkSize && type != kRtmpMsgUserControl &&
      type != kRtmpMsgWindowAckSize) {
    return kSrsSuccess;
  }
  std::unique_ptr<SrsPacket> packet;
  ret = decodeMessage(msg, &packet);
  if (ret != kSrsSuccess) {
    srsError("decode packet from message payload failed. ret=%d", ret);
    return ret;
  }
  if (auto* window = dynamic_cast<SrsSetWindowAckSizePacket*>(packet.get())) {
    if (window->ack_window_size > 0) {
      in_ack_window_ = window->ack_window_size;
    } else {
      srsWarn("ignored. set ack window size is %d", window->ack_window_size);
    }
    return kSrsSuccess;
  }
  if (auto* control = dynamic_cast<SrsUserControlPacket*>(packet.get())) {
    if (control->event_type == kRtmpUserSetBufferLength) in_buffer_length_ = control->extra_data;
    if (control->event_type == kRtmpUserPingRequest) return answerPing(control->event_data);
    return kSrsSuccess;
  }
  auto* chunk = dynamic_cast<SrsSetChunkSizePacket*>(packet.get());
  if (chunk == nullptr) return kSrsSuccess;
  const int32_t value = chunk->chunk_size;
  if (value < kSrsDefaultChunkSize || value > kSrsMaxInChunkSize) {
    srsWarn("accept chunk=%d, should in [%d, %d], please see #160", value, kSrsDefaultChunkSize,
            kSrsMaxInChunkSize);
  }
  if (value < kSrsDefaultChunkSize) {
    srsError("chunk size should be %d+, value=%d. ret=%d", kSrsDefaultChunkSize, value,
             kSrsErrorChunkSize);
    return kSrsErrorChunkSize;
  }
  in_chunk_size_ = value;
  in_buffer_.setReadWindow(value >= kSrsDirectChunkSize ? kSrsHeaderReadWindow : 0);
  return kSrsSuccess;
}

int SrsProtocol::answerAcknowledgement() {
  if (in_ack_window_ <= 0) return kSrsSuccess;
  const int64_t received = io_->getRecvBytes();
  const uint32_t delta = static_cast<uint32_t>(received) - static_cast<uint32_t>(in_ack_bytes_);
  if (delta < (static_cast<uint32_t>(in_ack_window_) >> 1)) return kSrsSuccess;
  in_ack_bytes_ = received;
  uint32_t sequence = static_cast<uint32_t>(in_ack_sequence_) + delta;
  if (sequence > 0xF0000000U) sequence = delta;
  in_ack_sequence_ = static_cast<int32_t>(sequence);
  auto ack = std::make_unique<SrsAcknowledgementPacket>();
  ack->sequence_number = in_ack_sequence_;
  return respond(std::move(ack), "send acknowledgement failed. ret=%d");
}

int SrsProtocol::answerPing(int timestamp) {
  srsTrace("get a ping request, response it. timestamp=%d", timestamp);
  auto pong = std::make_unique<SrsUserControlPacket>();
  pong->event_type = kRtmpUserPingResponse;
  pong->event_data = timestamp;
  return respond(std::move(pong), "send ping response failed. ret=%d");
}

int SrsProtocol::respond(std::unique_ptr<SrsPacket> packet, const char* failure) {
  if (!auto_response_) {
    queued_responses_.push_back(std::move(packet));
    return kSrsSuccess;
  }
  const int ret = encodeAndSendPacket(std::move(packet), 0);
  if (ret != kSrsSuccess) srsError(failure, ret);
  return ret;
}

int SrsProtocol::flushQueuedResponses() {
  while (!queued_responses_.empty()) {
    std::unique_ptr<SrsPacket> packet = std::move(queued_responses_.front());
    queued_responses_.erase(queued_responses_.begin());
    const int ret = encodeAndSendPacket(std::move(packet), 0);
    if (ret != kSrsSuccess) return ret;
  }
  return kSrsSuccess;
}

void SrsProtocol::printDebugInfo() {
  if (!show_debug_info_) return;
  show_debug_info_ = false;
  srsTrace("protocol in.buffer=%d, in.ack=%d, out.ack=%d, in.chunk=%d, out.chunk=%d",
           in_buffer_length_, in_ack_window_, out_ack_window_, in_chunk_size_, out_chunk_size_);
}

int SrsProtocol::decodeMessage(SrsCommonMessage* msg, std::unique_ptr<SrsPacket>* packet) {
  SrsStream stream;
  int ret = stream.initialize(msg->payload.get(), msg->size);
  if (ret != kSrsSuccess) {
    srsError("initialize stream failed. ret=%d", ret);
    return ret;
  }
  std::unique_ptr<SrsPacket> decoded;
  ret = decodePacket(msg, &stream, &decoded);
  if (ret != kSrsSuccess) return ret;
  *packet = std::move(decoded);
  return kSrsSuccess;
}

int SrsProtocol::decodePacket(SrsCommonMessage* msg, SrsStream* stream,
                              std::unique_ptr<SrsPacket>* packet) {
  const uint8_t type = msg->header.messageType;
  std::unique_ptr<SrsPacket> made;
  switch (type) {
    case kRtmpMsgSetChunkSize:
      made = std::make_unique<SrsSetChunkSizePacket>();
      break;
    case kRtmpMsgUserControl:
      made = std::make_unique<SrsUserControlPacket>();
      break;
    case kRtmpMsgWindowAckSize:
      made = std::make_unique<SrsSetWindowAckSizePacket>();
      break;
    case kRtmpMsgAcknowledgement:
    case kRtmpMsgSetPeerBandwidth:
      return kSrsSuccess;
    case kRtmpMsgAmf3Command:
    case kRtmpMsgAmf0Data:
    case kRtmpMsgAmf3Data:
    case kRtmpMsgAmf0Command:
      break;
    default:
      srsTrace("drop unknown message, type=%d", type);
      return kSrsSuccess;
  }
  if (made) {
    const int ret = made->decode(stream);
    if (ret == kSrsSuccess) *packet = std::move(made);
    return ret;
  }

  // Commands and data: AMF3 commands carry one byte before the AMF0 body.
  const int body = type == kRtmpMsgAmf3Command && !stream->empty() ? 1 : 0;
  stream->skip(body);
  std::string name;
  int ret = srsAmf0ReadString(stream, &name);
  if (ret != kSrsSuccess) {
    srsError("decode AMF0/AMF3 command name failed. ret=%d", ret);
    return ret;
  }
  if (name == "_result" || name == "_error") {
    double transaction_id = 0;
    ret = srsAmf0ReadNumber(stream, &transaction_id);
    if (ret != kSrsSuccess) {
      srsError("decode AMF0/AMF3 transcationId failed. ret=%d", ret);
      return ret;
    }
    const auto request = requests_.find(transaction_id);
    if (request == requests_.end()) {
      srsError("decode AMF0/AMF3 request failed. ret=%d", kSrsErrorRequestNotFound);
      return kSrsErrorRequestNotFound;
    }
    const std::string& request_name = request->second;
    if (request_name == "connect") {
      made = std::make_unique<SrsConnectAppResPacket>();
    } else if (request_name == "createStream") {
      made = std::make_unique<SrsCreateStreamResPacket>();
    } else if (nameIs(request_name, {"releaseStream", "FCPublish", "FCUnpublish"})) {
      made = std::make_unique<SrsFMLEStartResPacket>();
    } else {
      srsError("decode AMF0/AMF3 request failed. request_name=%s, transactionId=%.2f, ret=%d",
               request_name.c_str(), transaction_id, kSrsErrorRequestNotFound);
      return kSrsErrorRequestNotFound;
    }
  } else if (name == "connect") {
    made = std::make_unique<SrsConnectAppPacket>();
  } else if (name == "createStream") {
    made = std::make_unique<SrsCreateStreamPacket>();
  } else if (name == "play") {
    made = std::make_unique<SrsPlayPacket>();
  } else if (name == "pause") {
    made = std::make_unique<SrsPausePacket>();
  } else if (nameIs(name, {"releaseStream", "FCPublish", "FCUnpublish"})) {
    made = std::make_unique<SrsFMLEStartPacket>();
  } else if (name == "publish") {
    made = std::make_unique<SrsPublishPacket>();
  } else if (name == "@setDataFrame" || name == "onMetaData") {
    made = std::make_unique<SrsOnMetaDataPacket>();
  } else if (name == "closeStream") {
    made = std::make_unique<SrsCloseStreamPacket>();
  } else if (nameIs(name, {"finalClientPacket", "onSrsBandCheckPlaying", "onSrsBandCheckFinished",
                           "onSrsBandCheckPublishing", "onSrsBandCheckStopPlayBytes",
                           "onSrsBandCheckStartPlayBytes", "onSrsBandCheckStoppedPlayBytes",
                           "onSrsBandCheckStopPublishBytes", "onSrsBandCheckStartingPlayBytes",
                           "onSrsBandCheckStartPublishBytes", "onSrsBandCheckStoppedPublishBytes",
                           "onSrsBandCheckStartingPublishBytes"})) {
    made = std::make_unique<SrsBandwidthPacket>();
  } else if (type == kRtmpMsgAmf3Command || type == kRtmpMsgAmf0Command) {
    made = std::make_unique<SrsCallPacket>();
  } else {
    *packet = std::make_unique<SrsPacket>();  // data nobody decodes
    return kSrsSuccess;
  }
  // Every packet reads its body from the start, name included.
  SrsStream body_stream;
  ret = body_stream.initialize(stream->data() + body, stream->size() - body);
  if (ret == kSrsSuccess) ret = made->decode(&body_stream);
  if (ret == kSrsSuccess) *packet = std::move(made);
  return ret;
}

int SrsProtocol::sendAndFreeMessage(std::unique_ptr<SrsSharedPtrMessage> msg, int stream_id) {
  std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
  msgs.push_back(std::move(msg));
  return sendAndFreeMessages(std::move(msgs), stream_id);
}

int SrsProtocol::sendAndFreeMessages(std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs,
                                     int stream_id) {
  for (auto& msg : msgs) {
    if (msg && msg->check(stream_id)) break;
  }
  int ret = sendMessagesBatched(&msgs);
  msgs.clear();
  if (ret != kSrsSuccess) return ret;
  ret = flushQueuedResponses();
  if (ret != kSrsSuccess) return ret;
  printDebugInfo();
  return kSrsSuccess;
}

int SrsProtocol::sendBorrowed(const SrsMessageHeader& header, const char* payload, int size,
                              int stream_id) {
  if (payload != nullptr && size > 0) {
    SrsChunkShape shape;
    // As a shared message bound to the stream would be.
    shape.cid = std::max(header.preferredCid, 2);
    shape.messageType = header.messageType;
    shape.payloadLength = size;
    shape.timestamp = header.timestamp;
    shape.streamId = stream_id;
    int ret = kSrsSuccess;
    if (static_cast<size_t>(out_chunk_size_) < kSrsCoalesceBelow) {
      size_t fill = 0;
      int offset = 0;
      ret = stageOne(shape, payload, size, &fill, &offset);
      if (ret == kSrsSuccess && fill > 0) ret = writeStaging(fill);
    } else {
      size_t index = 0;
      int offset = 0;
      ret = gatherOne(shape, payload, size, &index, &offset);
      if (ret == kSrsSuccess && index > 0)
        ret = sendIovs(out_iovs_.data(), static_cast<int>(index));
    }
    if (ret != kSrsSuccess) return ret;
  }
  const int ret = flushQueuedResponses();
  if (ret != kSrsSuccess) return ret;
  printDebugInfo();
  return kSrsSuccess;
}

int SrsProtocol::sendMessagesBatched(std::vector<std::unique_ptr<SrsSharedPtrMessage>>* msgs) {
  // Small chunks are copied, header and data, into a reused staging block:
  // the kernel's cost per gathered vector outweighs the copy. Larger ones go
  // out gathered, straight from the shared payloads.
  if (static_cast<size_t>(out_chunk_size_) < kSrsCoalesceBelow) return sendMessagesStaged(msgs);
  size_t index = 0;
  int offset = 0;  // header bytes in the cache
  for (auto& msg : *msgs) {
    if (!msg || msg->payload == nullptr || msg->size <= 0) continue;
    const int ret = gatherOne(msg->shape(), msg->payload, msg->size, &index, &offset);
    if (ret != kSrsSuccess) return ret;
  }
  return index > 0 ? sendIovs(out_iovs_.data(), static_cast<int>(index)) : kSrsSuccess;
}

int SrsProtocol::gatherOne(const SrsChunkShape& shape, const char* payload, int size, size_t* index,
                           int* offset) {
  for (int sent = 0; sent < size;) {
    const int length = std::min(size - sent, out_chunk_size_);
    const int header =
        srsChunkHeader(shape, out_header_cache_ + *offset, kSrsHeaderCache - *offset, sent == 0);
    if (header == 0) {
      srsError("cannot write a chunk header. ret=%d", kSrsErrorChunkStreamId);
      return kSrsErrorChunkStreamId;
    }
    if (*index + 2 > out_iovs_.size()) {
      srsWarn("resize iovs %d => %d, max_msgs=%d", static_cast<int>(out_iovs_.size()),
              static_cast<int>(out_iovs_.size()) + kIovsGrowth, 128);
      out_iovs_.resize(out_iovs_.size() + kIovsGrowth);
    }
    out_iovs_[*index] = {out_header_cache_ + *offset, static_cast<size_t>(header)};
    out_iovs_[*index + 1] = {const_cast<char*>(payload + sent), static_cast<size_t>(length)};
    *index += 2;
    *offset += header;
    sent += length;
    if (headerCacheFull(*offset)) {
      const int ret = sendIovs(out_iovs_.data(), static_cast<int>(*index));
      if (ret != kSrsSuccess) return ret;
      *index = 0;
      *offset = 0;
    }
  }
  return kSrsSuccess;
}

bool SrsProtocol::headerCacheFull(int offset) {
  if (kSrsHeaderCache - offset >= kRtmpMaxChunkHeader) return false;
  if (!warned_cache_) {
    warned_cache_ = true;
    srsWarn("c0c3 cache header too small, recoment to %d", kSrsHeaderCache + kRtmpMaxChunkHeader);
  }
  return true;
}

int SrsProtocol::sendMessagesStaged(std::vector<std::unique_ptr<SrsSharedPtrMessage>>* msgs) {
  size_t fill = 0;
  int offset = 0;  // header bytes staged, counted as the gathered path counts its cache
  for (auto& msg : *msgs) {
    if (!msg || msg->payload == nullptr || msg->size <= 0) continue;
    const int ret = stageOne(msg->shape(), msg->payload, msg->size, &fill, &offset);
    if (ret != kSrsSuccess) return ret;
  }
  return fill > 0 ? writeStaging(fill) : kSrsSuccess;
}

int SrsProtocol::stageOne(const SrsChunkShape& shape, const char* payload, int size, size_t* fill,
                          int* offset) {
  if (out_staging_.empty()) out_staging_.resize(kSrsStagingSize);
  // Every fmt 3 header of a message is the same: made once.
  char fmt3[kRtmpMaxChunkHeader];
  const int fmt3_size = srsChunkHeader(shape, fmt3, sizeof(fmt3), false);
  // At the default chunk size with one-byte headers each chunk's copy has a
  // size known here, so it is inlined: a call per 128 bytes made the loop
  // spill its state around every chunk.
  if (fmt3_size == 1 && out_chunk_size_ == kSrsDefaultChunkSize) {
    return stageChunks<kSrsDefaultChunkSize>(shape, fmt3, fmt3_size, payload, size, fill, offset);
  }
  return stageChunks<0>(shape, fmt3, fmt3_size, payload, size, fill, offset);
}

template <int kChunk>
int SrsProtocol::stageChunks(const SrsChunkShape& shape, const char* fmt3, int fmt3_size,
                             const char* payload, int size, size_t* fill, int* offset) {
  // Locals, not members: the byte stores below may alias anything, so
  // members would be read again after each of them.
  char* const staging = out_staging_.data();
  const size_t capacity = out_staging_.size();
  const int chunk_size = kChunk != 0 ? kChunk : out_chunk_size_;
  size_t staged = *fill;
  int headers = *offset;
  for (int sent = 0; sent < size;) {
    const int length = std::min(size - sent, chunk_size);
    if (capacity - staged < static_cast<size_t>(kRtmpMaxChunkHeader) + length) {
      const int ret = writeStaging(staged);
      if (ret != kSrsSuccess) return ret;
      staged = 0;
    }
    char* at = staging + staged;
    if (kChunk != 0 && sent > 0 && length == kChunk) {
      // Full chunks in a row, as many as the block holds before the check
      // above would write it out and the header count allows before the
      // check below would: the same writes as one chunk at a time.
      const size_t room = (capacity - staged - kRtmpMaxChunkHeader - kChunk) / (kChunk + 1) + 1;
      const int before_full = kSrsHeaderCache - kRtmpMaxChunkHeader + 1 - headers;
      const int count = static_cast<int>(std::min(
          {static_cast<size_t>((size - sent) / kChunk), room, static_cast<size_t>(before_full)}));
      copyChunks<kChunk>(at, payload + sent, count, fmt3[0]);
      staged += static_cast<size_t>(count) * (kChunk + 1);
      headers += count;
      sent += count * kChunk;
    } else {
      int header = fmt3_size;
      if (sent == 0) {
        header = srsChunkHeader(shape, at, kRtmpMaxChunkHeader, true);
      } else if (fmt3_size == 1) {
        *at = fmt3[0];
      } else {
        memcpy(at, fmt3, static_cast<size_t>(fmt3_size));
      }
      if (header == 0) {
        srsError("cannot write a chunk header. ret=%d", kSrsErrorChunkStreamId);
        return kSrsErrorChunkStreamId;
      }
      memcpy(at + header, payload + sent, static_cast<size_t>(length));
      staged += static_cast<size_t>(header + length);
      headers += header;
      sent += length;
    }
    if (headerCacheFull(headers)) {
      const int ret = writeStaging(staged);
      if (ret != kSrsSuccess) return ret;
      staged = 0;
      headers = 0;
    }
  }
  *fill = staged;
  *offset = headers;
  return kSrsSuccess;
}

int SrsProtocol::sendIovs(const iovec* iovs, int count) {
  const int limit = gatherLimit();
  int ret = kSrsSuccess;
  for (int done = 0; done < count && ret == kSrsSuccess; done += limit) {
    int written = 0;
    ret = io_->writev(iovs + done, std::min(limit, count - done), &written);
  }
  if (ret != kSrsSuccess && !isQuiet(ret)) srsError("send with writev failed. ret=%d", ret);
  return ret;
}

int SrsProtocol::writeStaging(size_t size) {
  // One vector, so a reset shows as the gathered write's 1004.
  const iovec one{out_staging_.data(), size};
  int written = 0;
  const int ret = io_->writev(&one, 1, &written);
  if (ret != kSrsSuccess && !isQuiet(ret)) srsError("send with writev failed. ret=%d", ret);
  return ret;
}

int SrsProtocol::sendAndFreePacket(std::unique_ptr<SrsPacket> packet, int stream_id) {
  const int ret = encodeAndSendPacket(std::move(packet), stream_id);
  return ret != kSrsSuccess ? ret : flushQueuedResponses();
}

int SrsProtocol::encodeAndSendPacket(std::unique_ptr<SrsPacket> packet, int stream_id) {
  int size = 0;
  std::unique_ptr<char[]> payload;
  int ret = packet->encode(&size, &payload);
  if (ret != kSrsSuccess) {
    srsError("encode RTMP packet to bytes oriented RTMP message failed. ret=%d", ret);
    return ret;
  }
  if (size <= 0 || !payload) {
    srsWarn("packet is empty, ignore empty message.");
    return kSrsSuccess;
  }
  SrsMessageHeader header;
  header.payloadLength = size;
  header.messageType = static_cast<uint8_t>(packet->getMessageType());
  header.streamId = stream_id;
  header.preferredCid = packet->getPreferCid();
  ret = sendSimple(header, payload.get(), size);
  if (ret == kSrsSuccess) onSendPacket(header, packet.get());
  return ret;
}

int SrsProtocol::sendSimple(const SrsMessageHeader& header, const char* payload, int size) {
  // The same layouts as a shared message's chunk headers.
  SrsSharedPtrMessage shape;
  std::unique_ptr<char[]> none;
  shape.create(&header, std::move(none), size);
  for (int sent = 0; sent < size;) {
    char cache[kRtmpMaxChunkHeader];
    const int length = std::min(size - sent, out_chunk_size_);
    const int header_size = shape.chunkHeader(cache, sizeof(cache), sent == 0);
    if (header_size == 0) {
      srsError("cannot write a chunk header. ret=%d", kSrsErrorChunkStreamId);
      return kSrsErrorChunkStreamId;
    }
    const iovec iovs[2] = {{cache, static_cast<size_t>(header_size)},
                           {const_cast<char*>(payload + sent), static_cast<size_t>(length)}};
    int written = 0;
    const int ret = io_->writev(iovs, 2, &written);
    if (ret != kSrsSuccess) {
      if (!isQuiet(ret)) srsError("send packet with writev failed. ret=%d", ret);
      return ret;
    }
    sent += length;
  }
  return kSrsSuccess;
}

void SrsProtocol::onSendPacket(const SrsMessageHeader& header, SrsPacket* packet) {
  switch (header.messageType) {
    case kRtmpMsgSetChunkSize: {
      auto* chunk = dynamic_cast<SrsSetChunkSizePacket*>(packet);
      // A chunk size below 1 would cut nothing; it is not taken.
      if (chunk != nullptr && chunk->chunk_size >= 1) out_chunk_size_ = chunk->chunk_size;
      break;
    }
    case kRtmpMsgWindowAckSize:
      if (auto* window = dynamic_cast<SrsSetWindowAckSizePacket*>(packet)) {
        out_ack_window_ = window->ack_window_size;
      }
      break;
    case kRtmpMsgAudio:
    case kRtmpMsgVideo:
      printDebugInfo();
      break;
    case kRtmpMsgAmf3Command:
    case kRtmpMsgAmf0Command:
      if (auto* connect = dynamic_cast<SrsConnectAppPacket*>(packet)) {
        requests_[connect->transaction_id] = connect->command_name;
      } else if (auto* create = dynamic_cast<SrsCreateStreamPacket*>(packet)) {
        requests_[create->transaction_id] = create->command_name;
      } else if (auto* start = dynamic_cast<SrsFMLEStartPacket*>(packet)) {
        requests_[start->transaction_id] = start->command_name;
      }
      break;
    default:
      break;
  }
}

}  // namespace rtmp
}  // namespace qovix
