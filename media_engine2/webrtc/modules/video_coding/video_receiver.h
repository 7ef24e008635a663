#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_RECEIVER_H_

// The video receive stream's decoding facade: decodes the frames the frame
// buffer hands out through the decoder of their payload type, and as a
// periodic task reports receive rates and sends NACK lists and key-frame
// requests of the legacy receiver.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/modules/video_coding/decoder_database.h"
#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/modules/video_coding/generic_decoder.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_coding_defines.h"
#include "media_engine2/webrtc/modules/video_coding/qp_parser.h"
#include "media_engine2/webrtc/modules/video_coding/receiver.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class VCMTiming;

enum VCMVideoProtection {
  kProtectionNone = 0,
  kProtectionNack = 1,
  kProtectionFEC = 2,
  kProtectionNackFEC = 3,
};

// Result codes of the video coding facades.
enum VideoCodingResult : int32_t {
  VCM_OK = 0,
  VCM_MISSING_CALLBACK = 1,
  VCM_GENERAL_ERROR = -1,
  VCM_PARAMETER_ERROR = -4,
  VCM_CODEC_ERROR = -6,
  VCM_UNINITIALIZED = -7,
  VCM_NO_CODEC_REGISTERED = -8,
};

// Configured by the receive stream.
// Thread: its decoding thread runs Decode and the decoder-thread notices, the
// module process thread Process.
// `process_mutex_` guards the callbacks and the NACK limit, `attach_mutex_`
// the process thread and whether the module is registered with it.
class VideoReceiver : public ProcessModule {
 public:
  VideoReceiver(Clock* clock, VCMTiming* timing);
  ~VideoReceiver() override;
  VideoReceiver(const VideoReceiver&) = delete;
  VideoReceiver& operator=(const VideoReceiver&) = delete;

  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback);
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frame_type_callback);
  int32_t RegisterReceiveStatisticsCallback(ReceiveStatisticsCallback* callback);
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback);
  // Gets the received image with its QP before decoding (may be null).
  void RegisterPreDecodeImageCallback(VideoEncoder::Callback* observer);
  int32_t SetVideoProtection(VCMVideoProtection protection, bool enable);
  int32_t SetDecodeErrorMode(VCMDecodeErrorMode mode);
  int32_t SetReceiveChannelParameters(int64_t rtt_ms);

  // Null deregisters the payload type: -1 when nothing was registered.
  int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type);
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                               bool require_key_frame);
  void TriggerDecoderShutdown();
  // The decoding thread's start and stop: the module is driven by the process
  // thread it was last attached to only while the decoding thread runs.
  void DecoderThreadStarting();
  void DecoderThreadStopped();
  int32_t Decode(const VCMEncodedFrame& frame);

  int32_t SetMinimumPlayoutDelay(int min_playout_delay_ms);
  int32_t SetRenderDelay(int render_delay_ms);
  int32_t Delay() const;

  int64_t TimeUntilNextProcess() override;
  void Process() override;
  // Null clears the attached flag and keeps the thread for the next start.
  void ProcessThreadAttached(ProcessThread* process_thread) override;
  bool IsAttachedToProcessThread() const;

  const VCMReceiver& receiver() const { return receiver_; }
  VCMReceiver& receiver_for_testing() { return receiver_; }

 private:
  int32_t RequestKeyFrame();

  Clock* const clock_;
  rtc::Mutex process_mutex_;
  VCMTiming* const timing_;
  VCMReceiver receiver_;
  VCMDecodedFrameCallback decoded_frame_callback_;
  VCMFrameTypeCallback* frame_type_callback_ = nullptr;          // GUARDED_BY(process_mutex_)
  ReceiveStatisticsCallback* receive_stats_callback_ = nullptr;  // GUARDED_BY(process_mutex_)
  VCMPacketRequestCallback* nack_callback_ = nullptr;            // GUARDED_BY(process_mutex_)
  size_t max_nack_list_size_ = 0;                                // GUARDED_BY(process_mutex_)
  VCMDecoderDataBase codec_database_;                            // decoding thread
  VideoEncoder::Callback* pre_decode_image_callback_ = nullptr;
  QpParser qp_parser_;
  VCMProcessTimer receive_stats_timer_;
  VCMProcessTimer retransmission_timer_;
  VCMProcessTimer key_request_timer_;
  mutable rtc::Mutex attach_mutex_;
  ProcessThread* process_thread_ = nullptr;     // GUARDED_BY(attach_mutex_)
  bool is_attached_to_process_thread_ = false;  // GUARDED_BY(attach_mutex_)
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_RECEIVER_H_
