#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_cache.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/report_field.h"
#include "sek_sdk/src/utils/file/city_hash.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint16_t kTag1 = 1;
constexpr uint16_t kTag2 = 7;

}  // namespace

uint64_t ReportCacheRecord::keyOf(const std::string& payload) {
  return commons::CityHash64WithSeed(payload.data(), static_cast<uint32_t>(payload.size()), 17);
}

std::string ReportCacheRecord::pack() const {
  commons::Packer out;
  out.putUint16(kTag1)
      .putUint16(kTag2)
      .putUint64(key)
      .putUint64(sendTime)
      .putString(payload)
      .putUint32(static_cast<uint32_t>(priority))
      .putUint32(word4)
      .putUint32(word5)
      .putUint32(static_cast<uint32_t>(kind));
  if (out.finish() != 0) return std::string();
  return out.packed();
}

bool ReportCacheRecord::unpack(const uint8_t* data, size_t size, ReportCacheRecord* out) {
  if (data == nullptr || size < kFixedSize) return false;
  commons::Unpacker in(data, size);
  const uint16_t length = in.getUint16();
  in.getUint16();  // tag1
  const uint16_t tag2 = in.getUint16();
  if (length != size || tag2 != kTag2) return false;
  ReportCacheRecord record;
  record.key = in.getUint64();
  record.sendTime = in.getUint64();
  // The payload's own length must account for every byte of the entry.
  const uint16_t payload_length = in.getUint16();
  if (static_cast<size_t>(payload_length) + kFixedSize != size) return false;
  record.payload.assign(reinterpret_cast<const char*>(data + in.position()), payload_length);
  in.skip(payload_length);
  record.priority = static_cast<int32_t>(in.getUint32());
  record.word4 = in.getUint32();
  record.word5 = in.getUint32();
  record.kind = static_cast<int32_t>(in.getUint32());
  if (!in.ok() || in.remaining() != 0) return false;
  *out = std::move(record);
  return true;
}

std::string packReportCacheDocument(const std::vector<ReportCacheRecord>& records) {
  Io__Qovix__Pb__Cache__ReportCacheDocument document =
      IO__QOVIX__PB__CACHE__REPORT_CACHE_DOCUMENT__INIT;
  ReportField list(&document.n_reportcachelist, &document.reportcachelist);
  for (const ReportCacheRecord& record : records) {
    std::string packed = record.pack();
    if (!packed.empty()) list.values().push_back(std::move(packed));
  }
  list.store();
  std::string bytes(io__qovix__pb__cache__report_cache_document__get_packed_size(&document), '\0');
  if (!bytes.empty()) {
    io__qovix__pb__cache__report_cache_document__pack(&document,
                                                      reinterpret_cast<uint8_t*>(&bytes[0]));
  }
  // The document lives on the stack: free only what the binding stored.
  list.values().clear();
  list.store();
  return bytes;
}

bool unpackReportCacheDocument(const uint8_t* data, size_t size,
                               std::vector<ReportCacheRecord>* records) {
  records->clear();
  Io__Qovix__Pb__Cache__ReportCacheDocument* document =
      io__qovix__pb__cache__report_cache_document__unpack(nullptr, size, data);
  if (document == nullptr) {
    commons::log(commons::kLogWarning, "[RS] report cache document of %zu bytes does not parse",
                 size);
    return false;
  }
  for (size_t i = 0; i < document->n_reportcachelist; ++i) {
    const ProtobufCBinaryData& entry = document->reportcachelist[i];
    ReportCacheRecord record;
    if (entry.len == 0 || !ReportCacheRecord::unpack(entry.data, entry.len, &record)) {
      commons::log(commons::kLogWarning, "[RS] report cache entry %zu of %zu bytes skipped", i,
                   entry.len);
      continue;
    }
    records->push_back(std::move(record));
  }
  io__qovix__pb__cache__report_cache_document__free_unpacked(document, nullptr);
  return true;
}

}  // namespace rtc
}  // namespace qovix
