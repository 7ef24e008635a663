#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_ENCODER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_ENCODER_H_

// The encoder node of a local video track: owns the track's media-engine
// send streams, the major stream (index 0) and an optional small minor
// stream (index 1), builds their configurations from layered encoder options
// and attaches each stream directly to its upstream frame source. Frames
// never pass through the node; the streams encode, packetise and send RTP
// and RTCP through the node's transport.
//
//   auto node = std::make_shared<VideoEncoderNode>(control, 0);
//   node->setSources({tee});
//   node->setTransport(network_sink.get());
//   node->feedEncoderConfig(config);
//   node->createSendPipeline(params);
//
// Thread: the track's control thread for the pipeline and configuration
// operations (never concurrently for one node); setTransport from any
// thread; the connection-switch event on the delivery worker of the process
// event bus.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/engine_adapter/video/video_engine_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Sizes one encoder stream from the input frame and the configured size.
// Reference counted; read by the send stream's encoder thread.
class EncoderStreamFactory : public webrtc::VideoStreamFactoryInterface {
 public:
  std::vector<webrtc::VideoStream> CreateEncoderStreams(
      int width, int height, const webrtc::VideoEncoderConfig& config) override;

  std::atomic<int32_t> maxFrameRate{30};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
};

// The track's encoder configuration; bitrates in bit/s, codec in the SDK's
// numbering (1 VP8, 2 H.264, 3 H.265, 5 VP9, 6 generic).
struct EncoderNodeConfiguration {
  int32_t codecType = 2;
  int32_t width = 640;
  int32_t height = 360;
  int32_t frameRate = 15;
  int32_t bitrate = 0;
  int32_t minBitrate = -1;
  int32_t orientationMode = 0;
  int32_t degradationPreference = 0;
};

// The minor stream the track asks for; 0 in any field switches it off,
// negative fields let the node size it from the major stream.
struct MinorStreamConfig {
  int32_t width = -1;
  int32_t height = -1;
  int32_t bitrate = -1;
};

struct SendPipelineParams {
  uint32_t uid = 0;
  uint32_t cid = 0;
  uint32_t trackValue = 0;
  SsrcRegistry* registry = nullptr;
  uint64_t connectionId = 0;
  std::weak_ptr<IVideoStreamBuilder> builder;
  int32_t ccType = 0;
  bool firstFlag = true;
  int32_t rsfecMinLevel = -1;
  bool secondFlag = true;
};

// The send streams' statistics of one stream (1 major, 2 minor).
constexpr int kMajorStreamStats = 1;
constexpr int kMinorStreamStats = 2;

class VideoEncoderNode : public VideoNodeSenderBase {
 public:
  // The processor's maximum clock frequency in MHz (-1: not reported);
  // replaceable for tests.
  using CpuFrequencyQuery = std::function<int()>;
  // Layers the node writes.
  static constexpr int kConfigLayer = 6;
  static constexpr int kMinorLayer = 4;
  static constexpr int kProfileLayer = 3;
  static constexpr int kRemoteLayer = 2;

  // `external_encoder`: present when the track sends frames the
  // application has already encoded; it makes the major stream's encoder
  // (the wrapper over the application's source), and there is no minor
  // stream.
  VideoEncoderNode(std::shared_ptr<commons::BaseWorker> control_worker, int content_type,
                   std::shared_ptr<webrtc::VideoEncoderFactory> external_encoder = nullptr,
                   bool registry_flag = false);
  ~VideoEncoderNode() override;

  int setSources(const std::vector<std::shared_ptr<VideoNodeFrame>>& sources) override;
  int setTransport(VideoPacketTransport* transport) override;
  // 0, or -1 (logged) without sources, encoder factory, encoder
  // configuration or builder, or when a stream cannot be made.
  int createSendPipeline(const SendPipelineParams& params);
  int createSendPipeline() override { return createSendPipeline(last_params_); }
  int destroySendPipeline(SsrcRegistry* registry);
  int destroySendPipeline() override { return destroySendPipeline(nullptr); }
  // 0, or -1 when the codec would change under a running major stream.
  int feedEncoderConfig(const EncoderNodeConfiguration& config);
  // 0, or -4 for screen content.
  int setMinorStream(bool enable, const MinorStreamConfig& request);
  int setMinorStream(bool enable) override { return setMinorStream(enable, minor_request_); }
  int getContentType() override { return content_type_; }
  int setContentType(int content_type) override;
  // Copies the statistics of stream `stream_type` (1 or 2) into `out`; any
  // other type or a missing stream leaves it untouched.
  void getStats(webrtc::VideoSendStream::Stats* out, int stream_type);
  // 0, or -2 for a priority outside 0..6 or an invalid value.
  int setEncoderOptions(const VideoOptions& options, int priority);
  // Appends the effective options of the configured streams, major first.
  int getEncoderOptions(std::vector<VideoOptions>* out);
  int getStreamCount() override;

