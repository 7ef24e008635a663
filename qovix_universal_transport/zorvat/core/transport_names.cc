#include "qovix_universal_transport/zorvat/core/transport_names.h"

#include <cstddef>

namespace qovix {
namespace zorvat {
namespace {

template <size_t N>
std::string Lookup(const char* const (&names)[N], int value, const char* invalid) {
  if (value < 0 || static_cast<size_t>(value) >= N) return invalid;
  return names[value];
}

}  // namespace

std::string PerspectiveToString(int value) {
  static const char* const kNames[] = {"Perspective::kClient", "Perspective::kServer"};
  return Lookup(kNames, value, "INVALID_PERSPECTIVE");
}

std::string AddressChangeTypeToString(int value) {
  static const char* const kNames[] = {
      "NO_CHANGE",           "PORT_CHANGE",         "IPV4_SUBNET_CHANGE", "IPV4_TO_IPV4_CHANGE",
      "IPV4_TO_IPV6_CHANGE", "IPV6_TO_IPV4_CHANGE", "IPV6_TO_IPV6_CHANGE"};
  return Lookup(kNames, value, "INVALID_ADDRESS_CHANGE_TYPE");
}

std::string StreamErrorToString(int value) {
  static const char* const kNames[] = {"kNoError", "kTimedOut", "kReset",
                                       "kFlowControlSentTooMuchData", "kUnitializedStream"};
  return Lookup(kNames, value, "INVALID_ERROR_CODE");
}

std::string SourceToString(int value) {
  static const char* const kNames[] = {"Source::kPeer", "Source::kSelf"};
  return Lookup(kNames, value, "INVALID_SOURCE");
}

std::string ConnectionErrorToString(int value) {
  static const char* const kNames[] = {"kFailToParseNetworkPacket",
                                       "kFailToParseInitialPacket",
                                       "kFailToParseDataPacket",
                                       "kUnsupportedInitialPacket",
                                       "kInvalidHandshake",
                                       "kInvalidCryptoHandshake",
                                       "kInvalidCryptoComputeSharedKey",
                                       "kInvalidProofDemand",
                                       "kInvalidDataPacket",
                                       "kHandshakeTimedOut",
                                       "kResetByPeer",
                                       "kErrorEventTypeCount"};
  return Lookup(kNames, value, "INVALID_ERROR_TYPE");
}

}  // namespace zorvat
}  // namespace qovix
