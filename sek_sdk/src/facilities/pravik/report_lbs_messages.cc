#include "sek_sdk/src/facilities/pravik/report_lbs_messages.h"

#include <arpa/inet.h>

namespace qovix {
namespace rtc {

void ReportLbsRequest::marshalBody(commons::Packer& out) const {
  out.put(flag).put(timeStamp).put(reserved).put(appId).put(channel).put(details);
}

void ReportLbsRequest::unmarshalBody(commons::Unpacker& in) {
  in.get(flag).get(timeStamp).get(reserved).get(appId).get(channel).get(details);
}

void ReportLbsResponse::marshalBody(commons::Packer& out) const {
  out.put(code).put(flag).put(timeStamp).put(values[0]).put(values[1]).put(values[2]);
  out.put(value64).put(text).put(servers).put(details);
}

void ReportLbsResponse::unmarshalBody(commons::Unpacker& in) {
  in.get(code).get(flag).get(timeStamp).get(values[0]).get(values[1]).get(values[2]);
  in.get(value64).get(text).get(servers).get(details);
}

bool reportLbsServerText(const std::vector<uint8_t>& ip, std::string* text) {
  char buffer[INET6_ADDRSTRLEN] = {0};
  if (ip.size() == 4) {
    if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0) {
      text->clear();
      return true;
    }
    if (inet_ntop(AF_INET, ip.data(), buffer, sizeof(buffer)) == nullptr) return false;
  } else if (ip.size() == 16) {
    if (inet_ntop(AF_INET6, ip.data(), buffer, sizeof(buffer)) == nullptr) return false;
  } else {
    return false;
  }
  *text = buffer;
  return true;
}

}  // namespace rtc
}  // namespace qovix
