#include "sek_sdk/src/facilities/stats_events/reporter/nested_report_events.h"

#include <cstdlib>

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"

namespace qovix {
namespace rtc {

namespace {

// The message `holder` holds, as a separately allocated copy that the
// parent message takes over (its free_unpacked frees it with the system
// allocator, as it frees everything it unpacked). Null only when memory
// ran out.
ProtobufCMessage* detachedCopy(ReportEventType& holder) {
  std::string packed;
  holder.pack(&packed);
  return protobuf_c_message_unpack(&holder.descriptor(), nullptr, packed.size(),
                                   reinterpret_cast<const uint8_t*>(packed.data()));
}

// An array of `count` message pointers for a repeated message field, null
// for none; released by the parent's free_unpacked.
template <typename M>
M** pointerArray(size_t count) {
  if (count == 0) return nullptr;
  return static_cast<M**>(calloc(count, sizeof(M*)));
}

}  // namespace

std::string PPrivilegeWillExpireReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__pprivilege_will_expire__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__PPrivilegeWillExpire>();
  fillCommonHeader(*this, event, m);
  // The token stays out.
  auto** infos =
      pointerArray<Io__Qovix__Pb__Kemsdk__PrivilegeExpireInfo>(privilegeExpireInfos.size());
  if (infos != nullptr) {
    size_t filled = 0;
    for (const PrivilegeExpireInfo& entry : privilegeExpireInfos) {
      ReportEventType info(io__qovix__pb__kemsdk__privilege_expire_info__descriptor);
      auto* im = info.message<Io__Qovix__Pb__Kemsdk__PrivilegeExpireInfo>();
      im->privilege = entry.privilege;
      im->remainingtime = entry.remainingTime;
      im->expirets = entry.expireTs;
      ProtobufCMessage* copy = detachedCopy(info);
      if (copy == nullptr) break;
      infos[filled++] = reinterpret_cast<Io__Qovix__Pb__Kemsdk__PrivilegeExpireInfo*>(copy);
    }
    m->privilegeexpireinfos = infos;
    m->n_privilegeexpireinfos = filled;
  }
  return packEnvelope(id, event);
}

std::string TrackSpanReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__track_span__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__TrackSpan>();
  if (std::string* text = event.field("traceid")) *text = traceId;
  if (std::string* text = event.field("id")) *text = spanId;
  if (std::string* text = event.field("spanname")) *text = spanName;
  auto** items = pointerArray<Io__Qovix__Pb__Kemsdk__Annotation>(annotations.size());
  if (items != nullptr) {
    size_t filled = 0;
    for (const Annotation& entry : annotations) {
      ReportEventType endpoint(io__qovix__pb__kemsdk__endpoint__descriptor);
      auto* em = endpoint.message<Io__Qovix__Pb__Kemsdk__Endpoint>();
      em->ipv4 = entry.ipv4;
      em->port = entry.port;
      if (std::string* text = endpoint.field("servicename")) *text = entry.serviceName;
      ProtobufCMessage* endpoint_copy = detachedCopy(endpoint);
      if (endpoint_copy == nullptr) break;

      ReportEventType annotation(io__qovix__pb__kemsdk__annotation__descriptor);
      auto* am = annotation.message<Io__Qovix__Pb__Kemsdk__Annotation>();
      am->timestamp = entry.timestamp;
      if (std::string* text = annotation.field("value")) *text = entry.value;
      ProtobufCMessage* annotation_copy = detachedCopy(annotation);
      if (annotation_copy == nullptr) {
        protobuf_c_message_free_unpacked(endpoint_copy, nullptr);
        break;
      }
      // Every annotation carries its endpoint, an empty one too.
      auto* item = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Annotation*>(annotation_copy);
      item->endpoint = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Endpoint*>(endpoint_copy);
      items[filled++] = item;
    }
    m->annotations = items;
    m->n_annotations = filled;
  }
  return packEnvelope(id, event);
}

}  // namespace rtc
}  // namespace qovix
