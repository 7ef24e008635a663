#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_

// The jitter buffer's table of RTP payload types (0..127): each entry holds
// the codec format and its decoder (made on first use by the decoder
// factory, or supplied by the caller), and says whether the payload type is
// comfort noise, DTMF or RED, which the jitter buffer handles itself. The
// database also remembers the active speech and comfort-noise payload types
// and owns the one comfort-noise decoder. Used under the jitter buffer's lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class DecoderDatabase {
 public:
  enum DatabaseReturnCodes {
    kOK = 0,
    kInvalidRtpPayloadType = -1,
    kCodecNotSupported = -2,
    kDecoderExists = -4,
    kDecoderNotFound = -5,
    kInvalidPointer = -6
  };

  // Codec type 27: decoders supplied from outside only.
  static constexpr int kDecoderArbitrary = 27;

  class DecoderInfo {
   public:
    DecoderInfo(const AudioCodecFormat& audio_format,
                absl::optional<AudioCodecPairId> codec_pair_id, AudioDecoderFactory* factory,
                const std::string& codec_name);
    DecoderInfo(const AudioCodecFormat& audio_format, AudioDecoder* ext_dec,
                const std::string& codec_name);
    DecoderInfo(DecoderInfo&&) noexcept;
    ~DecoderInfo();

    // None for comfort noise, DTMF and RED; otherwise the external decoder
    // or the owned one (made on first use; none when the factory cannot).
    AudioDecoder* GetDecoder() const;
    // Frees the owned decoder; it is made again on next use.
    void DropDecoder() const { decoder_.reset(); }
    // The clock rate for DTMF, else the decoder's rate, else the comfort
    // noise rate (0 when there is neither).
    int SampleRateHz() const;
    const AudioCodecFormat& GetFormat() const { return audio_format_; }
    bool IsComfortNoise() const { return subtype_ == Subtype::kComfortNoise; }
    bool IsDtmf() const { return subtype_ == Subtype::kDtmf; }
    bool IsRed() const { return subtype_ == Subtype::kRed; }
    bool CanGetDecoder() const;
    const std::string& get_name() const { return name_; }

   private:
    enum class Subtype : int8_t { kNormal = 0, kComfortNoise = 1, kDtmf = 2, kRed = 3 };
    static Subtype SubtypeFromFormat(const AudioCodecFormat& format);

    std::string name_;
    AudioCodecFormat audio_format_;
    absl::optional<AudioCodecPairId> codec_pair_id_;
    AudioDecoderFactory* factory_;
    mutable std::unique_ptr<AudioDecoder> decoder_;
    AudioDecoder* external_decoder_;
    absl::optional<int> cng_sample_rate_hz_;
    Subtype subtype_;
  };

  DecoderDatabase(const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory,
                  absl::optional<AudioCodecPairId> codec_pair_id);
  DecoderDatabase(const DecoderDatabase&) = delete;
  DecoderDatabase& operator=(const DecoderDatabase&) = delete;
  virtual ~DecoderDatabase();

  virtual bool Empty() const;
  virtual int Size() const;
  // Clears the table and both active types (the comfort-noise decoder
  // object is kept).
  virtual void Reset();
  // Makes the table equal `codecs`; returns the payload types removed or
  // changed.
  virtual std::vector<int> SetCodecs(const std::map<int, AudioCodecFormat>& codecs);
  // By codec type (the codec database's NetEq decoder kind).
  virtual int RegisterPayload(uint8_t rtp_payload_type, int codec_type, const std::string& name);
  virtual int RegisterPayload(int rtp_payload_type, const AudioCodecFormat& audio_format);
  // `decoder` stays the caller's and must outlive its entry.
  virtual int InsertExternal(uint8_t rtp_payload_type, int codec_type,
                             const std::string& codec_name, AudioDecoder* decoder);
  virtual int Remove(uint8_t rtp_payload_type);
  virtual void RemoveAll();
  virtual const DecoderInfo* GetDecoderInfo(uint8_t rtp_payload_type) const;
  // kDecoderNotFound for an unknown type; a comfort-noise type is refused
  // with kCodecNotSupported (it is never the speech decoder).
  virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
  virtual AudioDecoder* GetActiveDecoder() const;
  virtual int SetActiveCngDecoder(uint8_t rtp_payload_type);
  virtual ComfortNoiseDecoder* GetActiveCngDecoder() const;

  AudioDecoder* GetDecoder(uint8_t rtp_payload_type) const;
  bool IsComfortNoise(uint8_t rtp_payload_type) const;
  bool IsDtmf(uint8_t rtp_payload_type) const;
  bool IsRed(uint8_t rtp_payload_type) const;
  // kDecoderNotFound (logged) when a packet's payload type is unknown.
  int CheckPayloadTypes(const PacketList& packet_list) const;

 private:
  std::map<uint8_t, DecoderInfo> decoders_;
  int active_decoder_type_ = -1;
  int active_cng_decoder_type_ = -1;
  mutable std::unique_ptr<ComfortNoiseDecoder> active_cng_decoder_;
  rtc::scoped_refptr<AudioDecoderFactory> decoder_factory_;
  const absl::optional<AudioCodecPairId> codec_pair_id_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_
