#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_STREAM_STATE_DESCRIPTOR_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_STREAM_STATE_DESCRIPTOR_H_

// The JSON text telling the media-relay server which streams to forward to
// the local user, sent in the login request and in every sync message:
//
//   {"streamType":5,"clientRole":2,"peers":[[uid,mask],...]}
//
// "clientRole" only in the live profiles; "peers" only for remote users
// whose mask differs from "streamType" (none when the peer manager knows
// more than 50 users).
//
// Thread: the major worker.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

class IKemCall;

// Members written (bit 0 "streamType", bit 1 "clientRole", bit 2 "peers").
enum DescriptorMember : uint32_t {
  kDescriptorStreamType = 1,
  kDescriptorClientRole = 2,
  kDescriptorPeers = 4,
};

// `member_mask` (may be null) receives the DescriptorMember bits.
std::string makeDataStreamDescriptor(IKemCall& context, uint32_t* member_mask = nullptr);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_STREAM_STATE_DESCRIPTOR_H_
