#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_NAMES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_NAMES_H_

// The transport's enumerations that its log lines name, and their texts.
// A value outside an enumeration gives that enumeration's INVALID text.

#include <cstdint>
#include <string>

namespace qovix {
namespace zorvat {

enum class Perspective : uint8_t { kClient = 0, kServer = 1 };

// How the peer's address changed when a connection migrated.
enum class AddressChangeType : uint8_t {
  kNoChange = 0,
  kPortChange = 1,
  // Both IPv4, only the last byte differs.
  kIpv4SubnetChange = 2,
  kIpv4ToIpv4Change = 3,
  kIpv4ToIpv6Change = 4,
  kIpv6ToIpv4Change = 5,
  kIpv6ToIpv6Change = 6,
};

enum class ErrorSource : uint8_t { kPeer = 0, kSelf = 1 };

enum class StreamError : int16_t {
  kNoError = 0,
  kTimedOut = 1,
  kReset = 2,
  kFlowControlSentTooMuchData = 3,
  kUnitializedStream = 4,
};

enum class ConnectionError : int16_t {
  kFailToParseNetworkPacket = 0,
  kFailToParseInitialPacket = 1,
  kFailToParseDataPacket = 2,
  kUnsupportedInitialPacket = 3,
  kInvalidHandshake = 4,
  kInvalidCryptoHandshake = 5,
  kInvalidCryptoComputeSharedKey = 6,
  kInvalidProofDemand = 7,
  kInvalidDataPacket = 8,
  kHandshakeTimedOut = 9,
  kResetByPeer = 10,
  // The number of kinds, not an error.
  kErrorEventTypeCount = 11,
};

std::string PerspectiveToString(int value);
std::string AddressChangeTypeToString(int value);
std::string StreamErrorToString(int value);
std::string SourceToString(int value);
std::string ConnectionErrorToString(int value);

// The connection keeps its path state across these changes only.
inline bool KeepsPathState(AddressChangeType change) {
  return change == AddressChangeType::kNoChange || change == AddressChangeType::kPortChange ||
         change == AddressChangeType::kIpv4SubnetChange;
}

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_NAMES_H_
