#include "qovix_universal_transport/zorvat/core/stream/frame_writer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qovix_universal_transport/zorvat/core/stream/flow_controller.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kOpenFrameGiveUpMs = 3000;

TimeDelta NowOf(const TransportServices* clock) {
  return TimeDelta::FromMilliseconds(clock != nullptr ? clock->NowMs() : 0);
}

bool CarriesOpening(const StreamFrame& frame) {
  return (frame.flags & StreamFrame::kHasParams) != 0 && !frame.params().empty();
}

bool FrameSequence(const StreamFramer* framer, const StreamFrame& frame, uint32_t* sequence) {
  if (framer == nullptr || frame.data.count() == 0) return false;
  return framer->Sequence(frame.data.slice(frame.data.count() - 1), sequence);
}

uint32_t MaxFrameLength(StreamOwner* owner) {
  return owner != nullptr ? owner->MaxStreamFrameLength() : 0;
}

}  // namespace

StreamOpenFrame::StreamOpenFrame(StreamOwner* owner, uint16_t stream_id,
                                 const std::vector<uint8_t>& params,
                                 const std::vector<uint8_t>& meta)
    : owner_(owner), template_(stream_id) {
  template_.SetParams(params);
  template_.SetMeta(meta);
  overhead_ = static_cast<uint32_t>(template_.SerializedSize() - StreamFrame::kHeadSize);
}

bool StreamOpenFrame::Fits(const PendingFrame* entry) const {
  return entry != nullptr &&
         uint64_t{entry->data.total_length()} + overhead_ <= MaxFrameLength(owner_);
}

bool StreamOpenFrame::ShouldSend(TimeDelta now, const PendingFrame* entry) const {
  if (Fits(entry)) return true;
  // Sent alone already at this instant: once is enough. Without this, past
  // the give-up time every write of the same instant (a window update
  // writes until nothing is left) sent the opening frame again, for ever.
  if (last_sent_time_ > TimeDelta::Zero() && now <= last_sent_time_) return false;
  const TimeDelta rtt = owner_ != nullptr ? owner_->RoundTripTime() : TimeDelta::Zero();
  if (first_sent_time_ > TimeDelta::Zero() &&
      now - first_sent_time_ > rtt + TimeDelta::FromMilliseconds(kOpenFrameGiveUpMs)) {
    return true;
  }
  const int64_t half = std::max<int64_t>(
      1, static_cast<int64_t>(std::llround(static_cast<double>(rtt.ToMilliseconds()) * 0.5)));
  if (last_sent_time_ <= TimeDelta::Zero()) return true;
  return now >= last_sent_time_ + TimeDelta::FromMilliseconds(half);
}

StreamFrame StreamOpenFrame::Build(const PendingFrame* entry, bool* carried_data) const {
  StreamFrame frame = template_;
  frame.flags = static_cast<uint16_t>(frame.flags & ~StreamFrame::kEndOfBatch);
  frame.data.Clear();
  *carried_data = false;
  if (Fits(entry)) {
    frame.data = entry->data;
    if (entry->batch_end) frame.flags |= StreamFrame::kEndOfBatch;
    *carried_data = true;
  }
  return frame;
}

void StreamOpenFrame::OnSent(TimeDelta now, const StreamFrame& frame) {
  last_sent_time_ = now;
  if (frame.data.count() == 0 && first_sent_time_ <= TimeDelta::Zero()) first_sent_time_ = now;
}

bool StreamOpenFrame::OnLost(const StreamFrame& frame) {
  if (frame.params().size() != template_.params().size() ||
      frame.meta().size() != template_.meta().size()) {
    return false;
  }
  last_sent_time_ = TimeDelta::Zero();
  first_sent_time_ = TimeDelta::Zero();
  return true;
}

FlowControlledWriter::FlowControlledWriter(const WriterContext& context,
                                           StreamSendCache* shared_cache)
    : context_(context), cache_(shared_cache) {
  if (cache_ == nullptr) {
    own_cache_ = std::make_unique<StreamSendCache>(
        context_.framer != nullptr ? context_.framer->SequenceMask() : kStreamSequenceMask, this,
        context_.cache_order);
    cache_ = own_cache_.get();
  }
  open_frame_ = std::make_unique<StreamOpenFrame>(context_.owner, context_.stream_id,
                                                  context_.params, context_.meta);
}

TimeDelta FlowControlledWriter::Now() const { return NowOf(context_.clock); }

