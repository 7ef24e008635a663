#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONTROL_FRAME_MANAGER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONTROL_FRAME_MANAGER_H_

// Keeps the session's control frames (CTL) of one connection until the peer
// acknowledges them: numbers them with 16-bit ids, writes them in id order,
// lends them to packets built anyway, queues lost ones for retransmission
// and keeps only the newest written window update of a stream outstanding.
//
//   ControlFrameManager frames(&connection, &stats);
//   frames.WriteOrBufferControlFrame(ControlFrame(ControlFrame::kBlocked, 0, 3, offset));
//   if (frames.HasPendingWork()) frames.OnCanWrite();
//   frames.OnControlFrameAcked(frame);   // for each CTL frame of an acked packet
//
// Ids compare in 16-bit serial order. At most kMaxBufferedFrames stay
// buffered: a written oldest frame is dropped to make room; when the oldest
// was never written (the writer keeps refusing) the new frame is refused
// and the writer is asked once to close the connection.
// Thread: the connection's thread owns it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>

#include "qovix_universal_transport/zorvat/core/frames.h"

namespace qovix {
namespace zorvat {

struct ConnectionStats;

// Implemented by the connection.
class ControlFrameWriter {
 public:
  virtual ~ControlFrameWriter() = default;
  // True when the frame went into a packet.
  virtual bool SendControlFrame(const ControlFrame& frame) = 0;
  // The buffer is full of frames never written: close with an internal error.
  virtual void OnControlFrameOverflow() = 0;
};

class ControlFrameManager {
 public:
  static constexpr size_t kMaxBufferedFrames = 1000;

  // Neither is owned; either may be null.
  ControlFrameManager(ControlFrameWriter* writer, ConnectionStats* stats);
  ControlFrameManager(const ControlFrameManager&) = delete;
  ControlFrameManager& operator=(const ControlFrameManager&) = delete;

  // False when the frame is refused (buffer full of unwritten frames).
  bool WriteOrBufferControlFrame(const ControlFrame& frame);
  void OnCanWrite();
  bool HasPendingWork() const;
  // The next frame to ride on a packet, marked sent; an empty frame (kind 0,
  // id 0, stream 0) when there is none.
  ControlFrame NextFrameForPiggybacking();
  bool OnControlFrameAcked(const ControlFrame& frame);
  void OnControlFrameLost(const ControlFrame& frame);

  // Serial order of ids: a after b when (a - b) mod 2^16 is in 1..32766.
  static bool IdAfter(uint16_t a, uint16_t b) {
    const auto d = static_cast<uint16_t>(a - b);
    return d >= 1 && d <= 32766;
  }

  size_t size() const { return frames_.size(); }
  uint16_t next_id() const { return next_id_; }
  uint16_t least_unacked() const { return least_unacked_; }
  uint16_t least_unsent() const { return least_unsent_; }
  size_t pending_retransmissions() const { return pending_.size(); }
  bool overflowed() const { return overflowed_; }
  // The buffered frame of `id`, or null.
  const ControlFrame* Find(uint16_t id) const;

 private:
  struct Entry {
    bool outstanding;
    ControlFrame frame;
  };
  struct SerialLess {
    bool operator()(uint16_t a, uint16_t b) const { return IdAfter(b, a); }
  };

  // The entry of `id` when it lies in the buffered range, else null.
  Entry* EntryOf(uint16_t id);
  const Entry* EntryOf(uint16_t id) const;
  bool HasUnsentFrame() const;
  void WriteBufferedFrames();
  void WritePendingRetransmissions();
  ControlFrame NextPendingRetransmission();
  void OnControlFrameSent(const ControlFrame& frame);
  bool OnControlFrameIdAcked(uint16_t id);

  ControlFrameWriter* writer_;
  ConnectionStats* stats_;
  std::deque<Entry> frames_;
  uint16_t next_id_ = 0;
  uint16_t least_unacked_ = 0;
  uint16_t least_unsent_ = 0;
  std::set<uint16_t, SerialLess> pending_;
  std::unordered_map<uint16_t, uint16_t> latest_by_stream_;
  bool overflowed_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONTROL_FRAME_MANAGER_H_
