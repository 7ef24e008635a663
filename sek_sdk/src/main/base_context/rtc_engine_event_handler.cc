#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"

#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {
namespace {

// The ten timing members of a call statistics record, in the order they
// fill the structure: the counter after the doubles, then the nine members
// the packed record leaves out.
constexpr int32_t CallStatsRecord::*kTimingMembers[10] = {
    &CallStatsRecord::joinToConnectedMs,          &CallStatsRecord::joinToFirstAudioMs,
    &CallStatsRecord::joinToFirstVideoPacketMs,   &CallStatsRecord::joinToFirstCleanVideoPacketMs,
    &CallStatsRecord::flaggedVideoPackets,        &CallStatsRecord::reserved,
    &CallStatsRecord::unmuteToFirstVideoPacketMs, &CallStatsRecord::unmuteToFirstCleanVideoPacketMs,
    &CallStatsRecord::unmuteToLocalVideoTime7Ms,  &CallStatsRecord::unmuteToLocalVideoTime8Ms,
};

// The byte counters follow the connection id, in the record's order.
constexpr uint32_t CallStatsRecord::*kCounterMembers[7] = {
    &CallStatsRecord::duration,     &CallStatsRecord::txBytes,      &CallStatsRecord::rxBytes,
    &CallStatsRecord::txAudioBytes, &CallStatsRecord::txVideoBytes, &CallStatsRecord::rxAudioBytes,
    &CallStatsRecord::rxVideoBytes,
};

// The structure keeps received audio before sent audio, and received video
// before sent video.
constexpr uint16_t CallStatsRecord::*kValueMembers[7] = {
    &CallStatsRecord::txKBitRate,      &CallStatsRecord::rxKBitRate,
    &CallStatsRecord::rxAudioKBitRate, &CallStatsRecord::txAudioKBitRate,
    &CallStatsRecord::rxVideoKBitRate, &CallStatsRecord::txVideoKBitRate,
    &CallStatsRecord::lastmileDelay,
};

}  // namespace

EventStatistics statisticsOfCallStats(const CallStatsRecord& record) {
  EventStatistics stats;
  stats.counters[0] = static_cast<uint32_t>(record.connectionId);
  for (size_t i = 0; i < 7; ++i) stats.counters[i + 1] = record.*kCounterMembers[i];
  for (size_t i = 0; i < 7; ++i) stats.values[i] = record.*kValueMembers[i];
  stats.counter9 = static_cast<uint32_t>(record.userCount);
  stats.double1 = record.cpuAppUsage;
  stats.double2 = record.cpuTotalUsage;
  stats.counter10 = static_cast<uint32_t>(record.*kTimingMembers[0]);
  for (size_t i = 0; i < 9; ++i) {
    stats.uncarried[i] = static_cast<uint32_t>(record.*kTimingMembers[i + 1]);
  }
  stats.extra1 = record.txPacketLossRate;
  stats.extra2 = record.rxPacketLossRate;
  return stats;
}

CallStatsRecord callStatsOfStatistics(const EventStatistics& stats) {
  CallStatsRecord record;
  record.connectionId = static_cast<int32_t>(stats.counters[0]);
  for (size_t i = 0; i < 7; ++i) record.*kCounterMembers[i] = stats.counters[i + 1];
  for (size_t i = 0; i < 7; ++i) record.*kValueMembers[i] = stats.values[i];
  record.userCount = static_cast<int32_t>(stats.counter9);
  record.cpuAppUsage = stats.double1;
  record.cpuTotalUsage = stats.double2;
  record.*kTimingMembers[0] = static_cast<int32_t>(stats.counter10);
  for (size_t i = 0; i < 9; ++i) {
    record.*kTimingMembers[i + 1] = static_cast<int32_t>(stats.uncarried[i]);
  }
  record.txPacketLossRate = stats.extra1;
  record.rxPacketLossRate = stats.extra2;
  return record;
}

}  // namespace rtc
}  // namespace qovix
