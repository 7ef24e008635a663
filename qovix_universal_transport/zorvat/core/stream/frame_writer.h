#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_FRAME_WRITER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_FRAME_WRITER_H_

// A stream's frame writer keeps the stream's messages in a send cache,
// decides when they may go (flow control, the session's readiness,
// batching), builds the STREAM frames and resends after a loss.
//
// FlowControlledWriter sends one frame at a time and, until the peer
// acknowledges something, announces the stream with its opening blocks
// (tag map and meta). StreamWriter sends batches in which the newest frames
// are repeated for redundancy; until the first acknowledgement an inner
// FlowControlledWriter sharing its cache opens the stream.
//
// The session's write scheduler drives both through HasPendingData and
// WriteNext.
// Thread: the session's thread owns both.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_send_cache.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_visitor.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

class FlowController;
class StreamFramer;
class StreamOwner;
class TransportServices;

// What a writer is made with. The stream outlives its writer.
struct WriterContext {
  uint16_t stream_id = 0;
  StreamOwner* owner = nullptr;
  FlowController* flow_controller = nullptr;
  const TransportServices* clock = nullptr;
  StreamVisitor* visitor = nullptr;
  FrameWriterCallbacks* callbacks = nullptr;
  const StreamFramer* framer = nullptr;
  // The stream's priority, read when the writer needs it.
  const uint8_t* priority = nullptr;
  // The opening blocks.
  std::vector<uint8_t> params;
  std::vector<uint8_t> meta;
  int32_t cache_order = kSendOrderFifo;
};

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  virtual bool HasPendingData(uint8_t* priority) = 0;
  virtual bool Idle() const = 0;
  // Bytes handed to the session; 0 when nothing was written.
  virtual uint32_t WriteNext() = 0;
  virtual int WriteFrame(PendingFrame&& frame) = 0;
  virtual bool RetransmitAndWrite(uint32_t sequence) = 0;
  virtual bool OnFrameAcked(const StreamFrame& frame, uint64_t arg, TimeDelta ack_time) = 0;
  virtual void OnFrameLost(const StreamFrame& frame) = 0;
  virtual void ClearSendBuffer() = 0;
  virtual void OnTick(TimeDelta now) = 0;
  virtual void Open() = 0;
  virtual void SetMaxRetransmissions(uint16_t n) = 0;
  virtual void SetFrameLifetime(TimeDelta t) = 0;
  virtual void SetGapLifetime(TimeDelta t) = 0;
  virtual void SetMaxBytes(uint32_t n) = 0;
  virtual uint32_t OpenOverhead() const = 0;
  virtual uint32_t PendingBytes() const = 0;
  virtual uint32_t RoomBytes() const = 0;
  virtual TimeDelta FirstSendTime() const = 0;
  virtual void SetVisitor(StreamVisitor* visitor) = 0;
  virtual void SetFlushInterval(TimeDelta) {}
  virtual bool SetRedundancy(uint8_t, uint8_t) { return false; }
  virtual bool GetRedundancy(uint8_t*, uint8_t*) const { return false; }
  // Entries held by the send cache (sent or not).
  virtual size_t CachedFrames() const = 0;
};

// The opening frame: the stream's tag map and meta, sent alone or riding
// along with a data frame until the peer acknowledges one of them.
class StreamOpenFrame {
 public:
  StreamOpenFrame(StreamOwner* owner, uint16_t stream_id, const std::vector<uint8_t>& params,
                  const std::vector<uint8_t>& meta);
  bool ShouldSend(TimeDelta now, const PendingFrame* entry) const;
  // The opening frame, with the entry's data when it fits.
  StreamFrame Build(const PendingFrame* entry, bool* carried_data) const;
  void OnSent(TimeDelta now, const StreamFrame& frame);
  bool OnLost(const StreamFrame& frame);
  uint32_t overhead() const { return overhead_; }

 private:
  bool Fits(const PendingFrame* entry) const;

  StreamOwner* const owner_;
  StreamFrame template_;
  uint32_t overhead_ = 0;
  TimeDelta last_sent_time_;
  TimeDelta first_sent_time_;
};

class FlowControlledWriter : public FrameWriter, public SendCacheListener {
 public:
  // `shared_cache` null: the writer has a cache of its own.
  FlowControlledWriter(const WriterContext& context, StreamSendCache* shared_cache);

  bool HasPendingData(uint8_t* priority) override;
  bool Idle() const override { return cache_->Empty(); }
  uint32_t WriteNext() override;
  int WriteFrame(PendingFrame&& frame) override;
  bool RetransmitAndWrite(uint32_t sequence) override;
  bool OnFrameAcked(const StreamFrame& frame, uint64_t arg, TimeDelta ack_time) override;
  void OnFrameLost(const StreamFrame& frame) override;
  void ClearSendBuffer() override { cache_->Reset(); }
  void OnTick(TimeDelta now) override { cache_->Expire(now); }
  void Open() override { wait_for_data_ = false; }
  void SetMaxRetransmissions(uint16_t n) override { cache_->SetMaxRetransmissions(n); }
  void SetFrameLifetime(TimeDelta t) override { cache_->SetFrameLifetime(t); }
  void SetGapLifetime(TimeDelta t) override { cache_->SetGapLifetime(t); }
  void SetMaxBytes(uint32_t n) override { cache_->SetMaxBytes(n); }
  uint32_t OpenOverhead() const override { return open_frame_ ? open_frame_->overhead() : 0; }
  uint32_t PendingBytes() const override { return cache_->QueuedBytes(); }
  uint32_t RoomBytes() const override { return cache_->RoomBytes(); }
  TimeDelta FirstSendTime() const override { return first_send_time_; }
  void SetVisitor(StreamVisitor* visitor) override { context_.visitor = visitor; }
  size_t CachedFrames() const override { return cache_->entry_count(); }

