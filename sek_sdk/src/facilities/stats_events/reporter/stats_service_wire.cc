#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace rtc {

namespace {

void putLe32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

uint32_t statsServiceFragmentCount(size_t length) {
  if (length == 0) return 0;
  return static_cast<uint32_t>(((length - 1) >> 10) + 1);
}

void forEachStatsServiceDatagram(StatsServiceMessageKind kind, uint32_t sequence,
                                 const std::string& text,
                                 const std::function<void(const uint8_t*, size_t)>& send) {
  const uint32_t count = statsServiceFragmentCount(text.size());
  if (count == 0) return;
  std::array<uint8_t, kStatsServiceDatagramSize> datagram{};
  putLe32(&datagram[0], kStatsServiceMagic);
  putLe32(&datagram[4], static_cast<uint32_t>(kind));
  putLe32(&datagram[8], sequence);
  putLe32(&datagram[12], count);
  for (uint32_t index = 0; index < count; ++index) {
    const size_t offset = static_cast<size_t>(index) * kStatsServicePayloadSize;
    const size_t length = std::min(kStatsServicePayloadSize, text.size() - offset);
    putLe32(&datagram[16], index);
    putLe32(&datagram[20], static_cast<uint32_t>(length));
    memcpy(&datagram[kStatsServiceHeaderSize], text.data() + offset, length);
    send(datagram.data(), datagram.size());
  }
}

bool readStatsServiceHeader(const uint8_t* datagram, size_t size, StatsServiceHeader* header) {
  if (datagram == nullptr || size != kStatsServiceDatagramSize) return false;
  header->magic = getLe32(datagram);
  header->kind = getLe32(datagram + 4);
  header->sequence = getLe32(datagram + 8);
  header->fragmentCount = getLe32(datagram + 12);
  header->fragmentIndex = getLe32(datagram + 16);
  header->fragmentLength = getLe32(datagram + 20);
  return header->magic == kStatsServiceMagic && header->fragmentCount != 0 &&
         header->fragmentIndex < header->fragmentCount && header->fragmentLength != 0 &&
         header->fragmentLength <= kStatsServicePayloadSize;
}

bool parseStatsServiceRequest(const uint8_t* data, size_t length, StatsServiceRequest* request) {
  request->name.clear();
  request->params.clear();
  if (data == nullptr || length == 0) return false;
  commons::JsonDocument document;
  if (!document.parse(reinterpret_cast<const char*>(data), length) || !document.isObject()) {
    return false;
  }
  bool have_name = false;
  bool have_params = false;
  for (commons::JsonDocument member = document.firstChild(); member.isValid();
       member = member.next()) {
    const char* key = member.key();
    if (key == nullptr) continue;
    if (!have_name && strcmp(key, "req") == 0) {
      have_name = true;
      if (member.isString()) request->name = member.asString("");
    } else if (!have_params && strcmp(key, "params") == 0) {
      have_params = true;
      if (!member.isObject()) continue;
      for (commons::JsonDocument param = member.firstChild(); param.isValid();
           param = param.next()) {
        const char* param_key = param.key();
        if (param_key == nullptr) continue;
        request->params[param_key] = param.isString() ? param.asString("") : param.toString(false);
      }
    }
  }
  return true;
}

}  // namespace rtc
}  // namespace qovix