void FlowControlledWriter::OnQueuedBytesChanged(int32_t delta) {
  if (context_.callbacks != nullptr) context_.callbacks->OnWriterBufferedBytesChanged(delta);
}

bool FlowControlledWriter::HasPendingData(uint8_t* priority) {
  if (!cache_->ever_added() && wait_for_data_) return false;
  const uint8_t stream_priority = context_.priority != nullptr ? *context_.priority : 8;
  PendingFrame* entry = cache_->NextToSend();
  if (entry == nullptr) {
    if (open_frame_ && open_frame_->ShouldSend(Now(), nullptr)) {
      if (priority != nullptr) *priority = stream_priority;
      return true;
    }
    return false;
  }
  if (entry->retransmissions == 0 && context_.flow_controller != nullptr &&
      context_.flow_controller->IsBlocked(entry->length)) {
    return false;
  }
  if (priority != nullptr) *priority = entry->priority;
  return true;
}

uint32_t FlowControlledWriter::WriteNext() { return WriteNextAt(nullptr); }

uint32_t FlowControlledWriter::WriteNextAt(const TimeDelta* known_now) {
  if (!cache_->ever_added() && wait_for_data_) return 0;
  // Only the opening frame and the first send look at the time: once both
  // are behind the stream (neither comes back), a write reads no clock.
  TimeDelta now;
  if (open_frame_ || first_send_time_ <= TimeDelta::Zero()) {
    now = known_now != nullptr ? *known_now : Now();
  }
  PendingFrame* entry = cache_->NextToSend();
  if (entry != nullptr && entry->retransmissions == 0 && context_.flow_controller != nullptr &&
      context_.flow_controller->IsBlocked(entry->length)) {
    ZORVAT_LOG(kTransportLogDebug) << "frame#" << entry->sequence << " is blocked by flow control";
    return 0;
  }
  bool carried = false;
  const bool opening = open_frame_ && open_frame_->ShouldSend(now, entry);
  if (!opening && entry == nullptr) {
    ZORVAT_LOG(kTransportLogDebug) << "no frame to write";
    return 0;
  }
  if (context_.owner != nullptr && context_.owner->RefusesStreamFrames()) {
    // Still handed over, so that the owner marks the stream as waiting.
    context_.owner->SendStreamFrame(StreamFrame(context_.stream_id));
    return 0;
  }
  // Built in place: the frame is made once per write.
  StreamFrame frame =
      opening ? open_frame_->Build(entry, &carried) : StreamFrame(context_.stream_id);
  if (!opening) {
    frame.data = entry->data;
    if (entry->batch_end) frame.flags |= StreamFrame::kEndOfBatch;
    carried = true;
  }
  // Read before the send: a write made from inside it may grow the cache,
  // which moves its entries.
  const uint32_t sequence = carried ? entry->sequence : 0;
  const uint32_t length = carried ? entry->length : 0;
  const bool retransmission = carried && entry->retransmissions != 0;
  if (context_.owner == nullptr || context_.owner->SendStreamFrame(frame) != kStreamSendOk) {
    return 0;
  }
  if (first_send_time_ <= TimeDelta::Zero()) first_send_time_ = now;
  const auto size = static_cast<uint32_t>(frame.SerializedSize());
  if (carried) {
    const bool first = cache_->MarkSent(sequence);
    cache_->PopSent(sequence);
    if (first) {
      if (context_.flow_controller != nullptr) context_.flow_controller->AddBytesSent(length);
      if (context_.callbacks != nullptr) context_.callbacks->OnWriterFrameSent(sequence, frame);
    }
    if (context_.visitor != nullptr) context_.visitor->OnFrameSent(size, first, retransmission);
  }
  if (open_frame_ && CarriesOpening(frame)) open_frame_->OnSent(now, frame);
  return size;
}

int FlowControlledWriter::WriteFrame(PendingFrame&& frame) {
  // One instant for the frame's arrival and its first chance to go.
  const TimeDelta now = Now();
  if (!cache_->Add(now, std::move(frame))) return kStreamWriteNoRoom;
  return WriteNextAt(&now) != 0 ? kStreamWriteOk : kStreamWriteQueued;
}

bool FlowControlledWriter::RetransmitAndWrite(uint32_t sequence) {
  if (!cache_->Retransmit(sequence)) return false;
  WriteNext();
  return true;
}

