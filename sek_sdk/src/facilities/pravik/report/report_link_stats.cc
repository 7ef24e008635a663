#include "sek_sdk/src/facilities/pravik/report/report_link_stats.h"

#include <utility>

namespace qovix {
namespace rtc {
namespace {

const char kAggregate[] = "";

}  // namespace

ReportLinkStats::ReportLinkStats(Env env) : env_(std::move(env)) {}

void ReportLinkStats::count(Record* record, int32_t kind, uint32_t ReportLinkCounters::*field) {
  ++(record->counters[kind].*field);
  // Kind 0 packets are already counted under "all kinds"; once is enough.
  if (kind != 0) ++(record->counters[0].*field);
}

void ReportLinkStats::send(Record* record, int32_t kind, uint64_t key, uint32_t sequence,
                           uint64_t now) {
  auto found = record->groups.find(key);
  if (found == record->groups.end()) {
    found = record->groups.emplace(key, PacketGroup()).first;
    found->second.kind = kind;
    count(record, kind, &ReportLinkCounters::distinctSent);
  }
  count(record, found->second.kind, &ReportLinkCounters::packetsSent);
  found->second.sequences.push_back(sequence);
  found->second.lastSend = now;
  record->sequenceIndex.emplace(sequence, key);
}

void ReportLinkStats::ack(Record* record, uint32_t sequence) {
  const auto index = record->sequenceIndex.find(sequence);
  if (index == record->sequenceIndex.end()) return;
  const auto group = record->groups.find(index->second);
  if (group == record->groups.end()) return;
  if (!group->second.acked) {
    group->second.acked = true;
    count(record, group->second.kind, &ReportLinkCounters::distinctAcked);
  }
  count(record, group->second.kind, &ReportLinkCounters::acksReceived);
}

void ReportLinkStats::recordSend(const std::string& address, int32_t kind, uint64_t key,
                                 uint32_t sequence) {
  const uint64_t now = env_.tickMs();
  if (address != kAggregate) send(&records_[address], kind, key, sequence, now);
  send(&records_[kAggregate], kind, key, sequence, now);
  if (!timer_) {
    timer_ = true;
    if (env_.startTimer) env_.startTimer(kExpiryPeriodMs);
  }
}

void ReportLinkStats::recordAck(const std::string& address, uint32_t sequence) {
  if (address != kAggregate) {
    const auto found = records_.find(address);
    if (found != records_.end()) ack(&found->second, sequence);
  }
  const auto aggregate = records_.find(kAggregate);
  if (aggregate != records_.end()) ack(&aggregate->second, sequence);
}

bool ReportLinkStats::getCounters(const std::string& address, int32_t kind,
                                  ReportLinkCounters* out) const {
  const auto found = records_.find(address);
  if (found == records_.end()) return false;
  const auto counters = found->second.counters.find(kind);
  if (counters == found->second.counters.end()) return false;
  *out = counters->second;
  return true;
}

bool ReportLinkStats::getAggregate(int32_t kind, ReportLinkCounters* out) const {
  return getCounters(kAggregate, kind, out);
}

void ReportLinkStats::clear() {
  records_.clear();
  if (timer_) {
    timer_ = false;
    if (env_.stopTimer) env_.stopTimer();
  }
}

void ReportLinkStats::expire() {
  const uint64_t now = env_.tickMs();
  bool any_left = false;
  for (auto& entry : records_) {
    Record& record = entry.second;
    for (auto group = record.groups.begin(); group != record.groups.end();) {
      if (group->second.lastSend + kPacketLifetimeMs < now) {
        for (uint32_t sequence : group->second.sequences) record.sequenceIndex.erase(sequence);
        group = record.groups.erase(group);
      } else {
        ++group;
      }
    }
    any_left = any_left || !record.groups.empty();
  }
  if (!any_left && timer_) {
    timer_ = false;
    if (env_.stopTimer) env_.stopTimer();
  }
}

}  // namespace rtc
}  // namespace qovix
