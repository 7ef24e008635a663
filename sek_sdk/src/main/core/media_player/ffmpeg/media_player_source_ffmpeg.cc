#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[MPSF]";

}  // namespace

void MediaPlayerSourceFfmpeg::install() {
  MediaPlayerSourceImpl::setConcreteMaker([](qovix_refptr<IMediaNodeFactory> factory,
                                             const WorkerRef& worker) -> MediaPlayerSourceImpl* {
    return new ::rtc::RefCountedObject<MediaPlayerSourceFfmpeg>(std::move(factory), worker);
  });
  MediaNodeMakers makers = mediaNodeMakers();
  makers.mediaPlayerSource = [](MEDIA_PLAYER_SOURCE_TYPE type, const WorkerRef& worker) {
    // The source's senders come from a factory of its own, as the media
    // node factory's own would give them.
    qovix_refptr<IMediaNodeFactory> factory(
        new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(MediaNodeMakers(), nullptr));
    return MediaPlayerSourceImpl::create(factory, worker, type);
  };
  setMediaNodeMakers(std::move(makers));
}

MediaPlayerSourceFfmpeg::MediaPlayerSourceFfmpeg(qovix_refptr<IMediaNodeFactory> factory,
                                                 const WorkerRef& worker)
    : PullingMediaPlayerSource(std::move(factory), worker) {}

MediaPlayerSourceFfmpeg::~MediaPlayerSourceFfmpeg() {
  // The timer and the decoder belong to the worker.
  runOnWorker(worker(), [this] {
    doStop();
    reader_.close();
  });
}

bool MediaPlayerSourceFfmpeg::doOpen(const char* url, int64_t start_pos) {
  resetPulling();
  if (!reader_.open(url)) return false;
  if (!checkStreamFormat()) {
    reader_.close();
    return false;
  }
  if (start_pos > 0) reader_.seek(start_pos);
  return true;
}

void MediaPlayerSourceFfmpeg::doSeek(int64_t pos_ms) { reader_.seek(pos_ms); }

void MediaPlayerSourceFfmpeg::doGetDuration(int64_t* out) {
  if (reader_.isOpen()) *out = reader_.durationMs();
}

void MediaPlayerSourceFfmpeg::doGetPlayPosition(int64_t* out) {
  if (reader_.isOpen()) *out = reader_.positionMs();
}

void MediaPlayerSourceFfmpeg::doGetStreamCount(int64_t* out) {
  if (reader_.isOpen()) *out = static_cast<int64_t>(reader_.streams().size());
}

void MediaPlayerSourceFfmpeg::doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) {
  const auto& streams = reader_.streams();
  if (index < 0 || static_cast<uint64_t>(index) >= streams.size()) return;
  *info = streams[static_cast<size_t>(index)];
}

bool MediaPlayerSourceFfmpeg::pullInterval() {
  const FfmpegMediaReader::Pull pulled = reader_.readInterval(&interval_);
  if (pulled == FfmpegMediaReader::kError) {
    commons::log(commons::kLogError, "%s: decoding failed while playing", kTag);
    failPlaying();
    return false;
  }
  if (pulled == FfmpegMediaReader::kEnd) return endOfMedia(kTag, "playing the media again");
  if (positionReportDue()) notifyPositionChanged(static_cast<int>(reader_.positionMs() / 1000));
  if (pcmSender()) {
    pcmSender()->sendAudioPcmData(
        interval_.data(), 0, static_cast<size_t>(reader_.samplesPer10Ms()),
        sizeof(int16_t) * static_cast<size_t>(reader_.channels()),
        static_cast<size_t>(reader_.channels()), static_cast<uint32_t>(reader_.sampleRate()));
  }
  notifyAudioFrame(interval_.data(), reader_.samplesPer10Ms(), reader_.channels(),
                   reader_.sampleRate(), reader_.positionMs());
  countPushed();
  intervals_sent_.fetch_add(1);
  sendDuePictures();
  return true;
}

void MediaPlayerSourceFfmpeg::sendDuePictures() {
  std::vector<FfmpegMediaReader::Picture> due = reader_.takeDuePictures();
  if (!videoFrameSender()) return;
  for (FfmpegMediaReader::Picture& picture : due) {
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(picture.buffer)
                                   .set_timestamp_ms(picture.ptsMs)
                                   .build();
    videoFrameSender()->sendVideoFrame(frame);
  }
}

}  // namespace rtc
}  // namespace qovix
