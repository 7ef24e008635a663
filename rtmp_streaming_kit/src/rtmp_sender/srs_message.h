#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_MESSAGE_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_MESSAGE_H_

// RTMP messages: the message header, a received message assembled from
// chunks (SrsCommonMessage), a message to send whose payload several messages
// may share and which writes its own chunk headers (SrsSharedPtrMessage), and
// the base of the command and control packets (SrsPacket).
//
//   SrsSharedPtrMessage msg;
//   msg.create(&header, std::move(bytes), size);
//   auto again = msg.copy();            // shares the bytes
//   int n = msg.chunkHeader(cache, sizeof(cache), /*c0=*/true);
//
// Not thread-safe: messages live on the thread that drives the connection.

#include <cstdint>
#include <memory>

namespace qovix {
namespace rtmp {

class SrsStream;

// Message types used by the protocol code.
constexpr uint8_t kRtmpMsgSetChunkSize = 1;
constexpr uint8_t kRtmpMsgAbort = 2;
constexpr uint8_t kRtmpMsgAcknowledgement = 3;
constexpr uint8_t kRtmpMsgUserControl = 4;
constexpr uint8_t kRtmpMsgWindowAckSize = 5;
constexpr uint8_t kRtmpMsgSetPeerBandwidth = 6;
constexpr uint8_t kRtmpMsgAudio = 8;
constexpr uint8_t kRtmpMsgVideo = 9;
constexpr uint8_t kRtmpMsgAmf3Data = 15;
constexpr uint8_t kRtmpMsgAmf3Command = 17;
constexpr uint8_t kRtmpMsgAmf0Data = 18;
constexpr uint8_t kRtmpMsgAmf0Command = 20;

// Longest chunk header written: 1 basic, 11 message header, 4 extended timestamp.
constexpr int kRtmpMaxChunkHeader = 16;
constexpr uint32_t kRtmpExtendedTimestamp = 0xFFFFFF;

// What one message's chunk headers are written from.
struct SrsChunkShape {
  int32_t cid = 0;  // the chunk stream
  uint8_t messageType = 0;
  int32_t payloadLength = 0;
  int64_t timestamp = 0;  // milliseconds
  int32_t streamId = 0;
};

// Writes the fmt 0 (c0) or fmt 3 header of one chunk of `shape` into
// `cache` and returns its length; 0 (nothing written) when the cache is too
// small or the chunk stream id needs more than a one-byte basic header
// (below 2 or 64 and above), since such a header would be wrong.
int srsChunkHeader(const SrsChunkShape& shape, char* cache, int cache_size, bool c0);

class SrsMessageHeader {
 public:
  virtual ~SrsMessageHeader() = default;

  int32_t timestampDelta = 0;  // of the last chunk header that carried one
  int32_t payloadLength = 0;   // 24 bits on the wire
  uint8_t messageType = 0;
  int32_t streamId = 0;
  int64_t timestamp = 0;  // milliseconds
  int32_t preferredCid = 3;
};

class SrsCommonMessage {
 public:
  virtual ~SrsCommonMessage() = default;
  // Replaces the payload with a new array of n bytes; `size` is unchanged.
  virtual void createPayload(int n);

  SrsMessageHeader header;
  int32_t size = 0;  // payload bytes present so far
  std::unique_ptr<char[]> payload;
};

class SrsSharedPtrMessage {
 public:
  SrsSharedPtrMessage() = default;
  SrsSharedPtrMessage(const SrsSharedPtrMessage&) = delete;
  SrsSharedPtrMessage& operator=(const SrsSharedPtrMessage&) = delete;
  // Gives one holder back; the last frees the shared payload.
  virtual ~SrsSharedPtrMessage();

  // Takes over the message's payload on success (its payload becomes absent
  // and its size 0).
  virtual int create(SrsCommonMessage* message);
  // Owns `payload` from now on. 1021 when a payload is already set.
  virtual int create(const SrsMessageHeader* header, std::unique_ptr<char[]> payload, int size);
  // Holders beyond the first.
  virtual int count() const;
  // Raises the chunk stream to at least 2; true when already bound to
  // `stream_id`, else binds it and returns false.
  virtual bool check(int stream_id);
  virtual bool isAv() const;
  virtual bool isAudio() const;
  virtual bool isVideo() const;
  // srsChunkHeader of shape(); 0 without a payload record.
  virtual int chunkHeader(char* cache, int cache_size, bool c0);
  // The chunk stream 0 (no header can be written) without a payload record.
  SrsChunkShape shape() const;
  // A new message sharing this one's payload.
  virtual std::unique_ptr<SrsSharedPtrMessage> copy();

  int64_t timestamp = 0;
  int32_t streamId = 0;
  int32_t size = 0;
  char* payload = nullptr;  // owned by the shared payload

 private:
  struct SrsSharedPtrPayload {
    int32_t payloadLength = 0;
    uint8_t messageType = 0;
    int32_t preferredCid = 0;
    std::unique_ptr<char[]> payload;
    int32_t size = 0;
    int32_t sharedCount = 0;  // holders beyond the first
  };

  SrsSharedPtrPayload* ptr_ = nullptr;
};

class SrsPacket {
 public:
  virtual ~SrsPacket() = default;

  // Encodes into a new payload of exactly getSize() bytes. On failure logs,
  // returns the code and leaves the out-arguments untouched.
  virtual int encode(int* size, std::unique_ptr<char[]>* payload);
  // 1019: a packet of this kind does not decode.
  virtual int decode(SrsStream* stream);
  virtual int getPreferCid() { return 0; }
  virtual int getMessageType() { return 0; }
  virtual int getSize() { return 0; }

 protected:
  // 1019: a packet of this kind does not encode.
  virtual int encodePacket(SrsStream* stream);
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_MESSAGE_H_
