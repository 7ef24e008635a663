#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"

#include <atomic>
#include <string>
#include <utility>

#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/media/engine/qovix_video_encoder_wrapper.h"
#include "media_engine2/webrtc/media/engine/simulcast_encoder_adapter.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

std::vector<SdpVideoFormat> InternalEncoderFactory::GetSupportedCodecs() const {
  std::vector<SdpVideoFormat> formats;
  formats.emplace_back("VP8");
  for (const SdpVideoFormat& format : ListH264Formats()) formats.push_back(format);
  formats.emplace_back("H265");
  return formats;
}

VideoEncoderFactory::CodecInfo InternalEncoderFactory::QueryEncoderSupport(
    const SdpVideoFormat& /*format*/) const {
  return CodecInfo();
}

std::unique_ptr<VideoEncoder> InternalEncoderFactory::CreateEncoder(const SdpVideoFormat& format) {
  if (cricket::CodecNamesEq(format.name, "VP9")) return nullptr;
  if (cricket::CodecNamesEq(format.name, "H264")) {
    return CreateH264SoftwareEncoder(cricket::VideoCodecDescription(format));
  }
  RTC_LOG(LS_ERROR) << "Trying to created encoder of unsupported format " << format.name;
  return nullptr;
}

SoftwareVideoEncoderFactory::SoftwareVideoEncoderFactory()
    : internal_factory_(std::make_unique<InternalEncoderFactory>()) {}

SoftwareVideoEncoderFactory::~SoftwareVideoEncoderFactory() = default;

std::vector<SdpVideoFormat> SoftwareVideoEncoderFactory::GetSupportedCodecs() const {
  return internal_factory_->GetSupportedCodecs();
}

VideoEncoderFactory::CodecInfo SoftwareVideoEncoderFactory::QueryEncoderSupport(
    const SdpVideoFormat& /*format*/) const {
  return CodecInfo();
}

std::unique_ptr<VideoEncoder> SoftwareVideoEncoderFactory::CreateEncoder(
    const SdpVideoFormat& format) {
  bool listed = false;
  for (const SdpVideoFormat& supported : internal_factory_->GetSupportedCodecs()) {
    if (cricket::IsSameCodec(format.name, format.parameters, supported.name,
                             supported.parameters)) {
      listed = true;
      break;
    }
  }
  if (!listed) return nullptr;
  if (cricket::CodecNamesEq(format.name, "VP8")) {
    return std::make_unique<EncoderSimulcastProxy>(internal_factory_.get(), format);
  }
  return internal_factory_->CreateEncoder(format);
}

std::unique_ptr<VideoEncoderFactory> CreateSoftwareVideoEncoderFactory() {
  return std::make_unique<SoftwareVideoEncoderFactory>();
}

int32_t EncoderCodecTypeFromName(const std::string& name) {
  if (name == "VP8") return kVideoCodecVP8;
  if (name == "VP9") return kVideoCodecVP9;
  if (name == "Generic") return kVideoCodecGeneric;
  if (name == "H264") return kVideoCodecH264;
  if (name == "H265") return kVideoCodecH265;
  return 7;
}

QovixVideoEncoderFactory::QovixVideoEncoderFactory(HardwareFactoryMaker hardware_maker)
    : hardware_maker_(std::move(hardware_maker)),
      software_factory_(CreateSoftwareVideoEncoderFactory()) {}

QovixVideoEncoderFactory::~QovixVideoEncoderFactory() {
  rtc::ScopedMutexLock lock(&hardware_lock_);
  hardware_factory_.reset();
}

std::shared_ptr<QovixVideoEncoderFactory> QovixVideoEncoderFactory::create(
    HardwareFactoryMaker hardware_maker) {
  return std::make_shared<QovixVideoEncoderFactory>(std::move(hardware_maker));
}

std::vector<SdpVideoFormat> QovixVideoEncoderFactory::GetSupportedCodecs() const {
  if (!software_factory_) return {};
  return software_factory_->GetSupportedCodecs();
}

VideoEncoderFactory::CodecInfo QovixVideoEncoderFactory::QueryEncoderSupport(
    const SdpVideoFormat& format) const {
  CodecInfo info;
  const auto it = format.parameters.find("enable_hw_encoder");
  info.is_hardware_accelerated = it != format.parameters.end() && it->second == "true";
  return info;
}

std::unique_ptr<VideoEncoder> QovixVideoEncoderFactory::CreateEncoder(
    const SdpVideoFormat& format) {
  std::weak_ptr<QovixVideoEncoderFactory> weak = weak_from_this();
  if (weak.expired()) {
    RTC_LOG(LS_ERROR) << "CreateEncoder on an encoder factory without a shared owner";
    return nullptr;
  }
  const bool hardware = QueryEncoderSupport(format).is_hardware_accelerated;
  const int32_t codec_type = EncoderCodecTypeFromName(format.name);
  std::vector<int32_t> hardware_ids;
  if (hardware) hardware_ids = GetHardwareEncoderIds(codec_type);
  EncoderCandidateList::CreateFunction create =
      [weak, format](int32_t id) -> std::unique_ptr<VideoEncoder> {
    std::shared_ptr<QovixVideoEncoderFactory> factory = weak.lock();
    if (!factory) return nullptr;
    return factory->CreateEncoderById(id, format);
  };
  return std::make_unique<QovixVideoEncoderWrapper>(
      format.name, std::make_unique<EncoderCandidateList>(std::move(create), hardware_ids,
                                                          GetSoftwareEncoderIds(codec_type)));
}

std::vector<int32_t> QovixVideoEncoderFactory::GetHardwareEncoderIds(int32_t codec_type) const {
  if (codec_type == kVideoCodecH264) return {kEncoderImplHardware};
  return {};
}

std::vector<int32_t> QovixVideoEncoderFactory::GetSoftwareEncoderIds(int32_t /*codec_type*/) const {
  return {kEncoderImplSoftware};
}

std::unique_ptr<VideoEncoder> QovixVideoEncoderFactory::CreateEncoderById(
    int32_t id, const SdpVideoFormat& format) {
  if (id == kEncoderImplHardware) {
    rtc::ScopedMutexLock lock(&hardware_lock_);
    if (!hardware_tried_ && hardware_maker_) {
      hardware_factory_ = hardware_maker_();
      hardware_tried_ = static_cast<bool>(hardware_factory_);
    }
    if (!hardware_factory_) return nullptr;
    return hardware_factory_->CreateEncoder(format);
  }
  if (id == kEncoderImplSoftware) {
    if (!software_factory_) return nullptr;
    return software_factory_->CreateEncoder(format);
  }
  return nullptr;
}

namespace {
std::atomic<EngineVideoEncoderFactoryMaker> g_engine_factory_maker{nullptr};
}  // namespace

void SetEngineVideoEncoderFactoryMaker(EngineVideoEncoderFactoryMaker maker) {
  g_engine_factory_maker.store(maker);
}

std::shared_ptr<QovixVideoEncoderFactory> CreateEngineVideoEncoderFactory() {
  if (EngineVideoEncoderFactoryMaker maker = g_engine_factory_maker.load()) {
    if (std::shared_ptr<QovixVideoEncoderFactory> factory = maker()) return factory;
  }
  return QovixVideoEncoderFactory::create(nullptr);
}

}  // namespace webrtc
