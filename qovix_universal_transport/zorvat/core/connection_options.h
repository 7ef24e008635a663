#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_OPTIONS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_OPTIONS_H_

// The option record of a universal-transport connection. Every field is
// optional: an absent field leaves the receiving component at its default, a
// present one overrides it. The same record holds the local options, the
// options a client asks its peer to use, and the options a peer asked for.
//
// The four fields below are the ones that travel in the client hello as
// transport parameters (TransportParams, tags 0 to 3).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"

namespace qovix {
namespace zorvat {

// Handshake crypto settings.
struct ZorvatOptionGroup {
  // AEAD and key-exchange tags (four ASCII bytes, little-endian).
  std::optional<uint32_t> aead;
  std::optional<uint32_t> key_exchange;
  // The server side requires encrypted handshakes.
  std::optional<bool> crypto_required;
  std::optional<int64_t> crypto_refresh_period;  // ms
  std::optional<int32_t> crypto_worker_threads;
  std::optional<int64_t> crypto_queue_limit;

  bool operator==(const ZorvatOptionGroup& o) const {
    return aead == o.aead && key_exchange == o.key_exchange &&
           crypto_required == o.crypto_required &&
           crypto_refresh_period == o.crypto_refresh_period &&
           crypto_worker_threads == o.crypto_worker_threads &&
           crypto_queue_limit == o.crypto_queue_limit;
  }
};

struct ZorvatCertificateConfig {
  std::string certificate_file;
  std::string key_file;

  bool operator==(const ZorvatCertificateConfig& o) const {
    return certificate_file == o.certificate_file && key_file == o.key_file;
  }
};

// Server certificates; a proof source exists only when certificates are set.
struct ZorvatProofSourceOptions {
  std::optional<std::vector<ZorvatCertificateConfig>> certificates;
  // 0: proofs on the caller's thread; otherwise a pool of this many threads.
  std::optional<int32_t> proof_worker_threads;
  std::optional<int64_t> proof_queue_limit;

  bool operator==(const ZorvatProofSourceOptions& o) const {
    return certificates == o.certificates && proof_worker_threads == o.proof_worker_threads &&
           proof_queue_limit == o.proof_queue_limit;
  }
};

// Copies are deep (every field is a value); a present field overrides the
// receiver's default, an absent one leaves it.
struct ZorvatConnectionOptions {
  // Largest datagram built, bytes.
  std::optional<int32_t> max_packet_size;
  // Final path MTU discovery target, bytes (capped at 1450 by the discoverer).
  std::optional<int32_t> mtu_discovery_target;
  // Both padding limits of the send algorithm; infinite is ignored.
  std::optional<Bandwidth> padding_rate;
  // Keep-alive and remote time-outs, ms; negative values are ignored.
  std::optional<int64_t> ping_interval;
  std::optional<int64_t> remote_timeout;
  // 1 keeps the loss detector, 0 makes a fresh one, anything else removes it.
  std::optional<int32_t> disable_loss_detection;
  // Congestion-control type 0..8; 9 keeps the current algorithm. Tag 0; a
  // negative type cannot be sent.
  std::optional<int32_t> cc_type;
  // Private flag word of the send algorithm. Tag 1, sent zero-extended.
  std::optional<int32_t> cc_private_flag;
  // Copies of each handshake packet a server sends: 0 counts as 1, above 3
  // as 3. Tag 2.
  std::optional<uint32_t> handshake_copies;
  // Default ACK delay in ms; a negative value is ignored. Tag 3.
  std::optional<int64_t> default_ack_delay;
  // Handed to the send algorithm on every apply that carries it, 0 included.
  std::optional<Bandwidth> cc_bandwidth;
  std::optional<bool> use_connection_id;
  std::optional<ZorvatOptionGroup> crypto;
  std::optional<ZorvatProofSourceOptions> proof_source;
  // Per-priority queue kind of the session's write scheduler: 0 or 1.
  std::optional<int32_t> write_scheduler_type;
  // Debug statistics period, ms; negative, 0 or INT64_MAX switch it off.
  std::optional<int64_t> debug_stats_interval;
  std::optional<int64_t> cc_feedback_interval;  // ms
  // Bounds of the loss detector's reordering threshold, packets.
  std::optional<int32_t> loss_threshold_min;
  std::optional<int32_t> loss_threshold_max;

  // Takes every field present in `other`: the peer's requested options,
  // applied after the local ones, win for the fields they carry.
  void MergeFrom(const ZorvatConnectionOptions& other);
};

// What both transport builders start a connection with.
ZorvatConnectionOptions DefaultBuilderOptions();

// What a client connect carries.
struct ZorvatConnectParams {
  std::vector<uint8_t> initial_data;
  // Options requested from the peer; only the transport parameters travel.
  ZorvatConnectionOptions options;
  // Host name the server must prove (empty: no proof demanded).
  std::string server_name;
  // Deadline of the whole connect, ms; INT64_MAX or negative: none.
  int64_t connect_timeout = std::numeric_limits<int64_t>::max();
  bool force_new = true;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_OPTIONS_H_