bool FlowControlledWriter::OnFrameAcked(const StreamFrame& frame, uint64_t arg,
                                        TimeDelta ack_time) {
  if (open_frame_ && CarriesOpening(frame)) {
    open_frame_.reset();
    while (WriteNext() != 0) {
    }
  }
  if (frame.data.count() == 0) return true;
  uint32_t sequence = 0;
  if (!FrameSequence(context_.framer, frame, &sequence)) return false;
  if (!cache_->MarkAcked(sequence)) return false;
  // The acknowledged bytes make room now: held to the next tick, a full
  // cache would hold the stream to its size every tick interval (1 MiB per
  // 10 ms), and the writable notification below would find no room.
  cache_->ReleaseAckedFront();
  if (context_.callbacks != nullptr) {
    context_.callbacks->OnWriterFrameAcked(sequence, frame, arg, ack_time);
  }
  return true;
}

void FlowControlledWriter::OnFrameLost(const StreamFrame& frame) {
  if (frame.data.count() > 0) {
    uint32_t sequence = 0;
    if (!FrameSequence(context_.framer, frame, &sequence)) return;
    cache_->CountLoss(sequence);
    if (!cache_->CanRetransmit(sequence)) {
      cache_->Abandon(sequence);  // see StreamWriter::OnFrameLost
      return;
    }
    if (context_.callbacks != nullptr && context_.callbacks->OnWriterFrameLost(sequence, frame)) {
      RetransmitAndWrite(sequence);
    }
    return;
  }
  if (open_frame_ && open_frame_->OnLost(frame)) WriteNext();
}

StreamWriter::StreamWriter(const WriterContext& context)
    : context_(context),
      cache_(context.framer != nullptr ? context.framer->SequenceMask() : kStreamSequenceMask, this,
             context.cache_order) {
  WriterContext inner = context_;
  inner.cache_order = kSendOrderPriority;  // the shared cache keeps its own order
  inner_ = std::make_unique<FlowControlledWriter>(inner, &cache_);
}

StreamWriter::~StreamWriter() {
  inner_.reset();
  writing_ = true;  // no reports while the cache goes
}

TimeDelta StreamWriter::Now() const { return NowOf(context_.clock); }

void StreamWriter::SetVisitor(StreamVisitor* visitor) {
  context_.visitor = visitor;
  if (inner_) inner_->SetVisitor(visitor);
}

bool StreamWriter::SetRedundancy(uint8_t group, uint8_t repeated) {
  if (repeated >= group) return false;
  const auto per_batch = static_cast<uint8_t>(group - repeated);
  if (group != group_ || repeated != repeated_) batch_full_ = false;
  group_ = group;
  repeated_ = repeated;
  new_per_batch_ = per_batch;
  ratio_ = static_cast<double>(group) / per_batch;
  return true;
}

bool StreamWriter::GetRedundancy(uint8_t* group, uint8_t* repeated) const {
  if (group == nullptr || repeated == nullptr) return false;
  *group = group_;
  *repeated = repeated_;
  return true;
}

uint32_t StreamWriter::PendingBytes() const {
  const double pending = (static_cast<double>(batch_bytes_) + cache_.QueuedBytes()) * ratio_;
  return pending >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(pending);
}

void StreamWriter::ReportPending() {
  if (writing_) return;
  const uint32_t pending = PendingBytes();
  if (pending == reported_) return;
  const auto delta = static_cast<int32_t>(static_cast<int64_t>(pending) - reported_);
  reported_ = pending;
  if (context_.callbacks != nullptr) context_.callbacks->OnWriterBufferedBytesChanged(delta);
}

// The spare pools hold at most what one batch held, so they stay bounded by
// the redundancy group.
void StreamWriter::RemoveLive(NodeList::iterator node) {
  if (node->removed) return;
  node->removed = true;
  batch_bytes_ -= std::min(batch_bytes_, node->size);
  auto priority = batch_priorities_.find(node->priority);
  if (priority != batch_priorities_.end()) {
    spare_priority_nodes_.push_back(batch_priorities_.extract(priority));
  }
  auto sequence = batch_sequences_.find(node->sequence);
  if (sequence != batch_sequences_.end() && sequence->second == node) {
    spare_sequence_nodes_.push_back(batch_sequences_.extract(sequence));
  }
}

void StreamWriter::DropFront(uint32_t n) {
  for (uint32_t i = 0; i < n && !batch_.empty(); ++i) {
    RemoveLive(batch_.begin());
    // Its buffers go now; the node waits for the next frame.
    batch_.front().frame = StreamFrame();
    spare_nodes_.splice(spare_nodes_.end(), batch_, batch_.begin());
    --batch_count_;
  }
}

