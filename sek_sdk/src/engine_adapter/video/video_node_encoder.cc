#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"
#include "sek_sdk/src/engine_adapter/base/audio_scenario_strategy.h"
#include "sek_sdk/src/facilities/event_bus/connection_switch_event.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kTag = "[VNE]";
constexpr int kMaxPacketSize = 1200;
constexpr int kRtxPayloadType = 98;
constexpr int kRsfecPayloadTypeGeneric = 44;
constexpr int kRsfecPayloadTypeH264 = 45;
constexpr int kLowEndMhz = 2999;
constexpr int kLowEndKeyFrameFactor = 6000;
constexpr int kMinorFrameRate = 5;
constexpr int kMinorKeyFrameInterval = 10;
constexpr int kMaxQp = 51;

#define QOVIX_HW_ENCODER_FIELDS(X)               \
  X(av_enc_common_buffer_in_level)               \
  X(av_enc_common_buffer_out_level)              \
  X(av_enc_common_buffer_size)                   \
  X(av_enc_common_format_constraint)             \
  X(av_enc_common_low_latency)                   \
  X(av_enc_common_max_bit_rate)                  \
  X(av_enc_common_mean_bit_rate)                 \
  X(av_enc_common_mean_bit_rate_interval)        \
  X(av_enc_common_min_bit_rate)                  \
  X(av_enc_common_quality)                       \
  X(av_enc_common_quality_vs_speed)              \
  X(av_enc_common_rate_control_mode)             \
  X(av_enc_common_real_time)                     \
  X(av_enc_common_stream_end_handling)           \
  X(av_enc_mux_output_stream_type)               \
  X(av_enc_input_video_system)                   \
  X(av_enc_video_cbr_motion_tradeoff)            \
  X(av_enc_video_coded_video_access_unit_size)   \
  X(av_enc_video_default_upper_field_dominant)   \
  X(av_enc_video_display_dimension)              \
  X(av_enc_video_encode_dimension)               \
  X(av_enc_video_encode_offset_origin)           \
  X(av_enc_video_field_swap)                     \
  X(av_enc_video_force_source_scan_type)         \
  X(av_enc_video_header_drop_frame)              \
  X(av_enc_video_header_frames)                  \
  X(av_enc_video_header_hours)                   \
  X(av_enc_video_header_minutes)                 \
  X(av_enc_video_header_seconds)                 \
  X(av_enc_video_input_chroma_resolution)        \
  X(av_enc_video_input_chroma_subsampling)       \
  X(av_enc_video_input_color_lighting)           \
  X(av_enc_video_input_color_nominal_range)      \
  X(av_enc_video_input_color_primaries)          \
  X(av_enc_video_input_color_transfer_function)  \
  X(av_enc_video_input_color_transfer_matrix)    \
  X(av_enc_video_inverse_telecine_enable)        \
  X(av_enc_video_inverse_telecine_threshold)     \
  X(av_enc_video_max_keyframe_distance)          \
  X(av_enc_video_no_of_fields_to_encode)         \
  X(av_enc_video_no_of_fields_to_skip)           \
  X(av_enc_video_output_chroma_resolution)       \
  X(av_enc_video_output_chroma_subsampling)      \
  X(av_enc_video_output_color_lighting)          \
  X(av_enc_video_output_color_nominal_range)     \
  X(av_enc_video_output_color_primaries)         \
  X(av_enc_video_output_color_transfer_function) \
  X(av_enc_video_output_color_transfer_matrix)   \
  X(av_enc_video_output_frame_rate)              \
  X(av_enc_video_output_frame_rate_conversion)   \
  X(av_enc_video_output_scan_type)               \
  X(av_enc_video_pixel_aspect_ratio)             \
  X(av_enc_video_source_film_content)            \
  X(av_enc_video_source_is_bw)                   \
  X(av_enc_mpv_add_seq_end_code)                 \
  X(av_enc_mpv_default_b_picture_count)          \
  X(av_enc_mpv_frame_field_mode)                 \
  X(av_enc_mpv_generate_header_pic_disp_ext)     \
  X(av_enc_mpv_generate_header_pic_ext)          \
  X(av_enc_mpv_generate_header_seq_disp_ext)     \
  X(av_enc_mpv_generate_header_seq_ext)          \
  X(av_enc_mpv_generate_header_seq_scale_ext)    \
  X(av_enc_mpvgop_open)                          \
  X(av_enc_mpvgops_in_seq)                       \
  X(av_enc_mpvgop_size)                          \
  X(av_enc_mpv_intra_dc_precision)               \
  X(av_enc_mpv_intra_vlc_table)                  \
  X(av_enc_mpv_level)                            \
  X(av_enc_mpv_profile)                          \
  X(av_enc_mpvq_scale_type)                      \
  X(av_enc_mpv_quant_matrix_chroma_intra)        \
  X(av_enc_mpv_quant_matrix_chroma_non_intra)    \
  X(av_enc_mpv_quant_matrix_intra)               \
  X(av_enc_mpv_quant_matrix_non_intra)           \
  X(av_enc_mpv_scan_pattern)                     \
  X(av_enc_mpv_scene_detection)                  \
  X(av_enc_mpv_use_concealment_motion_vectors)

