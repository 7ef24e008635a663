#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_TRANSPORT_LOGIN_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_TRANSPORT_LOGIN_H_

// The login request (uri 71) that the media-relay client over the transport
// hands to the handshake as the connection's initial data.
//
//   TransportLoginInputs in = transportLoginInputs(context);
//   KemLoginRequest request;
//   if (fillTransportLogin(in, environment, ticket, &request, &size) == 0) ...
//   std::vector<uint8_t> bytes;
//   if (packTransportLogin(&request, &bytes) != 0) ...  // too large: no join
//
// The whole login must fit one 1024-byte initial-data buffer: the capability
// entry (key 30) is dropped first; a login still too large is refused.
//
// Thread: pure functions; the inputs are read on the call's worker.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace qovix {
namespace rtc {

class IKemCall;

// The most initial data the handshake takes for the login.
constexpr size_t kTransportLoginMaxBytes = 1024;
// Detail size + capability text + ticket must stay at or below this.
constexpr uint32_t kTransportLoginCapabilityLimit = 1199;
constexpr uint32_t kTransportLoginCapabilityKey = 30;
// fillTransportLogin: the login strategy allows no login.
constexpr int kTransportLoginNotAllowed = -20;
// packTransportLogin: even without the capability entry the login does not
// fit the initial data.
constexpr int kTransportLoginTooLarge = -1;

// What the call context gives the login.
struct TransportLoginInputs {
  int32_t loginStrategy = 1;
  uint32_t cid = 0;
  uint32_t uid = 0;
  int32_t networkType = -1;
  std::string sessionId;
  std::string channelName;
  std::string joinInfo;
  std::string token;
  std::string userAccount;
  bool echoTest = false;
  int32_t echoTestIntervalS = 0;
  int32_t clientType = 0;
  int32_t bitrateLimit = 0;
  int32_t channelProfile = 0;
  int32_t clientRole = 0;
  bool dualStreamMode = false;
  uint32_t streamFlags = 0;
  uint32_t streamVersion = 0;
  // The data-stream descriptor wrote its "peers" member.
  bool descriptorHasPeers = false;
  bool hasCapabilityManager = false;
};

TransportLoginInputs transportLoginInputs(IKemCall& context);

// Fills `out` (0), or leaves it untouched (kTransportLoginNotAllowed).
// `detail_size` receives the detail size the log line shows.
int fillTransportLogin(const TransportLoginInputs& in, const KemLoginEnvironment& environment,
                       const std::string& ticket, KemLoginRequest* out, uint32_t* detail_size);

// Packs `request` into at most kTransportLoginMaxBytes; drops the capability
// entry from `request` when only that makes it fit. 0 or
// kTransportLoginTooLarge (`out` then empty).
int packTransportLogin(KemLoginRequest* request, std::vector<uint8_t>* out);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_TRANSPORT_LOGIN_H_
