#ifndef MEDIA_ENGINE2_WEBRTC_API_AUDIO_DECODER_H_
#define MEDIA_ENGINE2_WEBRTC_API_AUDIO_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

// One decodable frame of a received payload.
class AudioPayloadFrame {
 public:
  struct DecodeResult {
    size_t num_decoded_samples;  // over all channels
    int speech_type;
  };

  virtual ~AudioPayloadFrame() = default;
  // Samples per channel the frame decodes to; 0 when unknown.
  virtual size_t Duration() const = 0;
  // The frame's bytes where it keeps them whole, else null.
  virtual const rtc::Buffer* PayloadBytes() const { return nullptr; }
  virtual bool IsDtx() const { return false; }
  // Decodes into `decoded`; nothing on failure.
  virtual absl::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const = 0;
};

// One piece of a received payload. Redundant copies have a higher `order`
// than primary data (0), so they serve only where primary data is missing.
struct AudioPayloadPart {
  AudioPayloadPart(uint32_t timestamp, int order, std::unique_ptr<AudioPayloadFrame> frame);
  AudioPayloadPart(AudioPayloadPart&&) noexcept;
  AudioPayloadPart& operator=(AudioPayloadPart&&) noexcept;
  ~AudioPayloadPart();

  uint32_t timestamp;  // in samples per channel
  int order;
  std::unique_ptr<AudioPayloadFrame> frame;
};

// Splits received payloads into frames and decodes them. Used by one thread
// at a time (the receiving thread that owns it).
class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  virtual ~AudioDecoder() = default;

  // By default one part holding the whole payload.
  virtual std::vector<AudioPayloadPart> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp);
  virtual bool HasConcealment() const;
  // Concealment of `num_frames` frames; produces nothing by default.
  virtual size_t DecodeConcealment(size_t num_frames, int16_t* decoded);
  virtual void ResetDecoder() = 0;
  // Notice of a received packet; no decoder here uses it.
  virtual int IncomingPacket(const uint8_t* payload, size_t payload_len, uint16_t rtp_sequence,
                             uint32_t rtp_timestamp, uint32_t arrival_timestamp);
  // Code of the last decode error; 0 when the codec keeps none.
  virtual int LastErrorCode();
  // Samples per channel of a payload; negative when unknown.
  virtual int PayloadDuration(const uint8_t* encoded, size_t encoded_len) const = 0;
  // -2: not available.
  virtual int RedundantPayloadDuration(const uint8_t* encoded, size_t encoded_len) const;
  virtual bool PayloadHasFec(const uint8_t* encoded, size_t encoded_len) const;
  virtual int SampleRateHz() const = 0;
  virtual size_t ChannelCount() const = 0;

  // Decodes into at most `max_decoded_bytes`; -1 without decoding when the
  // payload's known duration would not fit. Answers the samples written over
  // all channels, negative on a codec error.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                      size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);

  // A codec's own type code: 2 is comfort noise, anything else speech.
  static SpeechType ConvertSpeechType(int16_t type);

 protected:
  // `max_decoded_samples` (over all channels) is the room `decoded` has; a
  // codec never writes past it and answers -1 for a frame that would not fit.
  virtual int DecodeBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                         size_t max_decoded_samples, int16_t* decoded, SpeechType* speech_type) = 0;
  virtual int DecodeRedundantBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                  size_t max_decoded_samples, int16_t* decoded,
                                  SpeechType* speech_type);
};

// The default frame: the whole payload, decoded by its decoder.
class WholePayloadFrame : public AudioPayloadFrame {
 public:
  WholePayloadFrame(AudioDecoder* decoder, rtc::Buffer&& payload);

  size_t Duration() const override;
  const rtc::Buffer* PayloadBytes() const override { return &payload_; }
  absl::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const override;

 private:
  AudioDecoder* const decoder_;
  const rtc::Buffer payload_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_AUDIO_DECODER_H_
