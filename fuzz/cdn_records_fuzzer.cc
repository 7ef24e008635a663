// Reads arbitrary bytes as both packed CDN records and walks what a
// transcoding record hands the engine: every count must match its array and
// every text must end inside the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sek_sdk/src/sys/android/cdn_records.h"

namespace {

size_t touch(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

void checkImages(const qovix::rtc::TranscodingImage* images, int count) {
  if (count < 0 || (count > 0 && images == nullptr)) std::abort();
  for (int i = 0; i < count; ++i) {
    if (images[i].url == nullptr) std::abort();  // images without a url are dropped
    touch(images[i].url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::rtc::TranscodingRecord record;
  if (qovix::rtc::readTranscodingRecord(data, size, &record) == 0) {
    const qovix::rtc::LiveTranscoding& t = record.transcoding();
    touch(t.transcodingExtraInfo);
    touch(t.metadata);
    if (t.userCount > 0 && t.transcodingUsers == nullptr) std::abort();
    double alpha_sum = 0;
    for (unsigned i = 0; i < t.userCount; ++i) alpha_sum += t.transcodingUsers[i].alpha;
    (void)alpha_sum;
    checkImages(t.images, t.imageCount);
    checkImages(t.extraImages, t.extraImageCount);
  }
  qovix::rtc::InjectStreamConfig config;
  int result = qovix::rtc::readInjectStreamRecord(data, size, &config);
  if ((result == 0) != (size >= qovix::rtc::kInjectStreamRecordSize)) std::abort();
  return 0;
}
