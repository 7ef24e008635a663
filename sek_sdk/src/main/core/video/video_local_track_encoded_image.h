#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_ENCODED_IMAGE_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_ENCODED_IMAGE_H_

// Local video tracks of video the application has already encoded or
// packetised, so no frame ever runs through their node chain:
//
// - LocalVideoTrackEncodedImageImpl: encoded images pushed through an
//   IVideoEncodedImageSender go to an image node in the encoder's place,
//   under congestion control (on "LocalPipeLineControlWorkerEncoded");
// - LocalVideoTrackDirectEncodedImageImpl: the same without congestion
//   control, the node packetising the images itself (no worker);
// - LocalVideoTrackPacketImpl: media packets pushed through an
//   IMediaPacketSender leave as RTP packets (payload type 107) through the
//   network sink the track is attached to.
//
//   auto track = LocalVideoTrackEncodedImageImpl::create(sender, options);
//   track->setDefaultEncoderConfiguration();
//   track->setupEncodedImagePipeline();   // the options' configuration
//
// Thread: as LocalVideoTrackImpl; the packet track changes its network in
// synchronous tasks on the major worker, packets run on the sender's thread.

#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/main/core/video/video_local_track_packet_base.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Makes the node that sends a track's pushed images: under congestion
// control on `worker`, or directly (`direct`, no worker). The node takes the
// images from `source` itself. Null when none can be made.
using EncodedImageNodeMaker = std::function<std::shared_ptr<ILocalVideoEncoderNode>(
    const std::shared_ptr<commons::BaseWorker>& worker,
    const qovix_refptr<IVideoEncodedImageSender>& source, bool direct)>;
// The process's maker (the engine adapter installs it); empty: none.
void setEncodedImageNodeMaker(EncodedImageNodeMaker maker);

// The encoder configuration of a track made from sender options: the
// options' codec, 640 x 360 at 15 fps, the target bitrate (kbps, 6500 when
// below 1) in bps and a quarter of it as the minimum. A rate beyond 32 bits
// is logged and held at the largest one.
VideoEncoderConfiguration encodedImageConfiguration(const SenderOptions& options);

class LocalVideoTrackEncodedImageImpl : public LocalVideoTrackImpl {
 public:
  static constexpr const char* kWorkerName = "LocalPipeLineControlWorkerEncoded";

  static ::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl> create(
      const qovix_refptr<IVideoEncodedImageSender>& source, const SenderOptions& options);

  // Refused, but traced: false.
  bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                      VIDEO_MODULE_POSITION position) override;
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override;
  // Refused: -1.
  int enableSimulcastStream(bool enabled, const SimulcastStreamConfig& config) override;
  // The options step: configures the image node and makes it the encoder.
  void setupEncodedImagePipeline() override;

  bool direct() const { return direct_; }

 protected:
  LocalVideoTrackEncodedImageImpl(const qovix_refptr<IVideoEncodedImageSender>& source,
                                  const SenderOptions& options, bool direct);
  ~LocalVideoTrackEncodedImageImpl() override;
  int prepareNodeChain() override;

 private:
  class EmptySource;

  const bool direct_;
  qovix_refptr<IVideoEncodedImageSender> image_source_;
  SenderOptions options_;
  std::unique_ptr<EmptySource> empty_source_;
  // Major worker only. Empty once the options step has moved the
  // congestion-controlled node into the encoder's place; the direct track
  // keeps its node here as well.
  std::shared_ptr<ILocalVideoEncoderNode> image_node_;
};

class LocalVideoTrackDirectEncodedImageImpl : public LocalVideoTrackEncodedImageImpl {
 public:
  static ::rtc::scoped_refptr<LocalVideoTrackDirectEncodedImageImpl> create(
      const qovix_refptr<IVideoEncodedImageSender>& source, const SenderOptions& options);

  // As the congestion-controlled track's, traced under this class's name.
  bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                      VIDEO_MODULE_POSITION position) override;
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override;
  int enableSimulcastStream(bool enabled, const SimulcastStreamConfig& config) override;

 protected:
  LocalVideoTrackDirectEncodedImageImpl(const qovix_refptr<IVideoEncodedImageSender>& source,
                                        const SenderOptions& options)
      : LocalVideoTrackEncodedImageImpl(source, options, true) {}
  ~LocalVideoTrackDirectEncodedImageImpl() override = default;
};

class LocalVideoTrackPacketImpl : public LocalVideoTrackWithoutPictures {
 public:
  static constexpr const char* kTag = "[LVP]";

  static ::rtc::scoped_refptr<LocalVideoTrackPacketImpl> create(
      const qovix_refptr<IMediaPacketSender>& sender);

  // Each packet leaves as one RTP packet through `network` (the video
  // stream manager's network sink; null changes nothing); always true.
  bool attach(VideoPacketTransport* network);
  // Always true.
  bool detach();
  // The node's SSRC, which every packet of the track carries.
  uint32_t ssrc() const;

 protected:
  explicit LocalVideoTrackPacketImpl(const qovix_refptr<IMediaPacketSender>& sender);
  ~LocalVideoTrackPacketImpl() override;

 private:
  // Major worker only, except the node's own locking.
  std::shared_ptr<VideoNodeMediaPacketSender> node_;
};

// Installs the service's makers of the three tracks above, where none is
// installed (the connection's video does at start-up).
void installEncodedVideoTrackMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_ENCODED_IMAGE_H_
