#include "media_engine2/webrtc/audio/contributing_sources.h"

namespace webrtc {

namespace {
constexpr int64_t kHistoryMs = 10000;
constexpr int64_t kPruningIntervalMs = 15000;
}  // namespace

ContributingSources::ContributingSources() = default;
ContributingSources::~ContributingSources() = default;

void ContributingSources::Update(int64_t now_ms, const std::vector<uint32_t>& csrcs) {
  for (uint32_t csrc : csrcs) last_seen_ms_[csrc] = now_ms;
  if (!next_pruning_ms_) {
    next_pruning_ms_ = now_ms + kPruningIntervalMs;
  } else if (now_ms > *next_pruning_ms_) {
    DeleteOldEntries(now_ms);
    next_pruning_ms_ = now_ms + kPruningIntervalMs;
  }
}

std::vector<RtpSource> ContributingSources::GetSources(int64_t now_ms) const {
  std::vector<RtpSource> sources;
  for (const auto& [csrc, time_ms] : last_seen_ms_) {
    if (time_ms >= now_ms - kHistoryMs) sources.emplace_back(time_ms, csrc, RtpSourceType::CSRC);
  }
  return sources;
}

void ContributingSources::DeleteOldEntries(int64_t now_ms) {
  for (auto it = last_seen_ms_.begin(); it != last_seen_ms_.end();) {
    if (it->second < now_ms - kHistoryMs) {
      it = last_seen_ms_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace webrtc
