#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LBS_MESSAGES_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LBS_MESSAGES_H_

// The report load balancer's messages: the server-list request (uri 63),
// shaped like a channel lookup under a made-up channel name, and its answer
// (uri 64), laid out like the access point's address answer.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

constexpr uint16_t kReportLbsRequestUri = 63;
constexpr uint16_t kReportLbsResponseUri = 64;
constexpr uint32_t kReportLbsFlag = 32;
// Detail keys: the area name in a request, an IP text in an answer.
constexpr uint32_t kReportLbsAreaDetail = 11;
constexpr uint32_t kReportLbsIpDetail = 1;

class ReportLbsRequest : public commons::PackableMessage {
 public:
  ReportLbsRequest() : PackableMessage(0, kReportLbsRequestUri) {}

  uint32_t flag = kReportLbsFlag;
  uint64_t timeStamp = 0;
  uint32_t reserved = 0;
  std::string appId;
  std::string channel;
  std::map<uint32_t, std::string> details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class ReportLbsResponse : public commons::PackableMessage {
 public:
  ReportLbsResponse() : PackableMessage(0, kReportLbsResponseUri) {}

  uint32_t code = 0;
  uint32_t flag = 0;
  uint64_t timeStamp = 0;
  uint32_t values[3] = {0, 0, 0};
  uint64_t value64 = 0;
  std::string text;
  std::vector<commons::ApAddressEntry> servers;
  std::map<uint32_t, std::string> details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// The IP text of an answer's address bytes: dotted IPv4 for 4 bytes (empty
// for all zeros), IPv6 text for 16; false for any other count.
bool reportLbsServerText(const std::vector<uint8_t>& ip, std::string* text);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LBS_MESSAGES_H_
