#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DTMF_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DTMF_BUFFER_H_

// RFC 4733 telephone events waiting to be played, ordered by time. An event
// without its end bit is played up to 70 ms past its stated duration unless
// the next event starts earlier. At most kMaxEvents are kept (the oldest
// goes first), so a peer cannot grow the list without bound. Used under the
// jitter buffer's lock.

#include <cstddef>
#include <cstdint>
#include <list>

namespace webrtc {

struct DtmfEvent {
  DtmfEvent() = default;
  DtmfEvent(uint32_t ts, int ev, int vol, int dur, bool end)
      : timestamp(ts), event_no(ev), volume(vol), duration(dur), end_bit(end) {}

  uint32_t timestamp = 0;
  int event_no = 0;  // 0..15
  int volume = 0;    // attenuation in dB, 0..63
  int duration = 0;  // timestamp units
  bool end_bit = false;
};

class DtmfBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kInvalidPointer,
    kPayloadTooShort,
    kInvalidEventParameters,
    kInvalidSampleRate
  };
  static constexpr size_t kMaxEvents = 64;

  // Rates other than 8, 16, 32 and 48 kHz leave both sample counts 0.
  explicit DtmfBuffer(int fs_hz);
  DtmfBuffer(const DtmfBuffer&) = delete;
  DtmfBuffer& operator=(const DtmfBuffer&) = delete;
  virtual ~DtmfBuffer();

  virtual void Flush();
  // Parses the 4-byte event; kPayloadTooShort for a shorter payload.
  static int ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload, size_t payload_length_bytes,
                        DtmfEvent* event);
  virtual int InsertEvent(const DtmfEvent& event);
  // The event due at `current_timestamp`, if any (copied to `event` when it
  // is given); finished events are removed.
  virtual bool GetEvent(uint32_t current_timestamp, DtmfEvent* event);
  virtual size_t Length() const;
  virtual bool Empty() const;
  virtual int SetSampleRate(int fs_hz);

 private:
  // Merges `event` into an event of the same number and start; false when
  // there is none.
  bool MergeEvents(const DtmfEvent& event);
  static bool CompareEvents(const DtmfEvent& a, const DtmfEvent& b);

  size_t max_extrapolation_samples_ = 0;
  size_t frame_len_samples_ = 0;
  std::list<DtmfEvent> buffer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DTMF_BUFFER_H_
