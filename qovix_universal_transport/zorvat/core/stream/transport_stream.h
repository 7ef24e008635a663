#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_TRANSPORT_STREAM_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_TRANSPORT_STREAM_H_

// The transport's streams: the stream base (this header), reliable and message
// streams (reliable_stream.h, message_streams.h), their factory
// (stream_factory.h), framers (stream_framer.h), send cache
// (stream_send_cache.h), flow control (flow_controller.h), frame writers
// (frame_writer.h), the two-way handle the SDK holds (stream_handle.h) and the
// tolerance queue that turns the bytes waiting to be sent into the encoders'
// target bitrate (tolerance_queue.h).
//
// A numbered flow of application messages over one transport session. The
// local side writes messages (each one or more STREAM frames) and receives
// the peer's messages of the same stream id. What a stream does about loss,
// order and retransmission is its class's (reliable_stream.h,
// message_streams.h), its framer's, its writer's and its send cache's.
//
//   TransportStream* stream = factory.CreateStream(id, owner, kind, meta, services);
//   stream->SetReadableCallback([](RefBufferSlice message) { ...; return true; }, 0);
//   stream->SetupWriter(false);
//   stream->Write(message, 0, 0);        // a StreamWriteResult
//
// Thread: the session's thread drives it (OnStreamFrame, OnStreamFrameAcked,
// WriteNext, Tick, ...); nothing is locked. Every call out to the
// application runs inside a CallbackScope, so a callback may release its own
// stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/stream/frame_writer.h"
#include "qovix_universal_transport/zorvat/core/stream/receive_sequence_window.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_visitor.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

class FlowController;
class StreamOwner;
class TransportServices;

// Tags of a stream's tag map.
constexpr uint64_t kStreamTagKind = 2;
constexpr uint64_t kStreamTagPair = 3;
// Tags of an Option control frame: the priority the peer gives the stream
// of the id it sends, and the retransmission limit it keeps for it.
constexpr uint64_t kStreamOptionPriority = 1;
constexpr uint64_t kStreamOptionRetransmissions = 4;

enum StreamWriterType : int32_t {
  kFlowControlledWriterType = 0,
  kBatchWriterType = 1,
};

// Receives a message; a reliable stream leaves it at the head on false.
using ReadableCallback = std::function<bool(RefBufferSlice)>;
// Told how many payload bytes may be written now.
using WritableCallback = std::function<void(uint32_t)>;

// Write flags.
constexpr uint8_t kWriteEndOfBatch = 1;
constexpr uint8_t kWriteNoRetransmit = 2;

class TransportStream : public FrameWriterCallbacks, public GuardedObject {
 public:
  struct Settings {
    int32_t writer_type = kFlowControlledWriterType;
    int32_t cache_order = kSendOrderFifo;
    bool flow_control = false;
  };

  TransportStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer,
                  uint16_t kind, std::vector<uint8_t> meta, const TransportServices* clock,
                  Settings settings);
  ~TransportStream() override;

  // The stream interface, shared with StreamHandle.
  virtual int Write(const RefBufferSlice& data, uint8_t flags, uint8_t reserved);
  virtual bool Read(std::vector<RefBufferSlice>* out, uint32_t max_bytes);
  virtual void SetVisitor(StreamVisitor* visitor);
  virtual void SetReadableCallback(ReadableCallback callback, int32_t mode);
  virtual void SetWritableCallback(WritableCallback callback, int32_t mode);
  virtual void SetWritableThreshold(uint32_t threshold) { writable_threshold_ = threshold; }
  virtual std::vector<uint8_t> GetMeta() const { return meta_; }
  virtual uint16_t GetId() const { return id_; }
  virtual uint16_t GetKind() const;
  virtual void SetUserValue(int32_t value) { user_value_ = value; }
  virtual int32_t GetUserValue() const { return user_value_; }
  virtual void SetPriority(uint8_t priority);
  // Local: as SetPriority. Otherwise asks the peer to give its stream of
  // this id (the one it sends us) that priority.
  void SetPriority(uint8_t priority, bool local);
  virtual uint8_t GetPriority() const { return priority_; }
  virtual bool SetRedundancy(uint8_t group, uint8_t repeated);
  virtual bool GetRedundancy(uint8_t* group, uint8_t* repeated) const;
  virtual void SetFlushInterval(TimeDelta interval);
  virtual void SetMaxRetransmissions(uint16_t count, bool local);
  virtual bool Open();
  virtual void ClearSendBuffer();
  virtual uint32_t GetWritableBytes();

  // What the session calls.
  void OnStreamFrame(const StreamFrame& frame);
  bool OnStreamFrameAcked(const StreamFrame& frame, uint64_t arg, TimeDelta ack_time);
  void OnStreamFrameLost(const StreamFrame& frame);
  bool HasPendingData(uint8_t* priority);
  uint32_t WriteNext();
  void CloseFromSession(int32_t error, uint16_t code, const std::string& detail);
  void Tick(TimeDelta now);
  void OnWindowUpdate(uint64_t offset);
  void OnBlockedFrame(uint64_t offset);
  void OnFinishFrame(uint64_t offset);
  void SetupWriter(bool incoming);
  void Release();
  // Tag 3, the pair key of a two-way stream; before the writer exists.
  void SetPairKey(uint16_t key) { tags_.Set(kStreamTagPair, key); }
  const TagValueMap& tags() const { return tags_; }

  FrameWriter* writer() const { return writer_.get(); }
  FlowController* flow_controller() const { return flow_controller_.get(); }
  StreamFramer* framer() const { return framer_.get(); }

  // FrameWriterCallbacks.
  void OnWriterFrameSent(uint32_t sequence, const StreamFrame& frame) override;
  void OnWriterFrameAcked(uint32_t sequence, const StreamFrame& frame, uint64_t arg,
                          TimeDelta ack_time) override;
  bool OnWriterFrameLost(uint32_t sequence, const StreamFrame& frame) override;
  void OnWriterBufferedBytesChanged(int32_t delta) override;

 protected:
  virtual void ConfigureWriter() {}
  virtual void OnTick(TimeDelta) {}
  virtual void OnFrameReceived(uint32_t sequence, const StreamFrame& frame);
  virtual void OnFrameSent(uint32_t, const StreamFrame&) {}
  virtual void OnFrameAcked(uint32_t, const StreamFrame&, uint64_t, TimeDelta) {}
  virtual bool ShouldRetransmit(uint32_t, const StreamFrame&) { return true; }
  virtual void Close(int32_t error, uint16_t code, const std::string& detail);
  virtual void OnBlocked(uint64_t) {}
  virtual void OnFinish(uint64_t) {}
  virtual int WriteFrame(const RefBufferSlice& data, uint8_t flags, uint8_t reserved);
  virtual bool ReadFrames(std::vector<RefBufferSlice>*, uint32_t) { return false; }
  virtual void SetLocalMaxRetransmissions(uint16_t) {}
  void ReportConsumed(uint32_t bytes);

  // Creates the writer when there is none.
  FrameWriter* EnsureWriter();
  void NotifyWritable();
  TimeDelta Now() const;
  static uint32_t FrameSize(const StreamFrame& frame) {
    return static_cast<uint32_t>(frame.SerializedSize());
  }

  bool readable_set_ = false;
  // Shared: a delivery holds the callback it runs (which may replace it)
  // without copying it for each message.
  std::shared_ptr<const ReadableCallback> readable_callback_;
  int32_t readable_mode_ = 0;
  bool writable_set_ = false;
  WritableCallback writable_callback_;
  int32_t writable_mode_ = 0;
  uint32_t writable_threshold_ = 0;
  const TransportServices* const clock_;
  StreamVisitor* visitor_ = nullptr;
  StreamOwner* const owner_;
  std::unique_ptr<FrameWriter> writer_;
  std::unique_ptr<StreamFramer> framer_;
  std::unique_ptr<FlowController> flow_controller_;
  const uint16_t id_;
  const uint32_t max_sequence_;
  int32_t user_value_ = 0;
  TagValueMap tags_;
  const std::vector<uint8_t> meta_;
  uint8_t priority_ = 8;
  const Settings settings_;
  bool write_blocked_ = false;
  std::unique_ptr<ReceiveSequenceWindow> receive_window_;
  TimeDelta first_write_time_;
  bool handshake_reported_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_TRANSPORT_STREAM_H_