template <typename T>
absl::optional<T> toAbsl(const std::optional<T>& value) {
  return value.has_value() ? absl::optional<T>(*value) : absl::optional<T>();
}

commons::Mutex g_tuning_mutex;
VideoEncoderNode::CpuFrequencyQuery g_cpu_query GUARDED_BY(g_tuning_mutex);
std::shared_ptr<VideoEncoderNode::IRemoteConfig> g_remote_config GUARDED_BY(g_tuning_mutex);

int cpuMaxFrequencyMhz() {
  VideoEncoderNode::CpuFrequencyQuery query;
  {
    commons::MutexLock lock(&g_tuning_mutex);
    query = g_cpu_query;
  }
  return query ? query() : webrtc::g_cpu_info_query(webrtc::kMaxFrequencyMhz);
}

std::shared_ptr<VideoEncoderNode::IRemoteConfig> remoteConfig() {
  commons::MutexLock lock(&g_tuning_mutex);
  return g_remote_config;
}

// Overlays layers 6, 5 and 4 (in that order) onto an empty record.
VideoOptions overlayLowLayers(const VideoOptionsLayers& layers) {
  VideoOptions merged;
  for (int layer = 6; layer >= 4; --layer) mergeVideoOptions(&merged, layers.layer(layer));
  return merged;
}

int engineDegradation(int preference) {
  if (preference == 1) return 1;
  if (preference == 0) return 2;
  return 3;
}

int evenDown(int value) { return value - (value % 2); }

}  // namespace

// ---- EncoderStreamFactory ----

std::vector<webrtc::VideoStream> EncoderStreamFactory::CreateEncoderStreams(
    int width, int height, const webrtc::VideoEncoderConfig& config) {
  const int32_t own_width = this->width.load();
  const int32_t own_height = this->height.load();
  std::vector<webrtc::VideoStream> streams;
  if (width == 0 || height == 0 || own_width == 0 || own_height == 0) return streams;
  const bool rotated = std::fabs(static_cast<double>(width) / height -
                                 static_cast<double>(own_height) / own_width) < 0.001;
  webrtc::VideoStream stream;
  if (rotated) {
    stream.width = std::min(width, own_height);
    stream.height = std::min(height, own_width);
  } else {
    stream.width = std::min(width, own_width);
    stream.height = std::min(height, own_height);
  }
  stream.max_framerate = maxFrameRate.load();
  stream.min_bitrate_bps = config.min_transmit_bitrate_bps;
  stream.target_bitrate_bps = config.max_bitrate_bps;
  stream.max_bitrate_bps = config.max_bitrate_bps;
  stream.max_qp = kMaxQp;
  stream.bitrate_priority = 1.0;
  stream.active = true;
  streams.push_back(stream);
  return streams;
}

// ---- the connection-switch subscription ----

// Shared between the node and the process event bus, which holds it weakly.
// The node is cleared under the lock on destruction, so a delivery either
// finishes before the node goes or finds no node; nothing waits on the
// delivery worker.
class VideoEncoderNode::EventObserver : public commons::EventHandler<ConnectionSwitchEvent> {
 public:
  explicit EventObserver(VideoEncoderNode* node) : node_(node) {}
  void onEvent(const ConnectionSwitchEvent& event) override {
    commons::MutexLock lock(&mutex_);
    if (node_ != nullptr) node_->onConnectionSwitch(event.flag, event.connectionId);
  }
  void clear() {
    commons::MutexLock lock(&mutex_);
    node_ = nullptr;
  }

 private:
  commons::Mutex mutex_;
  VideoEncoderNode* node_ GUARDED_BY(mutex_);
};

// ---- VideoEncoderNode ----

