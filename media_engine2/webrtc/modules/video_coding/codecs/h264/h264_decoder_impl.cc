#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr AVPixelFormat kPixelFormatDefault = AV_PIX_FMT_YUV420P;
constexpr AVPixelFormat kPixelFormatFullRange = AV_PIX_FMT_YUVJ420P;

enum H264DecoderImplEvent {
  kH264DecoderEventInit = 0,
  kH264DecoderEventError = 1,
  kH264DecoderEventMax = 16
};

std::atomic<metrics::RtcHistogram*> g_event_histogram{nullptr};

int32_t MapPrimaries(int value) {
  switch (value) {
    case 1:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 4;
    case 7:
      return 5;
    case 8:
      return 6;
    case 9:
      return 7;
    case 10:
      return 8;
    case 11:
      return 9;
    case 12:
      return 10;
    case 22:
      return 11;
    default:
      return 0;
  }
}
int32_t MapTransfer(int value) {
  if (value == 1) return 1;
  return value >= 4 && value <= 18 ? value - 2 : 0;
}
int32_t MapMatrix(int value) {
  if (value == 0) return 1;
  if (value == 1) return 2;
  return value >= 4 && value <= 11 ? value - 1 : 0;
}
int32_t MapRange(int value) { return value == 1 || value == 2 ? value : 0; }

// The visible part of a picture inside the buffer libavcodec decoded it into
// (which is larger: libavcodec asks for aligned sizes). It keeps that buffer's
// slot alive and is only read, like the buffer itself once libavcodec has
// handed the picture out (libavcodec never writes a picture it has output).
// Every picture goes out this way, so that a slot nobody else holds is one
// nobody reads.
class VisiblePicture : public I420PlanesView {
 public:
  VisiblePicture(rtc::scoped_refptr<H264DecoderImpl::PictureSlot> slot, const AVFrame& frame)
      : I420PlanesView(frame.width, frame.height, frame.data, frame.linesize),
        slot_(std::move(slot)) {}

 protected:
  ~VisiblePicture() override = default;

 private:
  const rtc::scoped_refptr<H264DecoderImpl::PictureSlot> slot_;
};

// The pictures over which the decoder counts the most slots it needed at
// once (3 s at 15 fps). At the end of each such stretch the idle slots
// beyond that go back to the buffer pool: a moment when more pictures were
// held (a slow renderer) does not keep its buffers for the decoder's life,
// while the steady state, which needs the same few slots every picture,
// never clears a new buffer.
constexpr int kSlotWindowPictures = 45;

}  // namespace

// A pool buffer this decoder decodes into, and the references to it that
// libavcodec and the pictures handed out hold. The buffer pool clears the
// buffer once, when the slot is made; while the slot lives nobody else is
// given the buffer, and only this decoder's libavcodec writes into it. So a
// byte libavcodec leaves unwritten (padding, or a picture it only partly
// decodes on a broken stream) is zero or a byte this decoder wrote for the
// same stream, never uninitialised memory or another user's pixels. Slots are
// dropped when the decoder is released, so a new stream starts on clean
// buffers. The decoding thread alone takes slots; a reference may be dropped
// on any thread (a picture the renderer lets go), hence the atomic count.
class H264DecoderImpl::PictureSlot final : public rtc::RefCountInterface {
 public:
  explicit PictureSlot(rtc::scoped_refptr<I420Buffer> buffer) : buffer_(std::move(buffer)) {}

  void AddRef() const override { ref_count_.IncRef(); }
  int Release() const override {
    if (ref_count_.DecRef()) {
      delete this;
      return 0;
    }
    return 1;
  }
  // True when only the decoder's list holds the slot: nothing reads or
  // writes the buffer.
  bool Idle() const { return ref_count_.HasOneRef(); }
  I420Buffer* buffer() const { return buffer_.get(); }

 private:
  ~PictureSlot() override = default;

  const rtc::scoped_refptr<I420Buffer> buffer_;
  mutable rtc::RefCounter ref_count_;
};

