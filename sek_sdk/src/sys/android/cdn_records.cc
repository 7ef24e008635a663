#include "sek_sdk/src/sys/android/cdn_records.h"

#include <cstring>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

// The smallest wire size of one element, so that a count the bytes cannot
// hold is refused before anything is reserved.
constexpr size_t kMinImageSize = 2 + 5 * 4;
constexpr size_t kMinUserSize = 4 + 2 + 5 * 4 + 8 + 4;

bool readCount(commons::Unpacker& in, size_t min_element_size, size_t* count) {
  *count = in.getUint16();
  if (!in.ok() || *count * min_element_size > in.remaining()) {
    in.fail();
    return false;
  }
  return true;
}

template <typename Image>
bool readImages(commons::Unpacker& in, std::vector<Image>* out) {
  size_t count = 0;
  if (!readCount(in, kMinImageSize, &count)) return false;
  out->reserve(count);
  for (size_t i = 0; i < count && in.ok(); ++i) {
    Image entry;
    entry.url = in.getString();
    entry.image.x = static_cast<int>(in.getUint32());
    entry.image.y = static_cast<int>(in.getUint32());
    entry.image.width = static_cast<int>(in.getUint32());
    entry.image.height = static_cast<int>(in.getUint32());
    entry.image.zOrder = static_cast<int>(in.getUint32());
    out->push_back(std::move(entry));
  }
  return in.ok();
}

bool readUsers(commons::Unpacker& in, std::vector<TranscodingUser>* out) {
  size_t count = 0;
  if (!readCount(in, kMinUserSize, &count)) return false;
  out->reserve(count);
  for (size_t i = 0; i < count && in.ok(); ++i) {
    TranscodingUser user;
    user.uid = in.getUint32();
    (void)in.getString();  // carried, not used
    user.x = static_cast<int>(in.getUint32());
    user.y = static_cast<int>(in.getUint32());
    user.width = static_cast<int>(in.getUint32());
    user.height = static_cast<int>(in.getUint32());
    user.zOrder = static_cast<int>(in.getUint32());
    uint64_t alpha_bits = in.getUint64();
    std::memcpy(&user.alpha, &alpha_bits, sizeof(user.alpha));
    user.audioChannel = static_cast<int>(in.getUint32());
    out->push_back(user);
  }
  return in.ok();
}

// The images with a url, pointing into `entries`.
template <typename Image>
void keptImages(const std::vector<Image>& entries, std::vector<TranscodingImage>* out) {
  for (const Image& entry : entries) {
    if (entry.url.empty()) continue;
    TranscodingImage image = entry.image;
    image.url = entry.url.c_str();
    out->push_back(image);
  }
}

}  // namespace

int readTranscodingRecord(const uint8_t* data, size_t size, TranscodingRecord* out) {
  if (data == nullptr || size == 0) return errorResult(kErrInvalidArgument);
  commons::Unpacker in(data, size, 2);  // the length field is not read
  out->server_type_ = in.getUint16();
  out->uri_ = in.getUint16();
  LiveTranscoding& t = out->transcoding_;
  t.width = static_cast<int>(in.getUint32());
  t.height = static_cast<int>(in.getUint32());
  t.videoGop = static_cast<int>(in.getUint32());
  t.videoFramerate = static_cast<int>(in.getUint32());
  t.videoCodecProfile = static_cast<int>(in.getUint32());
  t.videoBitrate = static_cast<int>(in.getUint32());
  if (!in.ok() || !readImages(in, &out->primary_) || !readImages(in, &out->secondary_)) {
    return errorResult(kErrInvalidArgument);
  }
  t.lowLatency = in.getUint8() != 0;
  t.audioSampleRate = static_cast<int>(in.getUint32());
  t.audioBitrate = static_cast<int>(in.getUint32());
  t.audioChannels = static_cast<int>(in.getUint32());
  t.backgroundColor = in.getUint32();
  out->extra_info_ = in.getString();
  out->metadata_ = in.getString();
  if (!in.ok() || !readUsers(in, &out->users_)) return errorResult(kErrInvalidArgument);

  t.audioCodecProfile = 0;
  t.transcodingExtraInfo = out->extra_info_.c_str();
  t.metadata = out->metadata_.c_str();
  t.userCount = static_cast<unsigned>(out->users_.size());
  t.transcodingUsers = out->users_.empty() ? nullptr : out->users_.data();
  keptImages(out->primary_, &out->primary_images_);
  keptImages(out->secondary_, &out->secondary_images_);
  t.images = out->primary_images_.empty() ? nullptr : out->primary_images_.data();
  t.imageCount = static_cast<int>(out->primary_images_.size());
  t.extraImages = out->secondary_images_.empty() ? nullptr : out->secondary_images_.data();
  t.extraImageCount = static_cast<int>(out->secondary_images_.size());
  return 0;
}

int readInjectStreamRecord(const uint8_t* data, size_t size, InjectStreamConfig* out) {
  if (data == nullptr || size < kInjectStreamRecordSize) return errorResult(kErrInvalidArgument);
  commons::Unpacker in(data, kInjectStreamRecordSize, 2);
  out->serverType = in.getUint16();
  out->uri = in.getUint16();
  for (uint32_t& value : out->values) value = in.getUint32();
  return in.ok() ? 0 : -2;
}

}  // namespace rtc
}  // namespace qovix
