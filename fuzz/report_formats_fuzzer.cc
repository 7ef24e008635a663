// Arbitrary bytes read as each report format that comes from outside the
// process: an acknowledgement datagram, one report cache record, a report
// cache document (the cache file's body) and a report event message whose
// text fields are bound and stored again. Whatever reads cleanly must write
// back to something that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report/report_field.h"
#include "sek_sdk/src/facilities/pravik/report/report_packet.h"

namespace {

using namespace qovix::rtc;  // NOLINT

void checkRecord(const uint8_t* data, size_t size) {
  ReportCacheRecord record;
  if (!ReportCacheRecord::unpack(data, size, &record)) return;
  std::string packed = record.pack();
  // tag1 is not checked on reading and is always written as 1.
  if (packed.size() != size) abort();
  packed[2] = static_cast<char>(data[2]);
  packed[3] = static_cast<char>(data[3]);
  if (packed != std::string(reinterpret_cast<const char*>(data), size)) abort();
}

void checkDocument(const uint8_t* data, size_t size) {
  std::vector<ReportCacheRecord> records;
  if (!unpackReportCacheDocument(data, size, &records)) return;
  const std::string again = packReportCacheDocument(records);
  std::vector<ReportCacheRecord> reread;
  if (!unpackReportCacheDocument(reinterpret_cast<const uint8_t*>(again.data()), again.size(),
                                 &reread) ||
      reread != records) {
    abort();
  }
}

// The bindings over a message as protobuf-c's parser left it.
void checkBindings(const uint8_t* data, size_t size) {
  auto* tarv = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Tarv*>(
      protobuf_c_message_unpack(&io__qovix__pb__kemsdk__tarv__descriptor, nullptr, size, data));
  if (tarv == nullptr) return;
  // protobuf-c keeps unknown fields as read, and one of field number 0 (an
  // overlong tag) does not parse again once repacked. The report code never
  // repacks what it reads, so they are dropped here.
  for (unsigned i = 0; i < tarv->base.n_unknown_fields; ++i)
    free(tarv->base.unknown_fields[i].data);
  free(tarv->base.unknown_fields);
  tarv->base.unknown_fields = nullptr;
  tarv->base.n_unknown_fields = 0;
  ReportField list(&tarv->n_serveriplist, &tarv->serveriplist);
  ReportField server(&tarv->serverip);
  std::vector<std::string> before = list.values();
  list.store();
  server.store();
  const size_t packed_size = protobuf_c_message_get_packed_size(&tarv->base);
  std::vector<uint8_t> packed(packed_size);
  protobuf_c_message_pack(&tarv->base, packed.data());
  protobuf_c_message_free_unpacked(&tarv->base, nullptr);
  auto* again = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Tarv*>(protobuf_c_message_unpack(
      &io__qovix__pb__kemsdk__tarv__descriptor, nullptr, packed.size(), packed.data()));
  if (again == nullptr) abort();
  ReportField reread(&again->n_serveriplist, &again->serveriplist);
  if (reread.values().size() != before.size()) abort();
  for (size_t i = 0; i < before.size(); ++i) {
    if (reread.values()[i] != toValidUtf8(before[i])) abort();
  }
  protobuf_c_message_free_unpacked(&again->base, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportAck ack;
  if (readReportAck(data, size, &ack) && (ack.totalLength < 20 || ack.totalLength > size)) {
    abort();
  }
  checkRecord(data, size);
  checkDocument(data, size);
  checkBindings(data, size);
  return 0;
}
