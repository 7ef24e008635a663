#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_NACK_MODULE_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_NACK_MODULE_H_

// Decides which missing RTP sequence numbers of one received video stream to
// NACK and when. The receiver reports every arriving media sequence number;
// gaps become list entries that are NACKed at once, then again once per RTT
// (up to 10 times) from the periodic run; a packet given up after its tenth
// NACK asks for a key frame, since the frame it belongs to can no longer
// complete, unless it arrives within one resend delay (the time from a first
// NACK to its resend, as measured on this stream) after that. Entries older
// than 10000 sequence numbers are forgotten; a list that would grow past
// 1000 entries first drops what precedes the newest usable key frame, and
// when that is not enough it is cleared and a key frame is requested.
//
// The periodic run keeps a 20 ms grid, but only while something is missing:
// with an empty list the module asks not to be run, and the first gap has its
// process thread ask again, so a stream without loss costs the thread no
// wake-ups.
//
// Thread: OnSequenceNumber and ForgetBefore on the network thread, the run
// and SetRtt on the process thread. One lock guards the state; NACK batches
// and key-frame requests always leave after it is released, so a sender that
// calls back into the module cannot deadlock.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/numerics/sequence_number_util.h"

namespace webrtc {

class Clock;

// Sends an RTCP NACK for the given sequence numbers.
class NackSender {
 public:
  virtual ~NackSender() = default;
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers) = 0;
};

// Asks the remote sender for a key frame.
class KeyFrameRequestSender {
 public:
  virtual ~KeyFrameRequestSender() = default;
  virtual void RequestKeyFrame() = 0;
};

class NackModule : public ProcessModule {
 public:
  static constexpr int kMaxPacketAge = 10000;
  static constexpr size_t kMaxNackPackets = 1000;
  static constexpr int kMaxNackRetries = 10;
  static constexpr int64_t kProcessIntervalMs = 20;
  static constexpr int64_t kDefaultRttMs = 100;
  // The longest a given-up packet is waited for before its key frame is
  // asked for.
  static constexpr int64_t kMaxGiveUpWaitMs = 1500;

  // Neither sender is owned; both outlive the module.
  NackModule(Clock* clock, NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender);
  ~NackModule() override;
  NackModule(const NackModule&) = delete;
  NackModule& operator=(const NackModule&) = delete;

  // How many NACKs were sent for this packet before it arrived (0 for a
  // packet never NACKed or never missing).
  int OnSequenceNumber(uint16_t seq_num, bool is_keyframe);
  // Forgets missing packets and key frames older than `seq_num`.
  void ForgetBefore(uint16_t seq_num);
  // Forgets everything: the next sequence number starts the stream anew, so
  // the gap before it is not NACKed (what went missing on a path that is
  // gone will not come back).
  void Reset();
  void SetRtt(int64_t rtt_ms);

  // ProcessModule.
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

  // What TimeUntilNextProcess answers while nothing is missing.
  static constexpr int64_t kIdleWaitMs = 60000;

  size_t ListSizeForTest() const;

 private:
  struct NackInfo {
    uint16_t seq_num = 0;
    uint16_t send_at_seq_num = 0;
    int64_t sent_at_time = -1;
    int64_t first_sent_at_time = -1;
    int retries = 0;
  };
  enum class BatchMode { kSeqNumOnly, kTimeOnly, kSeqNumAndTime };
  // What one locked step produced, sent after the lock is released.
  struct Outgoing {
    std::vector<uint16_t> nack_batch;
    bool request_keyframe = false;
  };

  // All under lock_.
  void AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end, Outgoing* out);
  bool RemovePacketsUntilKeyFrame();
  // Adds the entries due to `out`'s batch; giving one up asks for a key
  // frame.
  void GetNackBatch(BatchMode mode, Outgoing* out);
  void Send(const Outgoing& out);

  Clock* const clock_;
  NackSender* const nack_sender_;
  KeyFrameRequestSender* const keyframe_request_sender_;

  mutable rtc::Mutex lock_;
  // Guarded by lock_.
  std::map<uint16_t, NackInfo, AscendingSeqNumComp<uint16_t>> nack_list_;
  std::set<uint16_t, AscendingSeqNumComp<uint16_t>> keyframe_list_;
  bool initialized_ = false;
  uint16_t newest_seq_num_ = 0;
  int64_t rtt_ms_ = kDefaultRttMs;
  // Packets given up, with the time from which their frame counts as lost:
  // a resend already on its way may still come, and a key frame asked for a
  // frame that then completes costs the link a key frame's bytes.
  std::map<uint16_t, int64_t, AscendingSeqNumComp<uint16_t>> given_up_;
  // From a packet's first NACK to its resend's arrival, smoothed.
  int64_t resend_delay_ms_ = kDefaultRttMs;
  // Process thread only.
  int64_t next_process_time_ms_ = -1;
  // Told of the first gap after an empty list.
  std::atomic<ProcessThread*> process_thread_{nullptr};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_NACK_MODULE_H_
