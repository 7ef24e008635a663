#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_media_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_format_library.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[MPSF]";
constexpr int kMediaStreamTypeVideo = 1;
constexpr int kMediaStreamTypeSubtitle = 3;
constexpr int kMemoryIoBufferSize = 4096;

// The memory input of openMemory(): reads and seeks stay inside the bytes.
struct MemoryInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
};

int readMemory(void* opaque, uint8_t* buf, int buf_size) {
  auto* in = static_cast<MemoryInput*>(opaque);
  if (buf_size <= 0) return AVERROR(EINVAL);
  if (in->offset >= in->size) return AVERROR_EOF;
  const size_t n = std::min(static_cast<size_t>(buf_size), in->size - in->offset);
  std::memcpy(buf, in->data + in->offset, n);
  in->offset += n;
  return static_cast<int>(n);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
  auto* in = static_cast<MemoryInput*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) return static_cast<int64_t>(in->size);
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(in->offset);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(in->size);
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Checked before adding: a huge offset must not wrap.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return AVERROR(EINVAL);
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(in->size)) return AVERROR(EINVAL);
  in->offset = static_cast<size_t>(target);
  return target;
}

int64_t toMs(int64_t ts, AVRational time_base) {
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return av_rescale_q(ts, time_base, AVRational{1, 1000});
}

void copyText(char* out, size_t capacity, const char* text) {
  if (text == nullptr || capacity == 0) return;
  std::strncpy(out, text, capacity - 1);
  out[capacity - 1] = '\0';
}

}  // namespace

struct FfmpegMediaReader::Media {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  MemoryInput memory;
  AVCodecContext* audio = nullptr;
  AVCodecContext* video = nullptr;
  int audio_index = -1;
  int video_index = -1;
  SwrContext* swr = nullptr;
  // The decoded format the resampler was set up for.
  int swr_format = -1;
  int swr_rate = 0;
  int swr_channels = 0;
  SwsContext* sws = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<int16_t> converted;

  ~Media() {
    sws_freeContext(sws);
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    // Only a loaded library made a format or an I/O context.
    if (format != nullptr || io != nullptr) {
      const FfmpegFormatLibrary* avformat = ffmpegFormatLibrary();
      avformat->close_input(&format);
      if (io != nullptr) {
        av_freep(&io->buffer);
        avformat->avio_context_free(&io);
      }
    }
  }
};

FfmpegMediaReader::FfmpegMediaReader() = default;
FfmpegMediaReader::~FfmpegMediaReader() { close(); }

bool FfmpegMediaReader::isOpen() const { return media_ != nullptr; }

void FfmpegMediaReader::close() {
  media_.reset();
  streams_.clear();
  out_rate_ = 0;
  out_channels_ = 0;
  duration_ms_ = 0;
  base_ms_ = 0;
  delivered_ = 0;
  skip_until_ms_ = -1;
  demux_ended_ = false;
  drained_ = false;
  clearQueues();
}

void FfmpegMediaReader::clearQueues() {
  pcm_.clear();
  pcm_read_ = 0;
  pictures_.clear();
}

bool FfmpegMediaReader::open(const std::string& url) {
  close();
  const FfmpegFormatLibrary* avformat = ffmpegFormatLibrary();
  if (avformat == nullptr) return false;
  av_log_set_level(AV_LOG_QUIET);
  media_ = std::make_unique<Media>();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kAllowedProtocols, 0);
  const int opened = avformat->open_input(&media_->format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    commons::log(commons::kLogError, "%s: cannot open media: %d", kTag, opened);
    media_.reset();
    return false;
  }
  return finishOpen();
}

bool FfmpegMediaReader::openMemory(const uint8_t* data, size_t size) {
  close();
  if (data == nullptr || size == 0) return false;
  const FfmpegFormatLibrary* avformat = ffmpegFormatLibrary();
  if (avformat == nullptr) return false;
  av_log_set_level(AV_LOG_QUIET);
  media_ = std::make_unique<Media>();
  media_->memory.data = data;
  media_->memory.size = size;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kMemoryIoBufferSize));
  if (buffer == nullptr) {
    media_.reset();
    return false;
  }
  media_->io = avformat->avio_alloc_context(buffer, kMemoryIoBufferSize, 0, &media_->memory,
                                            &readMemory, nullptr, &seekMemory);
  if (media_->io == nullptr) {
    av_free(buffer);
    media_.reset();
    return false;
  }
  media_->format = avformat->alloc_context();
  if (media_->format == nullptr) {
    media_.reset();
    return false;
  }
  media_->format->pb = media_->io;
  media_->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat->open_input(&media_->format, nullptr, nullptr, nullptr) < 0) {
    // avformat_open_input() freed the context on failure.
    media_.reset();
    return false;
  }
  return finishOpen();
}

