#include "sek_sdk_private/src/server_channel/kem_client/kem_login_refusal.h"

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"

namespace qovix {
namespace rtc {

int32_t kemLoginRefusalCode(uint32_t server_code, int32_t link_index) {
  switch (server_code) {
    case 7:
      commons::log(commons::kLogInfo, "[ch%d] connection aborted due to invalid ticket",
                   link_index);
      return kKemInvalidTicket;
    case 8:
    case 9:
    case 10:
      commons::log(commons::kLogInfo, "[ch%d] connection aborted due to kem refused, code=%d",
                   link_index, static_cast<int>(server_code));
      return kKemRefusedByServer;
    case 14:
    case 15:
    case 16:
      commons::log(commons::kLogInfo, "[ch%d] connection rejected due to client is banned, code=%d",
                   link_index, static_cast<int>(server_code));
      return kKemBanned;
    default:
      return kKemRefused;
  }
}

}  // namespace rtc
}  // namespace qovix