  // The connection-switch event of the connection `connection_id`.
  void onConnectionSwitch(bool flag, uint64_t connection_id);
  // Each running stream encodes its next frame as a key frame (any thread).
  void sendKeyFrame();

  // The minor stream's size and bitrate for `request` (from the major
  // stream's aspect when the request is incomplete).
  MinorStreamConfig computeMinorStreamFormat(const MinorStreamConfig& request) const;

  // Test views.
  uint32_t ssrc(int index) const { return slots_[index].ssrc; }
  IEngineVideoSendStream* sendStream(int index) const { return slots_[index].stream; }
  bool pipelineActive() const { return pipeline_active_; }
  int32_t payloadType() const { return payload_type_; }
  const std::string& payloadName() const { return payload_name_; }
  webrtc::VideoCodecType engineCodecType() const { return engine_codec_type_; }
  VideoOptions effectiveOptions(int index) const { return slots_[index].options.effective(); }
  const VideoOptions& optionsLayer(int index, int layer) const {
    return slots_[index].options.layer(layer);
  }
  void setAlternativeH264Payload(bool on) { alternative_h264_payload_ = on; }
  static void setCpuFrequencyQueryForTesting(CpuFrequencyQuery query);

  // Remote configuration: the two documents the tuning reads (exact
  // values; empty when absent). Installed by the configuration service's
  // owner (the service, over its config service); none installed: remote
  // tuning is skipped.
  class IRemoteConfig {
   public:
    virtual ~IRemoteConfig() = default;
    virtual std::string cdsValue(const std::string& key) = 0;
    virtual std::string tdsValue(const std::string& tag, const std::string& key) = 0;
  };
  static void setRemoteConfig(std::shared_ptr<IRemoteConfig> config);
  // Removes `config` if it is still the one installed (another service may
  // have installed its own since).
  static void clearRemoteConfig(const IRemoteConfig* config);
  static std::shared_ptr<IRemoteConfig> installedRemoteConfig();

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }

 private:
  struct Slot {
    IEngineVideoSendStream* stream = nullptr;
    ::rtc::scoped_refptr<EncoderStreamFactory> factory;
    VideoOptionsLayers options;
    uint32_t ssrc = 0;
    bool configured = false;
  };
  class EventObserver;

  int createSendStream(int index);
  void destroySendStream(int index);
  webrtc::VideoSendStream::Config buildSendConfig(int index);
  void buildEncoderConfig(int index, webrtc::VideoEncoderConfig* config);
  void tuneEncoderParameters(VideoOptionsLayers* layers);
  void setCodecType(int32_t sdk_codec);
  void reapplyEncoderConfig();
  void reconfigure(int index);
  VideoOptions majorOverlay() const;

  std::vector<std::shared_ptr<VideoNodeFrame>> sources_;
  std::shared_ptr<webrtc::VideoEncoderFactory> encoder_factory_;
  Slot slots_[2];
  webrtc::VideoCodecType engine_codec_type_ = webrtc::kVideoCodecH264;
  bool alternative_h264_payload_ = false;
  webrtc::SdpVideoFormat video_format_{"H264"};
  int32_t payload_type_ = 107;
  std::string payload_name_;
  int content_type_ = 0;
  std::shared_ptr<webrtc::VideoEncoderFactory> external_encoder_;
  bool registry_flag_ = false;
  bool pipeline_active_ = false;
  std::atomic<VideoPacketTransport*> transport_{nullptr};
  std::weak_ptr<IVideoStreamBuilder> builder_;
  int32_t cc_type_ = 0;
  uint64_t connection_id_ = 0;
  MinorStreamConfig minor_request_;
  bool first_flag_ = true;
  int32_t rsfec_min_level_ = -1;
  bool second_flag_ = true;
  SendPipelineParams last_params_;
  std::shared_ptr<EventObserver> event_observer_;
  // Held while a stream pointer changes and while the connection-switch
  // event or a key frame walks the streams (they arrive on other threads).
  commons::Mutex switch_mutex_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_ENCODER_H_