bool FfmpegMediaReader::finishOpen() {
  Media& m = *media_;
  const FfmpegFormatLibrary* avformat = ffmpegFormatLibrary();
  if (avformat->find_stream_info(m.format, nullptr) < 0) {
    commons::log(commons::kLogError, "%s: no stream information", kTag);
    close();
    return false;
  }
  m.audio_index = avformat->find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  m.video_index = avformat->find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m.audio_index < 0 || !openDecoder(m.audio_index, &m.audio)) {
    commons::log(commons::kLogError, "%s: no decodable audio stream", kTag);
    close();
    return false;
  }
  const AVCodecParameters* audio_par = m.format->streams[m.audio_index]->codecpar;
  out_rate_ = audio_par->sample_rate;
  out_channels_ = audio_par->ch_layout.nb_channels >= 2 ? 2 : 1;
  if (out_rate_ <= 0 || audio_par->ch_layout.nb_channels <= 0) {
    commons::log(commons::kLogError, "%s: audio stream without rate or channels", kTag);
    close();
    return false;
  }
  if (m.video_index >= 0) {
    const AVCodecParameters* par = m.format->streams[m.video_index]->codecpar;
    if (par->width <= 0 || par->height <= 0 || par->width > kMaxVideoDimension ||
        par->height > kMaxVideoDimension || !openDecoder(m.video_index, &m.video)) {
      // The audio still plays; the pictures are left out.
      commons::log(commons::kLogWarning, "%s: video stream %d is not decoded", kTag, m.video_index);
      m.video_index = -1;
      avcodec_free_context(&m.video);
    }
  }
  m.packet = av_packet_alloc();
  m.frame = av_frame_alloc();
  if (m.packet == nullptr || m.frame == nullptr) {
    close();
    return false;
  }
  if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0) {
    duration_ms_ = m.format->duration / (AV_TIME_BASE / 1000);
  }
  describeStreams();
  return true;
}

bool FfmpegMediaReader::openDecoder(int stream_index, AVCodecContext** out) {
  const AVStream* stream = media_->format->streams[stream_index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return false;
  if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return false;
  }
  context->pkt_timebase = stream->time_base;
  *out = context;
  return true;
}

void FfmpegMediaReader::describeStreams() {
  const AVFormatContext* format = media_->format;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    media::base::MediaStreamInfo info;
    std::memset(&info, 0, sizeof(info));
    info.streamIndex = static_cast<int32_t>(i);
    copyText(info.codecName, sizeof(info.codecName), avcodec_get_name(par->codec_id));
    if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0)) {
      copyText(info.language, sizeof(info.language), language->value);
    }
    int64_t duration = toMs(stream->duration, stream->time_base);
    info.duration = duration == AV_NOPTS_VALUE ? duration_ms_ : duration;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        info.mediaStreamType = media::base::kMediaStreamTypeAudio;
        info.audioSampleRate = par->sample_rate;
        info.audioChannels = par->ch_layout.nb_channels >= 2 ? 2 : par->ch_layout.nb_channels;
        info.audioBitsPerSample = 16;
        break;
      case AVMEDIA_TYPE_VIDEO: {
        info.mediaStreamType = kMediaStreamTypeVideo;
        info.videoWidth = par->width;
        info.videoHeight = par->height;
        info.videoBitRate = static_cast<int32_t>(
            std::min<int64_t>(par->bit_rate, std::numeric_limits<int32_t>::max()));
        const AVRational rate = stream->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
          info.videoFrameRate = static_cast<int32_t>((rate.num + rate.den / 2) / rate.den);
        }
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        info.mediaStreamType = kMediaStreamTypeSubtitle;
        break;
      default:
        break;
    }
    streams_.push_back(info);
  }
}