H264DecoderImpl::H264DecoderImpl() : pool_(true) {}

H264DecoderImpl::~H264DecoderImpl() { Release(); }

const char* H264DecoderImpl::GetImplementationName() const { return "FFmpeg"; }

void H264DecoderImpl::ReportInit() {
  if (has_reported_init_) return;
  metrics::HistogramAddEnumeration(&g_event_histogram, "WebRTC.Video.H264DecoderImpl.Event",
                                   kH264DecoderEventMax, kH264DecoderEventInit);
  has_reported_init_ = true;
}

void H264DecoderImpl::ReportError() {
  if (has_reported_error_) return;
  metrics::HistogramAddEnumeration(&g_event_histogram, "WebRTC.Video.H264DecoderImpl.Event",
                                   kH264DecoderEventMax, kH264DecoderEventError);
  has_reported_error_ = true;
}

int H264DecoderImpl::AVGetBuffer2(AVCodecContext* context, AVFrame* av_frame, int /*flags*/) {
  H264DecoderImpl* decoder = static_cast<H264DecoderImpl*>(context->opaque);
  // Our buffers are 8-bit 4:2:0 at full resolution; another format (4:2:2,
  // high bit depth) fails that picture.
  if ((context->pix_fmt != kPixelFormatDefault && context->pix_fmt != kPixelFormatFullRange) ||
      context->lowres != 0) {
    RTC_LOG(LS_ERROR) << "Unsupported pixel format " << context->pix_fmt << " for H.264 decoding.";
    decoder->ReportError();
    return AVERROR(EINVAL);
  }
  int width = av_frame->width;
  int height = av_frame->height;
  avcodec_align_dimensions(context, &width, &height);
  if (width < 0 || height < 0) return AVERROR(EINVAL);
  const int ret =
      av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr);
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "Invalid picture size " << width << "x" << height;
    decoder->ReportError();
    return ret;
  }
  rtc::scoped_refptr<PictureSlot> slot = decoder->TakeSlot(width, height);
  if (!slot) return -1;
  I420Buffer* buffer = slot->buffer();
  const int y_size = width * height;
  const int uv_size = buffer->ChromaWidth() * buffer->ChromaHeight();
  av_frame->format = context->pix_fmt;
  av_frame->data[0] = buffer->MutableDataY();
  av_frame->linesize[0] = buffer->StrideY();
  av_frame->data[1] = buffer->MutableDataU();
  av_frame->linesize[1] = buffer->StrideU();
  av_frame->data[2] = buffer->MutableDataV();
  av_frame->linesize[2] = buffer->StrideV();
  // libavcodec's reference to the slot, dropped in AVFreeBuffer2.
  PictureSlot* reference = slot.release();
  av_frame->buf[0] =
      av_buffer_create(av_frame->data[0], y_size + 2 * uv_size, AVFreeBuffer2, reference, 0);
  if (!av_frame->buf[0]) {
    reference->Release();
    return AVERROR(ENOMEM);
  }
  return 0;
}

rtc::scoped_refptr<H264DecoderImpl::PictureSlot> H264DecoderImpl::TakeSlot(int width, int height) {
  size_t busy = 0;
  for (const rtc::scoped_refptr<PictureSlot>& slot : slots_) busy += slot->Idle() ? 0 : 1;
  // This picture's slot is needed beside the busy ones.
  slot_peak_ = std::max(slot_peak_, busy + 1);
  size_t keep = slots_.size() + 1;
  if (++slot_window_pictures_ >= kSlotWindowPictures) {
    keep = slot_peak_;
    slot_window_pictures_ = 0;
    slot_peak_ = busy + 1;
  }
  rtc::scoped_refptr<PictureSlot> found;
  size_t idle_kept = 0;
  for (auto it = slots_.begin(); it != slots_.end();) {
    PictureSlot* slot = it->get();
    if (!slot->Idle()) {
      ++it;
      continue;
    }
    const bool fits = slot->buffer()->width() == width && slot->buffer()->height() == height;
    if (fits && busy + idle_kept < keep) {
      if (!found) found = slot;
      ++idle_kept;
      ++it;
    } else {
      it = slots_.erase(it);  // back to the buffer pool
    }
  }
  if (found) return found;
  rtc::scoped_refptr<I420Buffer> buffer = pool_.CreateBuffer(width, height);
  if (!buffer || !buffer->MutableDataY()) return nullptr;
  rtc::scoped_refptr<PictureSlot> slot(new PictureSlot(std::move(buffer)));
  slots_.push_back(slot);
  return slot;
}

