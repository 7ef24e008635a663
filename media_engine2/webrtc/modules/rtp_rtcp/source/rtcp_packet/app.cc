#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/app.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

App::App() = default;
App::~App() = default;

bool App::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kAppBaseLength || payload_size % 4 != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Invalid payload length " << payload_size << " for an App packet.";
    return false;
  }
  sub_type_ = packet.fmt();
  ssrc_ = ReadBigEndian32(packet.payload());
  name_ = ReadBigEndian32(packet.payload() + 4);
  data_.assign(packet.payload() + kAppBaseLength, packet.payload() + payload_size);
  return true;
}

bool App::SetSubType(uint8_t subtype) {
  if (subtype > kMaxSubType) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "App subtype " << subtype << " does not fit 5 bits.";
    return false;
  }
  sub_type_ = subtype;
  return true;
}

bool App::SetData(const uint8_t* data, size_t length) {
  if (length % 4 != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "App data of " << length << " bytes is not a multiple of 4 bytes.";
    return false;
  }
  data_.assign(data, data + length);
  return true;
}

size_t App::BlockLength() const { return kHeaderLength + kAppBaseLength + data_.size(); }

bool App::Create(uint8_t* packet, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  CreateHeader(sub_type_, kPacketType, HeaderLength(), packet, index);
  WriteBigEndian32(packet + *index, ssrc_);
  WriteBigEndian32(packet + *index + 4, name_);
  if (data_.size() > 0) memcpy(packet + *index + kAppBaseLength, data_.data(), data_.size());
  *index += kAppBaseLength + data_.size();
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