VideoEncoderNode::VideoEncoderNode(std::shared_ptr<commons::BaseWorker> control_worker,
                                   int content_type,
                                   std::shared_ptr<webrtc::VideoEncoderFactory> external_encoder,
                                   bool registry_flag)
    : VideoNodeSenderBase("VideoNodeTxProcessor", std::move(control_worker)),
      content_type_(content_type),
      external_encoder_(std::move(external_encoder)),
      registry_flag_(registry_flag) {
  encoder_factory_ = webrtc::CreateEngineVideoEncoderFactory();
  for (Slot& slot : slots_) slot.factory = new ::rtc::RefCountedObject<EncoderStreamFactory>();
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
    event_observer_ = std::make_shared<EventObserver>(this);
    bus->subscribe(kConnectionSwitchEventKey, event_observer_, commons::majorWorker());
  }
}

VideoEncoderNode::~VideoEncoderNode() {
  if (event_observer_) {
    event_observer_->clear();
    event_observer_.reset();
  }
  beginDestruction();
  destroySendPipeline(nullptr);
}

int VideoEncoderNode::setSources(const std::vector<std::shared_ptr<VideoNodeFrame>>& sources) {
  sources_ = sources;
  return 0;
}

int VideoEncoderNode::setTransport(VideoPacketTransport* transport) {
  transport_.exchange(transport);
  return 0;
}

int VideoEncoderNode::createSendPipeline(const SendPipelineParams& params) {
  if (sources_.empty()) {
    commons::log(commons::kLogFatal, "%s: Can not create send pipeline because no source set\n",
                 kTag);
    return errorResult(kErrFailed);
  }
  if (!encoder_factory_) {
    commons::log(commons::kLogFatal,
                 "%s: Can not create send pipeline because encoder factory create fail\n", kTag);
    return errorResult(kErrFailed);
  }
  if (!slots_[0].configured) {
    commons::log(commons::kLogFatal,
                 "%s: Can not create send pipeline because no encoder config set\n", kTag);
    return errorResult(kErrFailed);
  }
  first_flag_ = params.firstFlag;
  rsfec_min_level_ = params.rsfecMinLevel;
  second_flag_ = params.secondFlag;
  destroySendPipeline(params.registry);
  last_params_ = params;
  builder_ = params.builder;
  connection_id_ = params.connectionId;
  cc_type_ = params.ccType;

  for (int index = 0; index < 2; ++index) {
    Slot& slot = slots_[index];
    slot.ssrc = ::rtc::RandomId32NonZero();
    if (params.registry != nullptr) {
      SsrcRegistryEntry entry;
      entry.uid = params.uid;
      entry.cid = params.cid;
      entry.streamKind =
          index == 0 ? SsrcRegistryEntry::kMajorStream : SsrcRegistryEntry::kMinorStream;
      entry.track = params.trackValue;
      entry.flags = (index == 0 && registry_flag_) ? SsrcRegistryEntry::kRegistryFlag : 0;
      entry.ssrc = slot.ssrc;
      params.registry->set(slot.ssrc, entry);
    }
  }
  if (external_encoder_) slots_[1].configured = false;

  int result = createSendStream(0);
  if (result == 0) result = createSendStream(1);
  if (result == 0) {
    pipeline_active_ = true;
    return 0;
  }
  destroySendPipeline(nullptr);
  return result;
}

int VideoEncoderNode::destroySendPipeline(SsrcRegistry* registry) {
  if (registry != nullptr) {
    for (const Slot& slot : slots_) {
      if (slot.ssrc != 0) registry->remove(slot.ssrc);
    }
  }
  destroySendStream(0);
  destroySendStream(1);
  pipeline_active_ = false;
  return 0;
}

