#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_H_

// Our audio coding: NetEq (this folder: this header, neteq_impl.h and its
// parts: packet buffer, decision logic, expand, merge, accelerate, DTMF), the
// audio coding module with its receiver and codec factories
// (audio_coding/acm2/: audio_coding_module.h, acm_receiver.h) and the Opus and
// AAC codecs (audio_coding/codecs/opus/ and codecs/aac/: AAC-LC and HE-AAC
// encoding, ADTS and raw decoding over FDK-AAC).
//
// NetEq, the receive-side jitter buffer and decoder of one remote audio
// stream: the coding module's receiver inserts every RTP audio payload and
// pulls exactly 10 ms of decoded, time-stretched or concealed audio on the
// playout thread. This header holds the interface, its configuration and the
// records shared by the jitter buffer's parts; NetEqImpl implements it. Every
// operation takes the implementation's lock for its whole duration.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq_statistics.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class AudioDecoder;

// The decision for one 10 ms output block.
enum class Operations {
  kNormal = 0,
  kMerge = 1,
  kExpand = 2,
  kAccelerate = 3,
  kFastAccelerate = 4,
  kPreemptiveExpand = 5,
  kRfc3389Cng = 6,
  kRfc3389CngNoPacket = 7,
  kCodecInternalCng = 8,
  kDtmf = 9,
  kUndefined = -1  // restart on the next packet
};

// The result of the previous operation.
enum class Modes {
  kModeNormal = 0,
  kModeExpand = 1,
  kModeMerge = 2,
  kModeAccelerateSuccess = 3,
  kModeAccelerateLowEnergy = 4,
  kModeAccelerateFail = 5,
  kModePreemptiveExpandSuccess = 6,
  kModePreemptiveExpandLowEnergy = 7,
  kModePreemptiveExpandFail = 8,
  kModeRfc3389Cng = 9,
  kModeCodecInternalCng = 10,
  kModeDtmf = 11,
  kModeError = 12
};

class NetEq {
 public:
  struct Config {
    // "sample_rate_hz=16000, enable_post_decode_vad=false, ..." (the two
    // last flags print " true" with a blank, as logged at construction).
    std::string ToString() const;

    int sample_rate_hz = 16000;  // 8000, 16000, 32000 or 48000
    bool enable_post_decode_vad = false;
    size_t max_packets_in_buffer = 50;
    int max_delay_ms = 2000;
    bool enable_fast_accelerate = false;
    bool arrival_table_mode = false;
    bool enable_muted_state = false;
    absl::optional<AudioCodecPairId> codec_pair_id;
    bool disallow_time_stretching = false;
  };

  // Internal error codes of the implementation's steps; the public
  // operations turn any of them into -1.
  enum ErrorCodes {
    kNoError = 0,
    kErrOther = 1,
    kErrUnknownPayloadType = 2,
    kErrDecoderNotFound = 3,
    kErrInvalidPointer = 4,
    kErrAccelerate = 5,
    kErrPreemptiveExpand = 6,
    kErrComfortNoise = 7,
    kErrDecoderReturned = 8,
    kErrOtherDecoder = 9,
    kErrInvalidOperation = 10,
    kErrDtmfParsing = 11,
    kErrDtmfInsert = 12,
    kErrSampleUnderrun = 13,
    kErrDecodedTooMuch = 14,
    kErrRedundancySplit = 15,
    kErrPacketBufferCorruption = 16
  };

  // A jitter buffer with the standard components; decoders come from
  // `decoder_factory`.
  static std::unique_ptr<NetEq> Create(
      const Config& config, const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory);

  NetEq() = default;
  NetEq(const NetEq&) = delete;
  NetEq& operator=(const NetEq&) = delete;
  virtual ~NetEq() = default;

  // 0 or -1.
  virtual int InsertPacket(const ReceivedPacketHeader& rtp_header, const uint8_t* payload,
                           size_t payload_length, uint32_t receive_timestamp) = 0;
  virtual void InsertEmptyPacket(const ReceivedPacketHeader& rtp_header) = 0;
  // Exactly 10 ms; 0 or -1.
  virtual int GetAudio(AudioFrame* audio_frame, bool* muted) = 0;
  virtual void SetCodecs(const std::map<int, AudioCodecFormat>& codecs) = 0;
  virtual int RegisterPayloadType(int codec_type, const std::string& codec_name,
                                  uint8_t rtp_payload_type) = 0;
  // `decoder` stays the caller's.
  virtual int RegisterExternalDecoder(AudioDecoder* decoder, int codec_type,
                                      const std::string& codec_name, uint8_t rtp_payload_type) = 0;
  virtual bool RegisterPayloadType(int rtp_payload_type, const AudioCodecFormat& audio_format) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;
  virtual void RemoveAllPayloadTypes() = 0;
  // 0..10000 ms; other values return false.
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual int TargetDelayMs() const = 0;
  virtual int CurrentDelayMs() const = 0;
  virtual int FilteredCurrentDelayMs() const = 0;
  virtual int NetworkStatistics(NetEqNetworkStatistics* stats) = 0;
  virtual NetEqLifetimeStatistics GetLifetimeStatistics() const = 0;
  // Starts a new fraction-lost interval; nothing for a null record.
  virtual void GetRtcpStatistics(RtcpStatistics* stats) = 0;
  virtual void GetRtcpStatisticsNoReset(RtcpStatistics* stats) = 0;
  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;
  // None before the first packet and during comfort noise.
  virtual absl::optional<uint32_t> GetPlayoutTimestamp() const = 0;
  virtual int last_output_sample_rate_hz() const = 0;
  virtual absl::optional<CodecInst> GetDecoder(int payload_type) const = 0;
  virtual absl::optional<AudioCodecFormat> GetDecoderFormat(int payload_type) const = 0;
  virtual void FlushBuffers() = 0;
  virtual void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const = 0;
  virtual void EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  // Empty while NACK is off.
  virtual std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const = 0;
  virtual std::vector<uint32_t> LastDecodedTimestamps() const = 0;
  virtual int SyncBufferSizeMs() const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_H_