  void OnQueuedBytesChanged(int32_t delta) override;

 private:
  TimeDelta Now() const;
  // WriteNext at `known_now` when the caller read the time already (null:
  // read it if needed).
  uint32_t WriteNextAt(const TimeDelta* known_now);

  WriterContext context_;
  std::unique_ptr<StreamSendCache> own_cache_;
  StreamSendCache* cache_;
  bool wait_for_data_ = true;
  std::unique_ptr<StreamOpenFrame> open_frame_;
  TimeDelta first_send_time_;
};

class StreamWriter : public FrameWriter, public SendCacheListener {
 public:
  explicit StreamWriter(const WriterContext& context);
  ~StreamWriter() override;

  bool HasPendingData(uint8_t* priority) override;
  bool Idle() const override { return inner_ ? inner_->Idle() : cache_.Empty(); }
  uint32_t WriteNext() override;
  int WriteFrame(PendingFrame&& frame) override;
  bool RetransmitAndWrite(uint32_t sequence) override;
  bool OnFrameAcked(const StreamFrame& frame, uint64_t arg, TimeDelta ack_time) override;
  void OnFrameLost(const StreamFrame& frame) override;
  void ClearSendBuffer() override;
  void OnTick(TimeDelta now) override;
  void Open() override {
    if (inner_) inner_->Open();
  }
  void SetMaxRetransmissions(uint16_t n) override { cache_.SetMaxRetransmissions(n); }
  void SetFrameLifetime(TimeDelta t) override { cache_.SetFrameLifetime(t); }
  void SetGapLifetime(TimeDelta t) override { cache_.SetGapLifetime(t); }
  void SetMaxBytes(uint32_t n) override { cache_.SetMaxBytes(n); }
  uint32_t OpenOverhead() const override { return inner_ ? inner_->OpenOverhead() : 0; }
  uint32_t PendingBytes() const override;
  uint32_t RoomBytes() const override { return cache_.RoomBytes(); }
  TimeDelta FirstSendTime() const override {
    return inner_ ? inner_->FirstSendTime() : TimeDelta::Zero();
  }
  void SetVisitor(StreamVisitor* visitor) override;
  void SetFlushInterval(TimeDelta t) override { flush_interval_ = t; }
  bool SetRedundancy(uint8_t group, uint8_t repeated) override;
  bool GetRedundancy(uint8_t* group, uint8_t* repeated) const override;
  size_t CachedFrames() const override { return cache_.entry_count(); }

  void OnQueuedBytesChanged(int32_t) override { ReportPending(); }

 private:
  struct Node {
    uint32_t sequence = 0;
    bool retransmission = false;
    bool removed = false;
    uint8_t priority = 0;
    uint32_t size = 0;
    StreamFrame frame;
  };
  using NodeList = std::list<Node>;
  using SequenceIndex = std::map<uint32_t, NodeList::iterator>;
  using PriorityIndex = std::multiset<uint8_t>;
  // What AfterWrite walks: a copy, as callbacks may ack or drop nodes.
  struct SentNode {
    uint32_t sequence = 0;
    uint32_t size = 0;
    bool retransmission = false;
    StreamFrame frame;
  };

  TimeDelta Now() const;
  bool FillBatch();
  void AfterWrite();
  void DropFront(uint32_t n);
  void RemoveLive(NodeList::iterator node);
  void ClearBatch();
  void ReportPending();
  // A node at the batch's end, from the spare list when it has one.
  NodeList::iterator AppendNode();
  void IndexSequence(uint32_t sequence, NodeList::iterator node);
  void IndexPriority(uint8_t priority);

  WriterContext context_;
  StreamSendCache cache_;
  PriorityIndex batch_priorities_;
  SequenceIndex batch_sequences_;
  uint32_t batch_count_ = 0;
  uint32_t batch_bytes_ = 0;
  NodeList batch_;
  // Storage kept between writes so that a packet in steady state allocates
  // nothing here: dropped list nodes and index nodes wait for reuse, and the
  // frame vectors keep their capacity (emptied after each use so that no
  // buffer is held).
  NodeList spare_nodes_;
  std::vector<SequenceIndex::node_type> spare_sequence_nodes_;
  std::vector<PriorityIndex::node_type> spare_priority_nodes_;
  std::vector<StreamFrame> frames_scratch_;
  std::vector<SentNode> sent_scratch_;
  uint8_t group_ = 1;
  uint8_t repeated_ = 0;
  uint8_t new_per_batch_ = 1;
  double ratio_ = 1.0;
  bool batch_full_ = false;
  bool flush_pending_ = false;
  bool writing_ = false;
  std::unique_ptr<FlowControlledWriter> inner_;
  TimeDelta last_add_time_;
  TimeDelta flush_interval_ = TimeDelta::FromMilliseconds(50);
  uint32_t reported_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_FRAME_WRITER_H_
