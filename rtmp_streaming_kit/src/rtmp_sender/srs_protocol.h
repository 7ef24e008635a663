#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_PROTOCOL_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_PROTOCOL_H_

// The RTMP chunk stream of one connection: assembles whole messages from the
// peer's interleaved chunks and cuts outgoing messages into chunks, many of
// them gathered into one write.
//
//   SrsProtocol protocol(&socket_stream);
//   std::unique_ptr<SrsCommonMessage> msg;
//   if (int ret = protocol.recvMessage(&msg); ret != 0) return ret;  // connection over
//   protocol.sendAndFreeMessage(std::move(media), stream_id);
//
// The peer's set chunk size and window acknowledgement size are applied as
// they arrive; received bytes are acknowledged at half the peer's window and
// pings answered, at once (or queued while auto response is off).
// "_result" and "_error" answers decode by the request they answer, matched
// by transaction id. What a peer can make it hold is bounded: a message of at most
// 8 MiB, at most 64 chunk streams holding a partial message and 32 MiB in
// partial messages; past a cap the read fails with 2020 and the connection
// ends. After any failure the chunk state is not resynchronised.
//
// Thread: the one that drives the connection; calls block in the
// reader-writer up to its time-outs.

#include <sys/uio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_fast_buffer.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"

namespace qovix {
namespace rtmp {

class ISrsProtocolReaderWriter;
class SrsStream;

// Socket read, write and time-out codes, which the protocol passes up without
// a log line of its own.
bool isQuietError(int ret);

constexpr int kSrsDefaultChunkSize = 128;
constexpr int kSrsMaxInChunkSize = 65536;
constexpr int kSrsMaxInMessage = 8 * 1024 * 1024;
constexpr int kSrsMaxPartialStreams = 64;
constexpr int64_t kSrsMaxPartialBytes = 32 * 1024 * 1024;
constexpr int kSrsHeaderCache = 4096;
// From this incoming chunk size on, a message's chunks are read straight into
// its payload, their headers predicted: below it a read per few hundred bytes
// costs more than copying them out of the read buffer. Reads into the buffer
// then take at most kSrsHeaderReadWindow bytes beyond what a header needs.
constexpr int kSrsDirectChunkSize = 1024;
constexpr int kSrsHeaderReadWindow = 2048;
// Outgoing chunks smaller than this are copied, with their headers, into a
// staging block of kSrsStagingSize and written from there.
constexpr size_t kSrsCoalesceBelow = 1024;
constexpr size_t kSrsStagingSize = 64 * 1024;

// The state of one incoming chunk stream.
class SrsChunkStream {
 public:
  explicit SrsChunkStream(int id) : cid(id) { header.preferredCid = id; }
  virtual ~SrsChunkStream() = default;

  int32_t cid;
  SrsMessageHeader header;                // the last values read on this chunk stream
  bool extendedTimestamp = false;         // the last timestamp field was 0xFFFFFF
  std::unique_ptr<SrsCommonMessage> msg;  // being assembled, absent between messages
  int64_t msgCount = 0;                   // chunk headers read
};

class SrsProtocol {
 public:
  explicit SrsProtocol(ISrsProtocolReaderWriter* io);
  virtual ~SrsProtocol() = default;
  SrsProtocol(const SrsProtocol&) = delete;
  SrsProtocol& operator=(const SrsProtocol&) = delete;

  // Off: acknowledgements and ping answers wait for flushQueuedResponses.
  virtual void setAutoResponse(bool enabled) { auto_response_ = enabled; }
  // Sends the queued answers in order; the first failure stops it, the rest
  // stay queued.
  virtual int flushQueuedResponses();
  virtual void setMergeRead(bool enabled, IBufferReadObserver* handler) {
    in_buffer_.setMergeRead(enabled, handler);
  }
  virtual void setRecvBuffer(int size) { in_buffer_.setBuffer(size); }
  virtual void setRecvTimeout(int64_t timeout_us);
  virtual int64_t getRecvTimeout();
  virtual void setSendTimeout(int64_t timeout_us);
  virtual int64_t getSendTimeout();
  virtual int64_t getRecvBytes();
  virtual int64_t getSendBytes();

  // Waits for the next complete, non-empty message.
  virtual int recvMessage(std::unique_ptr<SrsCommonMessage>* msg);
  // Decodes a message into a new packet; none for kinds that carry nothing
  // to decode. 2017 for an answer to a request never sent.
  virtual int decodeMessage(SrsCommonMessage* msg, std::unique_ptr<SrsPacket>* packet);
  // Binds the messages to `stream_id` and sends them; destroys them whatever
  // the result.
  virtual int sendAndFreeMessages(std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs,
                                  int stream_id);
  virtual int sendAndFreeMessage(std::unique_ptr<SrsSharedPtrMessage> msg, int stream_id);
  // Sends one message of `stream_id` whose payload stays the caller's, then
  // the queued answers: once the staging block and the gather vectors
  // exist, nothing is allocated (the audio and video tags of a stream).
  virtual int sendBorrowed(const SrsMessageHeader& header, const char* payload, int size,
                           int stream_id);
  // Encodes, sends and destroys one packet.
  virtual int sendAndFreePacket(std::unique_ptr<SrsPacket> packet, int stream_id);