StreamWriter::NodeList::iterator StreamWriter::AppendNode() {
  if (spare_nodes_.empty()) {
    batch_.emplace_back();
  } else {
    batch_.splice(batch_.end(), spare_nodes_, spare_nodes_.begin());
  }
  return std::prev(batch_.end());
}

void StreamWriter::IndexSequence(uint32_t sequence, NodeList::iterator node) {
  if (spare_sequence_nodes_.empty()) {
    batch_sequences_.emplace(sequence, node);
    return;
  }
  SequenceIndex::node_type handle = std::move(spare_sequence_nodes_.back());
  spare_sequence_nodes_.pop_back();
  handle.key() = sequence;
  handle.mapped() = node;
  // As emplace: an entry already there for the sequence is kept.
  auto result = batch_sequences_.insert(std::move(handle));
  if (!result.inserted) spare_sequence_nodes_.push_back(std::move(result.node));
}

void StreamWriter::IndexPriority(uint8_t priority) {
  if (spare_priority_nodes_.empty()) {
    batch_priorities_.insert(priority);
    return;
  }
  PriorityIndex::node_type handle = std::move(spare_priority_nodes_.back());
  spare_priority_nodes_.pop_back();
  handle.value() = priority;
  batch_priorities_.insert(std::move(handle));
}

void StreamWriter::ClearBatch() { DropFront(batch_count_); }

bool StreamWriter::FillBatch() {
  if (batch_bytes_ == 0) {
    batch_full_ = false;
    flush_pending_ = false;
    while (batch_count_ >= group_ && !batch_.empty()) DropFront(new_per_batch_);
  }
  if (batch_full_) return true;
  writing_ = true;
  uint32_t added = 0;
  if (!flush_pending_) {
    while (batch_count_ < group_) {
      PendingFrame* entry = cache_.NextToSend();
      if (entry == nullptr) break;
      const bool fresh = entry->retransmissions == 0;
      if (fresh && context_.flow_controller != nullptr &&
          context_.flow_controller->IsBlocked(entry->length)) {
        ZORVAT_LOG(kTransportLogDebug)
            << "frame#" << entry->sequence << " is blocked by flow control";
        break;
      }
      if (fresh && context_.flow_controller != nullptr) {
        context_.flow_controller->AddBytesSent(entry->length);
      }
      auto it = AppendNode();
      Node& node = *it;
      node.sequence = entry->sequence;
      node.retransmission = !fresh;
      node.removed = false;
      node.priority = entry->priority;
      node.frame = StreamFrame(context_.stream_id);
      node.frame.data = entry->data;
      if (entry->batch_end) node.frame.flags |= StreamFrame::kEndOfBatch;
      node.size = static_cast<uint32_t>(node.frame.SerializedSize());
      const bool ends_batch = entry->batch_end;
      IndexSequence(it->sequence, it);
      IndexPriority(it->priority);
      ++batch_count_;
      batch_bytes_ += it->size;
      cache_.PopSent();
      ++added;
      if (ends_batch) break;
    }
  }
  writing_ = false;
  const bool last_ends = !batch_.empty() && !batch_.back().removed &&
                         (batch_.back().frame.flags & StreamFrame::kEndOfBatch) != 0;
  if (batch_count_ >= group_ || last_ends || (added > 0 && batch_count_ <= repeated_) ||
      flush_pending_) {
    batch_full_ = true;
    return true;
  }
  return false;
}

bool StreamWriter::HasPendingData(uint8_t* priority) {
  if (inner_) return inner_->HasPendingData(priority);
  if (!FillBatch()) return false;
  if (priority != nullptr && !batch_priorities_.empty()) *priority = *batch_priorities_.begin();
  return !batch_priorities_.empty();
}

uint32_t StreamWriter::WriteNext() {
  if (inner_) return inner_->WriteNext();
  if (!FillBatch()) return 0;
  // Taken out while in use, so that a write from inside the send finds an
  // empty vector of its own.
  std::vector<StreamFrame> frames = std::move(frames_scratch_);
  frames.clear();
  frames.reserve(batch_count_);
  for (const Node& node : batch_) {
    if (!node.removed) frames.push_back(node.frame);
  }
  if (frames.empty()) {
    frames_scratch_ = std::move(frames);
    batch_full_ = false;
    return 0;
  }
  const bool sent =
      context_.owner != nullptr && context_.owner->SendStreamFrames(frames) == kStreamSendOk;
  frames.clear();
  frames_scratch_ = std::move(frames);
  if (!sent) return 0;
  const uint32_t result = batch_bytes_;
  AfterWrite();
  return result;
}