int64_t FfmpegMediaReader::positionMs() const {
  if (out_rate_ <= 0) return 0;
  return base_ms_ + delivered_ * 1000 / out_rate_;
}

bool FfmpegMediaReader::seek(int64_t pos_ms) {
  if (!media_) return false;
  if (pos_ms < 0) pos_ms = 0;
  if (duration_ms_ > 0 && pos_ms > duration_ms_) pos_ms = duration_ms_;
  Media& m = *media_;
  const int64_t ts = av_rescale(pos_ms, AV_TIME_BASE, 1000);
  if (ffmpegFormatLibrary()->seek_file(m.format, -1, std::numeric_limits<int64_t>::min(), ts, ts,
                                       0) < 0) {
    commons::log(commons::kLogWarning, "%s: seek to %lld ms failed", kTag,
                 static_cast<long long>(pos_ms));
    return false;
  }
  avcodec_flush_buffers(m.audio);
  if (m.video != nullptr) avcodec_flush_buffers(m.video);
  // The resampler may hold samples of the old position.
  swr_free(&m.swr);
  m.swr_format = -1;
  clearQueues();
  base_ms_ = pos_ms;
  delivered_ = 0;
  skip_until_ms_ = pos_ms;
  demux_ended_ = false;
  drained_ = false;
  return true;
}

FfmpegMediaReader::Pull FfmpegMediaReader::readInterval(std::vector<int16_t>* out) {
  if (!media_ || out_rate_ <= 0) return kError;
  const size_t interval = static_cast<size_t>(samplesPer10Ms()) * out_channels_;
  if (!fill(interval)) return kError;
  const size_t available = pcm_.size() - pcm_read_;
  if (available == 0) return kEnd;
  out->assign(interval, 0);
  const size_t n = std::min(available, interval);
  std::copy(pcm_.begin() + static_cast<std::ptrdiff_t>(pcm_read_),
            pcm_.begin() + static_cast<std::ptrdiff_t>(pcm_read_ + n), out->begin());
  pcm_read_ += n;
  if (pcm_read_ * 2 >= pcm_.size()) {
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(pcm_read_));
    pcm_read_ = 0;
  }
  delivered_ += samplesPer10Ms();
  return kPulled;
}

bool FfmpegMediaReader::fill(size_t needed) {
  Media& m = *media_;
  while (pcm_.size() - pcm_read_ < needed && !drained_) {
    if (demux_ended_) {
      // Whatever the decoders still hold.
      decodeAudio(nullptr);
      if (m.video != nullptr) decodeVideo(nullptr);
      drained_ = true;
      break;
    }
    const int read = ffmpegFormatLibrary()->read_frame(m.format, m.packet);
    if (read == AVERROR(EAGAIN)) continue;
    if (read < 0) {
      if (read != AVERROR_EOF && !ffmpegFormatLibrary()->avio_feof(m.format->pb)) {
        commons::log(commons::kLogError, "%s: demuxing failed: %d", kTag, read);
        return false;
      }
      demux_ended_ = true;
      continue;
    }
    if (m.packet->stream_index == m.audio_index) {
      decodeAudio(m.packet);
    } else if (m.packet->stream_index == m.video_index) {
      decodeVideo(m.packet);
    }
    av_packet_unref(m.packet);
  }
  return true;
}

void FfmpegMediaReader::decodeAudio(AVPacket* packet) {
  Media& m = *media_;
  // A damaged packet is skipped; the decoder goes on with the next one.
  if (avcodec_send_packet(m.audio, packet) < 0 && packet != nullptr) return;
  while (avcodec_receive_frame(m.audio, m.frame) == 0) {
    appendAudio(m.frame);
    av_frame_unref(m.frame);
  }
}

void FfmpegMediaReader::decodeVideo(AVPacket* packet) {
  Media& m = *media_;
  if (avcodec_send_packet(m.video, packet) < 0 && packet != nullptr) return;
  while (avcodec_receive_frame(m.video, m.frame) == 0) {
    queuePicture(m.frame);
    av_frame_unref(m.frame);
  }
}