  // Receives and decodes messages until one decodes to a T; the others are
  // dropped.
  template <typename T>
  int expectMessage(std::unique_ptr<SrsCommonMessage>* msg, std::unique_ptr<T>* packet) {
    for (;;) {
      std::unique_ptr<SrsCommonMessage> received;
      int ret = recvMessage(&received);
      if (ret != 0) {
        if (!isQuietError(ret)) srsError("recv message failed. ret=%d", ret);
        return ret;
      }
      std::unique_ptr<SrsPacket> decoded;
      ret = decodeMessage(received.get(), &decoded);
      if (ret != 0) {
        srsError("decode message failed. ret=%d", ret);
        return ret;
      }
      if (dynamic_cast<T*>(decoded.get()) != nullptr) {
        packet->reset(static_cast<T*>(decoded.release()));
        *msg = std::move(received);
        return 0;
      }
    }
  }

  int inChunkSize() const { return in_chunk_size_; }
  int outChunkSize() const { return out_chunk_size_; }
  int inAckWindow() const { return in_ack_window_; }
  int inBufferLength() const { return in_buffer_length_; }
  size_t queuedResponses() const { return queued_responses_.size(); }
  int outAckWindow() const { return out_ack_window_; }

 protected:
  virtual int recvInterlacedMessage(std::unique_ptr<SrsCommonMessage>* msg);
  virtual int readBasicHeader(int* fmt, int* cid);
  virtual int readMessageHeader(SrsChunkStream* chunk, int fmt);
  virtual int readMessagePayload(SrsChunkStream* chunk, std::unique_ptr<SrsCommonMessage>* msg);
  virtual int onRecvMessage(SrsCommonMessage* msg);
  virtual int decodePacket(SrsCommonMessage* msg, SrsStream* stream,
                           std::unique_ptr<SrsPacket>* packet);
  virtual void onSendPacket(const SrsMessageHeader& header, SrsPacket* packet);
  virtual int answerAcknowledgement();
  virtual int answerPing(int timestamp);
  virtual void printDebugInfo();
  virtual int sendMessagesBatched(std::vector<std::unique_ptr<SrsSharedPtrMessage>>* msgs);
  virtual int sendIovs(const iovec* iovs, int count);
  virtual int encodeAndSendPacket(std::unique_ptr<SrsPacket> packet, int stream_id);
  virtual int sendSimple(const SrsMessageHeader& header, const char* payload, int size);

 private:
  SrsChunkStream* chunkStream(int cid);
  int writeStaging(size_t size);
  // The batched send for chunks below kSrsCoalesceBelow.
  int sendMessagesStaged(std::vector<std::unique_ptr<SrsSharedPtrMessage>>* msgs);
  // Add one message's chunks to a batch: copied into the staging block
  // (`fill` bytes staged, `offset` of them headers), or as header and
  // payload vectors (`index` vectors, `offset` header bytes in the cache).
  // Either writes the batch out when it is full and goes on.
  int stageOne(const SrsChunkShape& shape, const char* payload, int size, size_t* fill,
               int* offset);
  // stageOne's chunk loop; kChunk is the chunk size when it is known at
  // compile time, else 0.
  template <int kChunk>
  int stageChunks(const SrsChunkShape& shape, const char* fmt3, int fmt3_size, const char* payload,
                  int size, size_t* fill, int* offset);
  int gatherOne(const SrsChunkShape& shape, const char* payload, int size, size_t* index,
                int* offset);
  // True when the header bytes gathered leave too little room for another
  // header: the batch goes out (warned once).
  bool headerCacheFull(int offset);
  // Sends an answer at once, or queues it while auto response is off.
  int respond(std::unique_ptr<SrsPacket> packet, const char* failure);
  // Gives back what a finished partial message held.
  void releasePartial(const SrsCommonMessage& msg);

  ISrsProtocolReaderWriter* io_;  // not owned
  // Transaction id to command name of every connect, createStream and FMLE
  // start request sent; only grows.
  std::map<double, std::string> requests_;
  std::unique_ptr<SrsChunkStream> cached_streams_[16];            // ids 0 to 15
  std::map<int, std::unique_ptr<SrsChunkStream>> chunk_streams_;  // ids 16 and above
  SrsFastBuffer in_buffer_;
  int32_t in_chunk_size_ = kSrsDefaultChunkSize;
  int32_t in_ack_window_ = 0;  // 0: no acknowledgements
  int64_t in_ack_bytes_ = 0;   // received total at the last acknowledgement
  int32_t in_ack_sequence_ = 0;
  int32_t in_buffer_length_ = 0;
  bool show_debug_info_ = true;
  bool auto_response_ = true;
  std::vector<std::unique_ptr<SrsPacket>> queued_responses_;
  int32_t out_ack_window_ = 0;
  int32_t out_chunk_size_ = kSrsDefaultChunkSize;
  int partial_streams_ = 0;      // chunk streams holding a partial payload
  int64_t partial_bytes_ = 0;    // payload bytes allocated for them
  std::vector<iovec> out_iovs_;  // grows by 256, never shrinks
  char out_header_cache_[kSrsHeaderCache];
  std::vector<char> out_staging_;  // allocated at the first small-chunk send, then reused
  bool warned_cache_ = false;
  // The next chunks a payload read expects; kept here so that a read of a
  // small chunk does not clear them all.
  SrsExpectedPiece expected_chunks_[kSrsMaxExpectedPieces];
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_PROTOCOL_H_
