#ifndef SEK_SDK_SRC_SYS_ANDROID_CDN_RECORDS_H_
#define SEK_SDK_SRC_SYS_ANDROID_CDN_RECORDS_H_

// The two packed configuration records Java hands the CDN natives, read with
// bounds checks: the transcoding layout and the injected stream's
// configuration. Both are little-endian: a u16 total length (not checked), a
// u16 server type and a u16 uri (read, not checked), then the fields.
//
//   TranscodingRecord record;
//   if (readTranscodingRecord(bytes, size, &record) != 0) return -2;
//   engine->setLiveTranscoding(record.transcoding());
//
// Thread: any; a record is one caller's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/live_transcoding.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"

namespace qovix {
namespace rtc {

// A transcoding record as the engine takes it. The LiveTranscoding points
// into the record's own storage, so it lives as long as the record.
class TranscodingRecord {
 public:
  TranscodingRecord() = default;
  TranscodingRecord(const TranscodingRecord&) = delete;
  TranscodingRecord& operator=(const TranscodingRecord&) = delete;

  const LiveTranscoding& transcoding() const { return transcoding_; }
  uint16_t serverType() const { return server_type_; }
  uint16_t uri() const { return uri_; }

 private:
  friend int readTranscodingRecord(const uint8_t* data, size_t size, TranscodingRecord* out);

  struct Image {
    std::string url;
    TranscodingImage image;
  };

  uint16_t server_type_ = 0;
  uint16_t uri_ = 0;
  std::string extra_info_;
  std::string metadata_;
  std::vector<TranscodingUser> users_;
  std::vector<Image> primary_;
  std::vector<Image> secondary_;
  std::vector<TranscodingImage> primary_images_;
  std::vector<TranscodingImage> secondary_images_;
  LiveTranscoding transcoding_;
};

// 0 with *out filled; -2 for a null or empty array, a record shorter than
// its fields, or a list that counts more elements than the bytes hold.
// Images with an empty url are dropped; an empty list gives no array.
int readTranscodingRecord(const uint8_t* data, size_t size, TranscodingRecord* out);

// The inject-stream record: exactly 38 bytes are read (more are ignored);
// -2 for fewer.
constexpr size_t kInjectStreamRecordSize = 38;
int readInjectStreamRecord(const uint8_t* data, size_t size, InjectStreamConfig* out);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_CDN_RECORDS_H_