void StreamWriter::AfterWrite() {
  const uint32_t bytes_before = batch_bytes_;
  // Callbacks may ack or drop nodes: walk a copy of what was sent.
  std::vector<SentNode> sent = std::move(sent_scratch_);
  sent.clear();
  for (const Node& node : batch_) {
    if (node.removed) continue;
    sent.emplace_back();
    SentNode& copy = sent.back();
    copy.sequence = node.sequence;
    copy.size = node.size;
    copy.retransmission = node.retransmission;
    copy.frame = node.frame;
  }
  for (const SentNode& node : sent) {
    const bool first = cache_.MarkSent(node.sequence);
    if (first && context_.callbacks != nullptr) {
      context_.callbacks->OnWriterFrameSent(node.sequence, node.frame);
    }
    if (context_.visitor != nullptr) {
      context_.visitor->OnFrameSent(node.size, first, node.retransmission);
    }
  }
  sent.clear();
  sent_scratch_ = std::move(sent);
  const bool last_ends =
      !batch_.empty() && (batch_.back().frame.flags & StreamFrame::kEndOfBatch) != 0;
  if (last_ends || flush_pending_) {
    ClearBatch();
    flush_pending_ = false;
  } else if (batch_count_ >= group_) {
    DropFront(new_per_batch_);
  }
  if (batch_bytes_ != bytes_before) ReportPending();
  batch_full_ = false;
}

int StreamWriter::WriteFrame(PendingFrame&& frame) {
  const TimeDelta now = Now();
  if (!cache_.Add(now, std::move(frame))) return kStreamWriteNoRoom;
  last_add_time_ = now;
  return WriteNext() != 0 ? kStreamWriteOk : kStreamWriteQueued;
}

bool StreamWriter::RetransmitAndWrite(uint32_t sequence) {
  if (!cache_.Retransmit(sequence)) return false;
  WriteNext();
  return true;
}

bool StreamWriter::OnFrameAcked(const StreamFrame& frame, uint64_t arg, TimeDelta ack_time) {
  if (inner_) {
    inner_.reset();
    while (WriteNext() != 0) {
    }
  }
  if (frame.data.count() == 0) return true;
  uint32_t sequence = 0;
  if (!FrameSequence(context_.framer, frame, &sequence)) return false;
  auto live = batch_sequences_.find(sequence);
  if (live != batch_sequences_.end()) {
    RemoveLive(live->second);
    ReportPending();
  }
  if (!cache_.MarkAcked(sequence)) return false;
  // As in FlowControlledWriter::OnFrameAcked.
  cache_.ReleaseAckedFront();
  if (context_.callbacks != nullptr) {
    context_.callbacks->OnWriterFrameAcked(sequence, frame, arg, ack_time);
  }
  return true;
}

void StreamWriter::OnFrameLost(const StreamFrame& frame) {
  if (frame.data.count() == 0) {
    if (inner_) inner_->OnFrameLost(frame);
    return;
  }
  uint32_t sequence = 0;
  if (!FrameSequence(context_.framer, frame, &sequence)) return;
  if (!cache_.CountLoss(sequence)) return;
  if (batch_sequences_.count(sequence) != 0) return;  // the next batch repeats it
  if (!cache_.CanRetransmit(sequence)) {
    // Left in place it would pin the cache's base for its whole lifetime, and
    // a fast stream runs out of sequence window behind it.
    cache_.Abandon(sequence);
    return;
  }
  if (context_.callbacks != nullptr && context_.callbacks->OnWriterFrameLost(sequence, frame)) {
    RetransmitAndWrite(sequence);
  }
}

void StreamWriter::ClearSendBuffer() {
  ClearBatch();
  batch_full_ = false;
  flush_pending_ = false;
  cache_.Reset();
  ReportPending();
}

void StreamWriter::OnTick(TimeDelta now) {
  cache_.Expire(now);
  if (!inner_ && batch_bytes_ > 0 && !flush_pending_ && last_add_time_ > TimeDelta::Zero() &&
      last_add_time_ + flush_interval_ < now) {
    flush_pending_ = true;
    WriteNext();
  }
}

}  // namespace zorvat
}  // namespace qovix