void H264DecoderImpl::AVFreeBuffer2(void* opaque, uint8_t* /*data*/) {
  static_cast<PictureSlot*>(opaque)->Release();
}

int32_t H264DecoderImpl::InitDecode(const VideoCodec* codec_settings, int32_t /*number_of_cores*/) {
  ReportInit();
  if (codec_settings && codec_settings->codecType != kVideoCodecGeneric &&
      codec_settings->codecType != kVideoCodecH264) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  int32_t ret = Release();
  if (ret != WEBRTC_VIDEO_CODEC_SUCCESS) {
    ReportError();
    return ret;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    RTC_LOG(LS_ERROR) << "FFmpeg H.264 decoder not found.";
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  context_ = avcodec_alloc_context3(codec);
  if (!context_) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  context_->codec_type = AVMEDIA_TYPE_VIDEO;
  context_->codec_id = AV_CODEC_ID_H264;
  if (codec_settings) {
    context_->coded_width = codec_settings->width;
    context_->coded_height = codec_settings->height;
  }
  context_->pix_fmt = kPixelFormatDefault;
  context_->extradata = nullptr;
  context_->extradata_size = 0;
  context_->thread_count = 1;
  context_->thread_type = FF_THREAD_SLICE;
  context_->get_buffer2 = AVGetBuffer2;
  context_->opaque = this;
  const int result = avcodec_open2(context_, codec, nullptr);
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_open2 error: " << result;
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  av_frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!av_frame_ || !packet_) {
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  RTC_LOG(LS_INFO) << "decoder init - sw: Open264Decoder";
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t H264DecoderImpl::Release() {
  avcodec_free_context(&context_);
  av_frame_free(&av_frame_);
  av_packet_free(&packet_);
  // Pictures handed out keep their slots; the rest go back to the pool.
  slots_.clear();
  slot_peak_ = 0;
  slot_window_pictures_ = 0;
  ForgetParameterSets();
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

void H264DecoderImpl::ForgetParameterSets() {
  last_sps_.clear();
  last_pps_.clear();
}

bool H264DecoderImpl::CopyWithoutRepeatedParameterSets(const uint8_t* input, size_t length,
                                                       size_t padding) {
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(input, length);
  keep_nalu_.assign(nalus.size(), 1);
  bool dropped = false;
  for (size_t i = 0; i < nalus.size(); ++i) {
    const H264::NaluIndex& nalu = nalus[i];
    if (nalu.payload_size == 0) continue;
    const uint8_t* begin = input + nalu.payload_start_offset;
    const uint8_t* end = begin + nalu.payload_size;
    const H264::NaluType type = H264::ParseNaluType(*begin);
    if (type != H264::kSps && type != H264::kPps) continue;
    std::vector<uint8_t>& last = type == H264::kSps ? last_sps_ : last_pps_;
    if (last.size() == nalu.payload_size && std::equal(begin, end, last.begin())) {
      keep_nalu_[i] = 0;
      dropped = true;
      continue;
    }
    last.assign(begin, end);
    // libavcodec drops the picture sets of a sequence set it replaces: the
    // next picture set goes through even when it repeats the last one.
    if (type == H264::kSps) last_pps_.clear();
  }
  if (!dropped) return false;
  padded_input_.clear();
  for (size_t i = 0; i < nalus.size(); ++i) {
    if (!keep_nalu_[i]) continue;
    padded_input_.insert(padded_input_.end(), input + nalus[i].start_offset,
                         input + nalus[i].payload_start_offset + nalus[i].payload_size);
  }
  padded_input_.resize(padded_input_.size() + padding, 0);
  return true;
}

int32_t H264DecoderImpl::RegisterDecodeCompleteCallback(Callback* callback) {
  decoded_image_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t H264DecoderImpl::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                const CodecSpecificInfo* codec_specific_info,
                                int64_t /*render_time_ms*/) {
  if (!context_) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  }
  if (!decoded_image_callback_) {
    RTC_LOG(LS_WARNING) << "InitDecode() has been called, but a callback function has not been "
                           "set with RegisterDecodeCompleteCallback()";
    ReportError();
    return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  }
  if (!input_image.buffer || input_image._length == 0 ||
      (codec_specific_info && codec_specific_info->codecType != kVideoCodecGeneric &&
       codec_specific_info->codecType != kVideoCodecH264)) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  // libavcodec may read a padding past the data; input without it is copied.
  const size_t padding = std::max<size_t>(EncodedImage::GetBufferPaddingBytes(kVideoCodecH264),
                                          AV_INPUT_BUFFER_PADDING_SIZE);
  uint8_t* data = input_image.buffer;
  size_t length = input_image._length;
  if (CopyWithoutRepeatedParameterSets(input_image.buffer, input_image._length, padding)) {
    data = padded_input_.data();
    length = padded_input_.size() - padding;
    // Nothing but sets libavcodec has: it would have produced nothing.
    if (length == 0) return WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED;
  } else if (input_image._size < input_image._length ||
             input_image._size - input_image._length < padding) {
    padded_input_.assign(input_image.buffer, input_image.buffer + input_image._length);
    padded_input_.resize(input_image._length + padding, 0);
    data = padded_input_.data();
  } else {
    std::memset(data + input_image._length, 0, padding);
  }
  // libavcodec copies data it does not own (the packet has no buffer) and
  // leaves the packet as it was, so one serves every call.
  packet_->data = data;
  packet_->size = static_cast<int>(length);
  int result = avcodec_send_packet(context_, packet_);
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_send_packet error: " << result;
    ForgetParameterSets();
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  result = avcodec_receive_frame(context_, av_frame_);
  // No picture yet (reordering delay): nothing to deliver.
  if (result == AVERROR(EAGAIN)) return WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED;
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_receive_frame error: " << result;
    ForgetParameterSets();
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  if (!av_frame_->buf[0] ||
      (av_frame_->format != kPixelFormatDefault && av_frame_->format != kPixelFormatFullRange)) {
    av_frame_unref(av_frame_);
    ForgetParameterSets();
    ReportError();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  rtc::scoped_refptr<PictureSlot> slot(
      static_cast<PictureSlot*>(av_buffer_get_opaque(av_frame_->buf[0])));

  const ColorSpace color_space(MapPrimaries(context_->color_primaries),
                               MapTransfer(context_->color_trc), MapMatrix(context_->colorspace),
                               MapRange(context_->color_range));
  h264_bitstream_parser_.ParseBitstream(input_image.buffer, input_image._length);
  int qp_value = 0;
  absl::optional<uint8_t> qp;
  if (h264_bitstream_parser_.GetLastSliceQp(&qp_value)) qp = static_cast<uint8_t>(qp_value);

  rtc::scoped_refptr<I420BufferInterface> output(
      new rtc::RefCountedObject<VisiblePicture>(std::move(slot), *av_frame_));
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(output)
                         .set_timestamp_us(0)
                         .set_timestamp_rtp(input_image.rtp_timestamp)
                         .set_rotation(kVideoRotation_0)
                         .set_color_space(color_space)
                         .build();
  if (codec_specific_info) frame.set_metadata(codec_specific_info->metadata);
  av_frame_unref(av_frame_);
  decoded_image_callback_->OnDecodedFrame(frame, absl::nullopt, qp);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

}  // namespace webrtc