webrtc::VideoSendStream::Config VideoEncoderNode::buildSendConfig(int index) {
  webrtc::VideoSendStream::Config config(transport_.load());
  config.encoder_settings.encoder_factory =
      (index == 0 && external_encoder_) ? external_encoder_.get() : encoder_factory_.get();
  config.encoder_settings.experiment_cpu_load_estimator = false;
  config.rtp.ssrcs.push_back(slots_[index].ssrc);
  config.rtp.max_packet_size = kMaxPacketSize;
  config.rtp.payload_name = payload_name_;
  config.rtp.payload_type = payload_type_;
  config.rtp.rtx.payload_type = kRtxPayloadType;
  if (index == 0) {
    config.rtp.rsfec.payload_type = (payload_type_ == 126 || payload_type_ == 127)
                                        ? kRsfecPayloadTypeGeneric
                                        : kRsfecPayloadTypeH264;
  }
  config.rtp.rsfec.min_level = rsfec_min_level_;
  config.pre_encode_callback = nullptr;
  config.suspend_below_min_bitrate = false;
  config.track_id = index == 0 ? "video_major_stream_track_id" : "video_minor_stream_track_id";
  commons::log(commons::kLogInfo, "%s: Set cc type %d for video send stream\n", kTag, cc_type_);
  if (index == 0) {
    if (cc_type_ == 1) {
      config.rtp.extensions.emplace_back("urn:webrtc:experiments:rtp-hdrext:abs-send-time", 3);
    } else if (cc_type_ == 2) {
      config.rtp.extensions.emplace_back(
          "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
    } else if (cc_type_ == 0) {
      // The receivers map this stream's packets by sequence number for the
      // system's own controller.
      config.rtp.sequence_feedback = true;
    }
  }
  config.rtp.extensions.emplace_back("urn:3gpp:video-orientation", 4);
  config.rtp.extensions.emplace_back("qovix-video-flag", 13);
  config.rtp.extensions.emplace_back("qovix-video-metadata-end-to-end-time", 18);
  config.rtp.extensions.emplace_back("video-ref-frame-number", 10);
  return config;
}

int VideoEncoderNode::createSendStream(int index) {
  Slot& slot = slots_[index];
  if (!slot.configured) return 0;
  webrtc::VideoSendStream::Config config = buildSendConfig(index);
  webrtc::VideoEncoderConfig encoder_config;
  buildEncoderConfig(index, &encoder_config);
  VideoStreamFlags flags;
  flags.first = first_flag_;
  flags.second = second_flag_;
  flags.framePerFrame = index == 0 && cc_type_ == 3;

  std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock();
  if (!builder) {
    commons::log(commons::kLogFatal, "%s: No availible builder\n", kTag);
    return errorResult(kErrFailed);
  }
  IEngineVideoSendStream* stream = builder->createVideoSendStream(config, encoder_config, flags);
  if (stream == nullptr) {
    commons::log(commons::kLogFatal,
                 "%s: Can not create send pipeline because stream create fail\n", kTag);
    return errorResult(kErrFailed);
  }
  {
    commons::MutexLock lock(&switch_mutex_);
    slot.stream = stream;
  }
  if (auto registry = videoNodeStatsRegistry()) registry->registerSendStream(stream);
  const VideoOptions effective = slot.options.effective();
  const int degradation = engineDegradation(effective.degradation_preference.value_or(0));
  webrtc::VideoFrameSource* source =
      static_cast<size_t>(index) < sources_.size() ? sources_[index].get() : nullptr;
  stream->setSource(source, degradation);
  stream->start();
  commons::log(commons::kLogInfo, "%s: Create and start local video track %p\n", kTag,
               static_cast<void*>(stream));
  return 0;
}

void VideoEncoderNode::destroySendStream(int index) {
  Slot& slot = slots_[index];
  if (slot.stream == nullptr) return;
  IEngineVideoSendStream* stream = slot.stream;
  {
    commons::MutexLock lock(&switch_mutex_);
    slot.stream = nullptr;
  }
  if (auto registry = videoNodeStatsRegistry()) registry->unregisterSendStream(stream);
  if (std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock()) {
    builder->destroyVideoSendStream(stream);
    commons::log(commons::kLogInfo, "%s: Destroy local video track %p\n", kTag,
                 static_cast<void*>(stream));
  } else {
    commons::log(commons::kLogInfo, "%s: No availible builder, failed to destroy stream %p\n", kTag,
                 static_cast<void*>(stream));
  }
}

int VideoEncoderNode::setContentType(int content_type) {
  content_type_ = content_type;
  return 0;
}

void VideoEncoderNode::getStats(webrtc::VideoSendStream::Stats* out, int stream_type) {
  if (out == nullptr) return;
  int index = -1;
  if (stream_type == kMajorStreamStats) index = 0;
  if (stream_type == kMinorStreamStats) index = 1;
  if (index < 0 || slots_[index].stream == nullptr) return;
  *out = slots_[index].stream->getStats();
}

int VideoEncoderNode::getEncoderOptions(std::vector<VideoOptions>* out) {
  if (out == nullptr) return errorResult(kErrInvalidArgument);
  for (const Slot& slot : slots_) {
    if (slot.configured) out->push_back(slot.options.effective());
  }
  return 0;
}

int VideoEncoderNode::getStreamCount() {
  return (slots_[0].configured ? 1 : 0) + (slots_[1].configured ? 1 : 0);
}

void VideoEncoderNode::sendKeyFrame() {
  commons::MutexLock lock(&switch_mutex_);
  for (Slot& slot : slots_) {
    if (slot.stream != nullptr) slot.stream->sendKeyFrame();
  }
}

void VideoEncoderNode::onConnectionSwitch(bool flag, uint64_t connection_id) {
  if (connection_id != connection_id_) return;
  commons::MutexLock lock(&switch_mutex_);
  for (Slot& slot : slots_) {
    if (slot.stream != nullptr) slot.stream->setConnectionSwitch(flag);
  }
}

// ---- configuration and tuning ----

void VideoEncoderNode::setCpuFrequencyQueryForTesting(CpuFrequencyQuery query) {
  commons::MutexLock lock(&g_tuning_mutex);
  g_cpu_query = std::move(query);
}

void VideoEncoderNode::setRemoteConfig(std::shared_ptr<IRemoteConfig> config) {
  commons::MutexLock lock(&g_tuning_mutex);
  std::swap(g_remote_config, config);
}

void VideoEncoderNode::clearRemoteConfig(const IRemoteConfig* config) {
  std::shared_ptr<IRemoteConfig> gone;
  commons::MutexLock lock(&g_tuning_mutex);
  if (g_remote_config.get() == config) std::swap(g_remote_config, gone);
}

std::shared_ptr<VideoEncoderNode::IRemoteConfig> VideoEncoderNode::installedRemoteConfig() {
  return remoteConfig();
}

int VideoEncoderNode::feedEncoderConfig(const EncoderNodeConfiguration& config) {
  Slot& major = slots_[0];
  const VideoOptions current = major.options.effective();
  if (major.stream != nullptr &&
      (!current.codec_type.has_value() || *current.codec_type != config.codecType)) {
    commons::log(commons::kLogFatal, "%s: Can not change codec type when pipeline active\n", kTag);
    return errorResult(kErrFailed);
  }
  major.configured = true;
  VideoOptions record;
  record.codec_type = config.codecType;
  record.frame_width = config.width;
  record.frame_height = config.height;
  record.frame_rate = config.frameRate;
  record.target_bitrate = config.bitrate;
  record.min_bitrate = config.minBitrate;
  record.max_bitrate = config.bitrate;
  record.orientation_mode = config.orientationMode;
  record.degradation_preference = config.degradationPreference;
  major.options.setLayer(kConfigLayer, record);
  tuneEncoderParameters(&major.options);
  reconfigure(0);
  setMinorStream(slots_[1].configured, minor_request_);
  return 0;
}

int VideoEncoderNode::setEncoderOptions(const VideoOptions& options, int priority) {
  if (static_cast<uint32_t>(priority) > 6) {
    commons::log(commons::kLogError, "%s: Invalid config priority %d", kTag, priority);
    return errorResult(kErrInvalidArgument);
  }
  if (options.num_of_encoder_cores.has_value() && *options.num_of_encoder_cores < 1) {
    commons::log(commons::kLogError, "%s: Set invalid num_of_encoder_cores %d, expect > 0\n", kTag,
                 *options.num_of_encoder_cores);
    return errorResult(kErrInvalidArgument);
  }
  if (options.degradation_preference.has_value() &&
      static_cast<uint32_t>(*options.degradation_preference) > 3) {
    commons::log(commons::kLogError, "%s: Set invalid degradationPreference %d, expect [0~3]\n",
                 kTag, *options.degradation_preference);
    return errorResult(kErrInvalidArgument);
  }
  if (options.complexity.has_value() && static_cast<uint32_t>(*options.complexity) > 3) {
    commons::log(commons::kLogError, "%s: Set invalid complexity %d, expect [0~4)\n", kTag,
                 *options.complexity);
    return errorResult(kErrInvalidArgument);
  }
  if (options.key_frame_interval.has_value() && *options.key_frame_interval < 1) {
    commons::log(commons::kLogError, "%s: Set invalid key_frame_interval %d, expect > 0\n", kTag,
                 *options.key_frame_interval);
    return errorResult(kErrInvalidArgument);
  }
  slots_[0].options.setLayer(priority, options);
  tuneEncoderParameters(&slots_[0].options);
  reapplyEncoderConfig();
  return 0;
}

void VideoEncoderNode::tuneEncoderParameters(VideoOptionsLayers* layers) {
  // Weak processors (or ones that do not report their clock) get a lighter
  // encoder set-up in the configuration layer.
  VideoOptions low = layers->layer(kConfigLayer);
  if (cpuMaxFrequencyMhz() <= kLowEndMhz) {
    commons::log(commons::kLogInfo, "%s: low-end cpu, tune down the encoder parameters\n", kTag);
    low.posted_frames_waiting_for_encode = 1;
    low.key_frame_interval = low.frame_rate.value_or(15) * kLowEndKeyFrameFactor;
    low.complexity = 0;
    low.entropy_coding_mode_flag = 0;
    low.loop_filter_disable_idc = 1;
    low.background_detection_on = false;
    layers->setLayer(kConfigLayer, low);
  }

  VideoOptions profile = overlayLowLayers(*layers);
  if (::rtc::scoped_refptr<ChannelProfileVideoAdjuster> adjuster =
          findChannelProfileVideoAdjuster("broadcast")) {
    adjuster->adjust(&profile);
  }
  layers->setLayer(kProfileLayer, profile);

  std::shared_ptr<IRemoteConfig> remote = remoteConfig();
  if (!remote) return;
  VideoOptions record;
  const std::string cds = remote->cdsValue("engine.video.enable_hw_decoder");
  if (cds == "false" || cds == "true") {
    commons::log(commons::kLogInfo, "%s: CDS value found for hw decoder : %s", kTag, cds.c_str());
    record.enable_hw_encoder = cds == "true";
  } else {
    const std::string tds = remote->tdsValue("tag.video_codec", "engine.video.enable_hw_decoder");
    if (tds == "false" || tds == "true") {
      commons::log(commons::kLogInfo, "%s: TDS value found for hw decoder : %s", kTag, tds.c_str());
      record.enable_hw_encoder = tds == "true";
    } else {
      commons::log(commons::kLogInfo, "%s: no TDS value found for hw decoder", kTag);
    }
  }
  const std::string degradation = remote->cdsValue("rtc.video.degradation_preference");
  if (!degradation.empty()) {
    commons::log(commons::kLogInfo, "%s: CDS value found for degradation_preference : %s", kTag,
                 degradation.c_str());
    // Only a leading base-10 number in the accepted range is taken; other
    // texts would turn into a silent 0 (or an invalid preference).
    char* end = nullptr;
    const long value = std::strtol(degradation.c_str(), &end, 10);  // NOLINT(google-runtime-int)
    if (end != degradation.c_str() && value >= 0 && value <= 3) {
      record.degradation_preference = static_cast<int32_t>(value);
    }
  }
  layers->setLayer(kRemoteLayer, record);
}

void VideoEncoderNode::setCodecType(int32_t sdk_codec) {
  switch (sdk_codec) {
    case 1:
      engine_codec_type_ = webrtc::kVideoCodecVP8;
      payload_name_ = "VP8";
      payload_type_ = 100;
      break;
    case 3:
      engine_codec_type_ = webrtc::kVideoCodecH265;
      payload_name_ = "H265";
      payload_type_ = 109;
      break;
    case 5:
      engine_codec_type_ = webrtc::kVideoCodecVP9;
      payload_name_ = "VP9";
      payload_type_ = 124;
      break;
    case 6:
      engine_codec_type_ = webrtc::kVideoCodecGeneric;
      payload_name_ = "Generic";
      payload_type_ = 126;
      break;
    default:
      engine_codec_type_ = webrtc::kVideoCodecH264;
      payload_name_ = "H264";
      payload_type_ = alternative_h264_payload_ ? 127 : 107;
      break;
  }
  video_format_ = webrtc::SdpVideoFormat(payload_name_);
}

void VideoEncoderNode::buildEncoderConfig(int index, webrtc::VideoEncoderConfig* config) {
  const VideoOptions e = slots_[index].options.effective();
  config->codec_type = engine_codec_type_;
  config->video_format = video_format_;
  config->min_transmit_bitrate_bps = e.min_bitrate.value_or(0) + 1000;
  config->max_bitrate_bps = e.max_bitrate.value_or(0);
  config->video_stream_factory = slots_[index].factory;
  config->number_of_streams = 1;
  config->content_type = content_type_ == 1
                             ? webrtc::VideoEncoderConfig::ContentType::kScreen
                             : webrtc::VideoEncoderConfig::ContentType::kRealtimeVideo;
  config->simulcast_layers = slots_[index].factory->CreateEncoderStreams(
      e.frame_width.value_or(0), e.frame_height.value_or(0), *config);
  config->num_of_encoder_cores = e.num_of_encoder_cores.value_or(1);
  config->posted_frames_waiting_for_encode = e.posted_frames_waiting_for_encode.value_or(0);
  config->degradation_preference = e.degradation_preference.value_or(0);
  if (e.enable_hw_encoder.value_or(false)) {
    config->encoder_options.use_hardware_encoder = true;
#define QOVIX_COPY_HW_FIELD(name) config->encoder_options.name = toAbsl(e.name);
    QOVIX_HW_ENCODER_FIELDS(QOVIX_COPY_HW_FIELD)
#undef QOVIX_COPY_HW_FIELD
  }
  config->encoder_specific_settings = nullptr;
  switch (engine_codec_type_) {
    case webrtc::kVideoCodecVP8: {
      webrtc::VideoCodecVP8 vp8 = webrtc::DefaultVp8Settings();
      vp8.complexity = e.complexity.value_or(vp8.complexity);
      vp8.denoisingOn = e.denoising_on.value_or(vp8.denoisingOn);
      if (e.degradation_preference.value_or(0) == 1) {
        vp8.automaticResizeOn = true;
        vp8.frameDroppingOn = true;
      } else {
        vp8.automaticResizeOn = e.automatic_resize_on.value_or(vp8.automaticResizeOn);
        vp8.frameDroppingOn = e.frame_dropping_on.value_or(vp8.frameDroppingOn);
      }
      vp8.keyFrameInterval = e.key_frame_interval.value_or(vp8.keyFrameInterval);
      config->encoder_specific_settings =
          new ::rtc::RefCountedObject<webrtc::Vp8EncoderSpecificSettings>(vp8);
      break;
    }
    case webrtc::kVideoCodecVP9: {
      webrtc::VideoCodecVP9 vp9 = webrtc::DefaultVp9Settings();
      vp9.denoisingOn = e.denoising_on.value_or(vp9.denoisingOn);
      vp9.complexity = e.complexity.value_or(vp9.complexity);
      vp9.automaticResizeOn = e.automatic_resize_on.value_or(vp9.automaticResizeOn);
      vp9.frameDroppingOn = e.frame_dropping_on.value_or(vp9.frameDroppingOn);
      vp9.keyFrameInterval = e.key_frame_interval.value_or(vp9.keyFrameInterval);
      config->encoder_specific_settings =
          new ::rtc::RefCountedObject<webrtc::Vp9EncoderSpecificSettings>(vp9);
      break;
    }
    case webrtc::kVideoCodecH264: {
      webrtc::VideoCodecH264 h264 = webrtc::DefaultH264Settings();
      h264.complexity = e.complexity.value_or(h264.complexity);
      h264.frameDroppingOn = e.frame_dropping_on.value_or(h264.frameDroppingOn);
      h264.keyFrameInterval = e.key_frame_interval.value_or(h264.keyFrameInterval);
      h264.entropyCodingModeFlag = e.entropy_coding_mode_flag.value_or(h264.entropyCodingModeFlag);
      h264.loopFilterDisableIdc = e.loop_filter_disable_idc.value_or(h264.loopFilterDisableIdc);
      h264.backgroundDetectionOn = e.background_detection_on.value_or(h264.backgroundDetectionOn);
      config->encoder_specific_settings =
          new ::rtc::RefCountedObject<webrtc::H264EncoderSpecificSettings>(h264);
      break;
    }
    case webrtc::kVideoCodecH265: {
      webrtc::VideoCodecH265 h265 = webrtc::DefaultH265Settings();
      h265.frameDroppingOn = e.frame_dropping_on.value_or(h265.frameDroppingOn != 0) ? 1 : 0;
      h265.keyFrameInterval = e.key_frame_interval.value_or(h265.keyFrameInterval);
      config->encoder_specific_settings =
          new ::rtc::RefCountedObject<webrtc::H265EncoderSpecificSettings>(h265);
      break;
    }
    default:
      break;
  }
  if (index == 0) {
    const int32_t max = config->max_bitrate_bps;
    const int32_t min_bps = static_cast<int32_t>(std::floor(0.1 * max));
    const int32_t start_bps = static_cast<int32_t>(std::floor(0.5 * max));
    // Without congestion control the send-side estimate may reach twice the
    // configured maximum.
    const int32_t max_bps = cc_type_ == 0 ? 2 * max : -1;
    if (std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock()) {
      builder->setSdpBitrateParameters(min_bps, start_bps, max_bps);
    }
  }
}

void VideoEncoderNode::reconfigure(int index) {
  Slot& slot = slots_[index];
  const VideoOptions effective = slot.options.effective();
  setCodecType(effective.codec_type.value_or(2));
  slot.factory->maxFrameRate = effective.frame_rate.value_or(30);
  slot.factory->width = effective.frame_width.value_or(0);
  slot.factory->height = effective.frame_height.value_or(0);
  if (slot.stream == nullptr) return;
  webrtc::VideoEncoderConfig config;
  buildEncoderConfig(index, &config);
  commons::log(commons::kLogInfo,
               "%s: Feed new encoder_config to webrtc: codec-%d content-%d,min_bitrate-%d, "
               "max_bitrate-%d, num_streams-%d\n",
               kTag, static_cast<int>(config.codec_type), content_type_,
               config.min_transmit_bitrate_bps, config.max_bitrate_bps,
               static_cast<int>(config.number_of_streams));
  slot.stream->reconfigureEncoder(config);
}

void VideoEncoderNode::reapplyEncoderConfig() {
  if (slots_[0].stream == nullptr) return;
  reconfigure(0);
  if (slots_[1].stream != nullptr) reconfigure(1);
}

VideoOptions VideoEncoderNode::majorOverlay() const { return overlayLowLayers(slots_[0].options); }

MinorStreamConfig VideoEncoderNode::computeMinorStreamFormat(
    const MinorStreamConfig& request) const {
  if (request.width > 0 && request.height > 0 && request.bitrate > 0) return request;
  const VideoOptions major = majorOverlay();
  const int32_t width = major.frame_width.value_or(0);
  const int32_t height = major.frame_height.value_or(0);
  const float x = width > 0 ? static_cast<float>(height) / static_cast<float>(width) : 1.0f;
  struct Row {
    float ratio;
    MinorStreamConfig format;
  };
  static const Row kRows[] = {{0.5625f, {192, 108, 50000}},
                              {0.75f, {160, 120, 45000}},
                              {1.0f, {160, 160, 68000}},
                              {1.33f, {120, 160, 45000}},
                              {1.78f, {108, 192, 50000}}};
  for (const Row& row : kRows) {
    if (std::fabs(x - row.ratio) < 0.1f) return row.format;
  }
  MinorStreamConfig format;
  format.bitrate = 68000;
  if (x < 1.0f) {
    format.width = 160;
    format.height = evenDown(static_cast<int>(std::floor(160.0f * x)));
  } else {
    format.width = evenDown(static_cast<int>(std::floor(160.0f / x)));
    format.height = 160;
  }
  return format;
}

int VideoEncoderNode::setMinorStream(bool enable, const MinorStreamConfig& request) {
  if (content_type_ == 1) return errorResult(kErrNotSupported);
  if (request.width == 0 || request.height == 0 || request.bitrate == 0) enable = false;
  minor_request_ = request;
  Slot& minor = slots_[1];
  minor.configured = enable && !external_encoder_;
  if (!minor.configured) {
    destroySendStream(1);
    return 0;
  }
  VideoOptions record = majorOverlay();
  const MinorStreamConfig format = computeMinorStreamFormat(request);
  record.frame_width = format.width;
  record.frame_height = format.height;
  record.start_bitrate = format.bitrate;
  record.target_bitrate = format.bitrate;
  record.max_bitrate = format.bitrate;
  record.min_bitrate = static_cast<int32_t>(std::floor(0.5 * format.bitrate));
  record.frame_rate = kMinorFrameRate;
  record.key_frame_interval = kMinorKeyFrameInterval;
  record.enable_hw_encoder = false;
  minor.options.setLayer(kMinorLayer, record);
  minor.factory->maxFrameRate = minor.options.effective().frame_rate.value_or(kMinorFrameRate);
  minor.factory->width = format.width;
  minor.factory->height = format.height;
  if (minor.stream != nullptr) {
    webrtc::VideoEncoderConfig config;
    buildEncoderConfig(1, &config);
    minor.stream->reconfigureEncoder(config);
  } else if (pipeline_active_) {
    createSendStream(1);
  }
  return 0;
}

}  // namespace rtc
}  // namespace qovix
