#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_ACM2_ACM_CODEC_DATABASE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_ACM2_ACM_CODEC_DATABASE_H_

// The audio codecs of the media engine's base: comfort noise
// (audio_coding/codecs/cng/), G.711 and L16 (codecs/g711/), RED (codecs/red/)
// and the codec table (this header). NetEq, Opus, AAC and the coding module are
// ours, in media_engine2/qovix/modules/audio_coding/.
//
// The fixed table of audio codecs the coding module chooses by description:
// it validates send-codec descriptions, finds the row of a receive codec and
// maps rows to NetEq decoder kinds and decoder kinds to formats. Static data
// only; any thread.

#include <cstddef>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"

namespace webrtc {

// A codec description: payload type, name, sampling frequency, packet size
// in samples per channel, channels and bitrate.
struct CodecInst {
  int pltype;
  char plname[32];
  int plfreq;
  int pacsize;
  size_t channels;
  int rate;
};

class ACMCodecDB {
 public:
  static constexpr int kNumCodecs = 21;
  static constexpr int kMaxNumPacketSize = 6;

  // Validation errors.
  static constexpr int kUnknownCodec = -10;
  static constexpr int kInvalidPayloadType = -30;
  static constexpr int kInvalidPacketSize = -40;
  static constexpr int kInvalidRate = -50;

  struct CodecSettings {
    int num_packet_sizes;
    int packet_sizes_samples[kMaxNumPacketSize];
    size_t channel_support;
    int neteq_decoder;
  };

  // The rows, in index order.
  static const CodecInst* Database();
  static const CodecSettings* Settings();

  // The first row with that name (any case), frequency (-1: any) and
  // channels; "opus" rows take 1 or 2 channels. -1 when none.
  static int CodecId(const char* payload_name, int frequency, size_t channels);
  static absl::optional<int> CodecIdByParams(const char* payload_name, int frequency,
                                             size_t channels);
  // The row index of a valid description, or one of the errors above.
  static int CodecNumber(const CodecInst& codec_inst);
  static absl::optional<int> CodecIdByInst(const CodecInst& codec_inst);
  static bool IsPayloadTypeValid(int payload_type);
  static absl::optional<bool> IsSupportedNumChannels(int codec_id, size_t num_channels);
  // The row's NetEq decoder kind; stereo Opus is 29.
  static absl::optional<int> NetEqDecoderFromCodecId(int codec_id, size_t num_channels);
  // The format a NetEq decoder kind stands for; none for 27 (external) and
  // numbers without a format.
  static absl::optional<AudioCodecFormat> NetEqDecoderToAudioCodecFormat(int neteq_decoder);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_ACM2_ACM_CODEC_DATABASE_H_
