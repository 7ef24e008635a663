#include "qovix_universal_transport/zorvat/core/connection_options.h"

namespace qovix {
namespace zorvat {
namespace {

template <typename T>
void Take(std::optional<T>& to, const std::optional<T>& from) {
  if (from.has_value()) to = from;
}

}  // namespace

void ZorvatConnectionOptions::MergeFrom(const ZorvatConnectionOptions& other) {
  Take(max_packet_size, other.max_packet_size);
  Take(mtu_discovery_target, other.mtu_discovery_target);
  Take(padding_rate, other.padding_rate);
  Take(ping_interval, other.ping_interval);
  Take(remote_timeout, other.remote_timeout);
  Take(disable_loss_detection, other.disable_loss_detection);
  Take(cc_type, other.cc_type);
  Take(cc_private_flag, other.cc_private_flag);
  Take(handshake_copies, other.handshake_copies);
  Take(default_ack_delay, other.default_ack_delay);
  Take(cc_bandwidth, other.cc_bandwidth);
  Take(use_connection_id, other.use_connection_id);
  Take(crypto, other.crypto);
  Take(proof_source, other.proof_source);
  Take(write_scheduler_type, other.write_scheduler_type);
  Take(debug_stats_interval, other.debug_stats_interval);
  Take(cc_feedback_interval, other.cc_feedback_interval);
  Take(loss_threshold_min, other.loss_threshold_min);
  Take(loss_threshold_max, other.loss_threshold_max);
}

ZorvatConnectionOptions DefaultBuilderOptions() {
  ZorvatConnectionOptions options;
  options.max_packet_size = 1280;
  options.mtu_discovery_target = 1450;
  options.cc_bandwidth = Bandwidth::Zero();
  options.crypto = ZorvatOptionGroup();
  return options;
}

}  // namespace zorvat
}  // namespace qovix