void FfmpegMediaReader::appendAudio(AVFrame* frame) {
  Media& m = *media_;
  const int in_channels = frame->ch_layout.nb_channels;
  if (frame->nb_samples <= 0 || in_channels <= 0 || frame->sample_rate <= 0) return;
  if (m.swr == nullptr || m.swr_format != frame->format || m.swr_rate != frame->sample_rate ||
      m.swr_channels != in_channels) {
    swr_free(&m.swr);
    // Zeroed: the copy first frees what the destination holds.
    AVChannelLayout in_layout = {};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in_layout, in_channels);
    } else if (av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0) {
      return;
    }
    AVChannelLayout out_layout = {};
    av_channel_layout_default(&out_layout, out_channels_);
    const int made = swr_alloc_set_opts2(&m.swr, &out_layout, AV_SAMPLE_FMT_S16, out_rate_,
                                         &in_layout, static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (made < 0 || swr_init(m.swr) < 0) {
      swr_free(&m.swr);
      commons::log(commons::kLogError, "%s: cannot convert the decoded audio", kTag);
      return;
    }
    m.swr_format = frame->format;
    m.swr_rate = frame->sample_rate;
    m.swr_channels = in_channels;
  }
  const int capacity = swr_get_out_samples(m.swr, frame->nb_samples);
  if (capacity <= 0) return;
  m.converted.resize(static_cast<size_t>(capacity) * out_channels_);
  auto* out = reinterpret_cast<uint8_t*>(m.converted.data());
  const int got = swr_convert(m.swr, &out, capacity,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got <= 0) return;
  size_t first = 0;
  const size_t total = static_cast<size_t>(got);
  if (skip_until_ms_ >= 0) {
    const AVStream* stream = m.format->streams[m.audio_index];
    const int64_t start_ms = toMs(frame->best_effort_timestamp, stream->time_base);
    if (start_ms != AV_NOPTS_VALUE && start_ms < skip_until_ms_) {
      const int64_t drop = (skip_until_ms_ - start_ms) * out_rate_ / 1000;
      first = static_cast<size_t>(std::min<int64_t>(drop, static_cast<int64_t>(total)));
    }
    if (first < total) skip_until_ms_ = -1;
  }
  pcm_.insert(pcm_.end(), m.converted.begin() + static_cast<std::ptrdiff_t>(first * out_channels_),
              m.converted.begin() + static_cast<std::ptrdiff_t>(total * out_channels_));
}

void FfmpegMediaReader::queuePicture(AVFrame* frame) {
  Media& m = *media_;
  const int width = frame->width;
  const int height = frame->height;
  // The picture may differ from what the stream announced.
  if (width <= 0 || height <= 0 || width > kMaxVideoDimension || height > kMaxVideoDimension) {
    return;
  }
  const AVStream* stream = m.format->streams[m.video_index];
  int64_t pts_ms = toMs(frame->best_effort_timestamp, stream->time_base);
  if (pts_ms == AV_NOPTS_VALUE) pts_ms = positionMs();
  if (skip_until_ms_ >= 0 && pts_ms < skip_until_ms_) return;
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  if (!buffer) return;
  m.sws =
      sws_getCachedContext(m.sws, width, height, static_cast<AVPixelFormat>(frame->format), width,
                           height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (m.sws == nullptr) return;
  uint8_t* planes[4] = {buffer->MutableDataY(), buffer->MutableDataU(), buffer->MutableDataV(),
                        nullptr};
  const int strides[4] = {buffer->StrideY(), buffer->StrideU(), buffer->StrideV(), 0};
  if (sws_scale(m.sws, frame->data, frame->linesize, 0, height, planes, strides) != height) return;
  if (pictures_.size() >= kMaxQueuedPictures) pictures_.pop_front();
  pictures_.push_back(Picture{pts_ms, std::move(buffer)});
}

std::vector<FfmpegMediaReader::Picture> FfmpegMediaReader::takeDuePictures() {
  std::vector<Picture> due;
  const int64_t now = positionMs();
  while (!pictures_.empty() && pictures_.front().ptsMs <= now) {
    due.push_back(std::move(pictures_.front()));
    pictures_.pop_front();
  }
  return due;
}

}  // namespace rtc
}  // namespace qovix
