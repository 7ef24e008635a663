#include "sek_sdk_private/src/server_channel/kem_client/video_rexfer_sender.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"

namespace qovix {
namespace rtc {
namespace {

// The requested numbers (at most kMaxRequestCount) oldest first, in
// `ordered`: a set that spans the wrap from 65535 to 0 starts after its
// largest gap. The count.
size_t serialOrder(const std::set<uint16_t>& sequences,
                   std::array<uint16_t, VideoRexferSender::kMaxRequestCount>& ordered) {
  const size_t count = std::min(sequences.size(), ordered.size());
  std::copy_n(sequences.begin(), count, ordered.begin());
  for (size_t i = 1; i < count; ++i) {
    if (ordered[i] - ordered[i - 1] > 0x8000) {
      std::rotate(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(i),
                  ordered.begin() + static_cast<std::ptrdiff_t>(count));
      break;
    }
  }
  return count;
}

IVideoResendCache* sentVideoStore(IKemCall* context) {
  IKemCallManagerViews* views = kemCallManagerViews(context->getCallManager());
  return views != nullptr ? views->sentVideoStore() : nullptr;
}

}  // namespace

VideoRexferSender::VideoRexferSender(IKemCall* context, LinkSender link_sender, bool paced,
                                     int32_t link_index, commons::TickSource tick)
    : context_(context),
      link_sender_(std::move(link_sender)),
      paced_(paced),
      link_index_(link_index),
      tick_(commons::tickSourceOr(std::move(tick))) {}

void VideoRexferSender::setController(RexferController* controller) {
  controller_ = controller;
  pending_.clear();
  pending_bytes_ = 0;
}

void VideoRexferSender::dropRequest(size_t count) {
  ++dropped_requests_;
  ++drops_since_log_;
  const int64_t now = static_cast<int64_t>(tick_());
  if (now - last_drop_log_ <= kDropLogIntervalMs) return;
  commons::log(commons::kLogWarning,
               "[ch%d] video resend request of %u packets dropped (%u dropped since the last line)",
               link_index_, static_cast<unsigned>(count), drops_since_log_);
  last_drop_log_ = now;
  drops_since_log_ = 0;
}

bool VideoRexferSender::buildMessage(VideoPacketRecord&& packet, uint32_t request_word,
                                     KemVideoResendResponse& out) const {
  out.cid = context_->channelId();
  out.uid = context_->getLocalUid();
  out.sequence = packet.sequence;
  out.secondWord = packet.secondWord;
  out.requestWord = request_word;
  KemVideoHeader& header = out.header;
  header.word0 = packet.word0;
  header.word1 = packet.word1;
  header.word2 = packet.word2;
  header.setNibbles(packet.highNibble, packet.streamType);
  header.byte1 = packet.byte1;
  header.byte2 = packet.byte2;
  header.byte3 = packet.byte3;
  header.flags = packet.flags & ~KemVideoHeader::kFlagExtension;
  if (packet.hasExtension) {
    header.flags |= KemVideoHeader::kFlagExtension;
    header.extensionWord = packet.extensionWord;
    header.extensionList = std::move(packet.extensionList);
  }
  out.payload = std::move(packet.payload);
  return true;
}

bool VideoRexferSender::takeBudget(uint32_t size) {
  const int64_t now = static_cast<int64_t>(tick_());
  if (now - budget_window_start_ >= 1000 || now < budget_window_start_) {
    budget_window_start_ = now;
    budget_window_bytes_ = 0;
  }
  if (static_cast<double>(budget_window_bytes_ + size) > resend_rate_ * 4 * 0.125) return false;
  budget_window_bytes_ += size;
  return true;
}

void VideoRexferSender::onVideoRexferRequest(const KemVideoResendRequest& request) {
  const size_t count = request.sequences.size();
  if (count == 0 || count > kMaxRequestCount) {
    dropRequest(count);
    return;
  }
  const int kind = request.byte;
  std::array<uint16_t, kMaxRequestCount> ordered;
  const size_t ordered_count = serialOrder(request.sequences, ordered);
  if (kind == 0 || kind == 1) last_first_seq_[kind] = ordered[0];
  IVideoResendCache* store = sentVideoStore(context_);
  if (store == nullptr) return;
  // The packet after the last one asked for reached the server: that is
  // how it noticed the gap.
  if (link_sender_ && context_->getMediaControl() != nullptr && (kind == 0 || kind == 1)) {
    store->markDelivered(static_cast<uint8_t>(kind),
                         static_cast<uint16_t>(ordered[ordered_count - 1] + 1));
  }
  for (size_t i = 0; i < ordered_count; ++i) {
    const uint16_t sequence = ordered[i];
    VideoPacketRecord packet;
    packet.streamType = static_cast<uint8_t>(kind);
    if (!store->fetchForResend(sequence, packet)) continue;
    KemVideoResendResponse message;
    buildMessage(std::move(packet), request.requestWord, message);
    const uint32_t size = static_cast<uint32_t>(message.payload.size()) + kMessageOverhead;
    if (paced_) {
      const uint32_t key = (static_cast<uint32_t>(sequence) << 16) | (kind & 0x0F);
      if (controller_ == nullptr || !controller_->admitResend(0, key, size)) continue;
      pending_bytes_ += size;
      pending_.push_back(Pending{key, std::move(message)});
    } else if (link_sender_) {
      if (!takeBudget(size)) {
        ++dropped_over_budget_;
        continue;
      }
      link_sender_(message);
    }
  }
}

bool VideoRexferSender::onPacerSlot(bool refuse, bool release) {
  if (!link_sender_) return refuse || release;
  if (refuse) return true;
  if (pending_.empty()) return false;
  Pending oldest = std::move(pending_.front());
  pending_.pop_front();
  pending_bytes_ -= static_cast<int64_t>(oldest.message.payload.size()) + kMessageOverhead;
  if (!release) return false;
  link_sender_(oldest.message);
  return true;
}

int VideoRexferSender::setIntParameter(IKemCall* context, const char* key, int32_t value) {
  if (context == nullptr) return errorResult(kErrNotInitialized);
  commons::JsonDocument document;
  document.setObject();
  document.setUint(key, static_cast<uint32_t>(value));
  // Kept when no handler holds the key yet: the video engine takes it when
  // it registers.
  return context->setEngineParameters(document, true, false);
}

}  // namespace rtc
}  // namespace qovix
