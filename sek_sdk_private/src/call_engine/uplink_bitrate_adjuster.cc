#include "sek_sdk_private/src/call_engine/uplink_bitrate_adjuster.h"

#include <algorithm>

#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"

namespace qovix {
namespace rtc {

UplinkBitrateAdjuster::UplinkBitrateAdjuster(CallContext* context) : context_(context) {
  context_->bandwidthReportSignal.connect(
      this, [this](int32_t link_index, const KemBandwidthReportNotification& report) {
        onBandwidthReport(link_index, report);
      });
  TargetBitrateRecord record;
  if (context_->getTargetBitrates(record) && record.bitrateKbps() > 0) {
    target_bitrate_ = current_bitrate_ = record.bitrateKbps();
  }
}

UplinkBitrateAdjuster::~UplinkBitrateAdjuster() {
  context_->bandwidthReportSignal.disconnect(this);
}

void UplinkBitrateAdjuster::onBandwidthReport(int32_t /*link_index*/,
                                              const KemBandwidthReportNotification& report) {
  // Only the newest sample counts; a report without one says nothing.
  if (report.samples.empty()) return;
  const KemBandwidthSample& last = report.samples.back();
  onSample(last.lossLevel, last.raiseBitrate, last.lowerBitrate);
}

void UplinkBitrateAdjuster::onSample(uint8_t loss_level, uint16_t raise_kbps, uint16_t lower_kbps) {
  const int32_t current = current_bitrate_;
  if (loss_level <= 4) {
    if (current >= static_cast<int32_t>(target_bitrate_ * 0.95)) return;
    const int32_t raised = static_cast<int32_t>(std::min<int32_t>(raise_kbps, current) * 1.1);
    // No step of less than 20.
    if (current + 20 >= raised) return;
    apply(raised);
  } else if (loss_level >= 15) {
    apply(static_cast<int32_t>(std::min<int32_t>(lower_kbps, current) * 1.05));
  }
}

void UplinkBitrateAdjuster::apply(int32_t kbps) {
  TargetBitrateRecord setting;
  setting.values[TargetBitrateRecord::kBitrateKbps] = kbps;
  setting.values[9] = 0;
  if (IMediaControl* control = context_->getMediaControl()) control->setEncoderSetting(setting);
  current_bitrate_ = kbps;
}

}  // namespace rtc
}  // namespace qovix
