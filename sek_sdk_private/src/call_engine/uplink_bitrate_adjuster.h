#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_UPLINK_BITRATE_ADJUSTER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_UPLINK_BITRATE_ADJUSTER_H_

// Moves the local video encoder's target bitrate with the uplink the
// media-relay server reports (uri 102 on the call context's bandwidth-report
// signal): up by 10 % of the server's raise figure while the loss level is
// at most 4 and the current rate is below 95 % of the configured one, down
// to 105 % of its lower figure from loss level 15. Loss levels 5 to 14 and
// reports without samples change nothing.
//
//   UplinkBitrateAdjuster adjuster(&context);   // one per call
//
// Every figure is kbit/s: the report carries 16-bit kbit/s values and the
// encoder setting takes kbit/s.
//
// Thread: the major worker owns it (the call manager makes and drops it).

#include <cstdint>

#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class CallContext;
class KemBandwidthReportNotification;

class UplinkBitrateAdjuster : public SignalSubscriber {
 public:
  static constexpr int32_t kDefaultBitrateKbps = 1000;

  // `context` outlives the adjuster.
  explicit UplinkBitrateAdjuster(CallContext* context);
  ~UplinkBitrateAdjuster() override;
  UplinkBitrateAdjuster(const UplinkBitrateAdjuster&) = delete;
  UplinkBitrateAdjuster& operator=(const UplinkBitrateAdjuster&) = delete;

  void onBandwidthReport(int32_t link_index, const KemBandwidthReportNotification& report);
  // The decision on one sample; public for the loss-level tables.
  void onSample(uint8_t loss_level, uint16_t raise_kbps, uint16_t lower_kbps);

  int32_t targetBitrate() const { return target_bitrate_; }
  int32_t currentBitrate() const { return current_bitrate_; }

 private:
  void apply(int32_t kbps);

  CallContext* context_;
  int32_t target_bitrate_ = kDefaultBitrateKbps;
  int32_t current_bitrate_ = kDefaultBitrateKbps;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_UPLINK_BITRATE_ADJUSTER_H_
