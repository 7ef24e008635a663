#include "qovix_universal_transport/zorvat/core/connection_options.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/transport_params.h"

namespace qovix {
namespace zorvat {
namespace {

ZorvatConnectionOptions FullOptions() {
  ZorvatConnectionOptions o;
  o.max_packet_size = 1200;
  o.padding_rate = Bandwidth::FromBitsPerSecond(64000);
  o.disable_loss_detection = 2;
  o.cc_type = 3;
  o.cc_private_flag = -5;
  o.handshake_copies = 2;
  o.default_ack_delay = 25;
  o.crypto = ZorvatOptionGroup();
  o.crypto->aead = 0x47534541;
  o.crypto->crypto_required = true;
  o.proof_source = ZorvatProofSourceOptions();
  o.proof_source->certificates =
      std::vector<ZorvatCertificateConfig>{{"chain.pem", "key.pem"}, {"b.pem", "bk.pem"}};
  o.loss_threshold_max = 4;
  return o;
}

TEST(ConnectionOptionsTest, CopiesAreDeep) {
  ZorvatConnectionOptions source = FullOptions();
  ZorvatConnectionOptions copy = source;
  source.crypto->aead = 1;
  source.proof_source->certificates->at(0).key_file = "other.pem";
  source.cc_type.reset();
  EXPECT_EQ(copy.crypto->aead, 0x47534541u);
  EXPECT_EQ(copy.proof_source->certificates->at(0).key_file, "key.pem");
  EXPECT_EQ(copy.cc_type, 3);

  // Assigning a record with an absent field makes it absent; present again
  // takes the new value.
  copy = source;
  EXPECT_FALSE(copy.cc_type.has_value());
  source.cc_type = 7;
  copy = source;
  EXPECT_EQ(copy.cc_type, 7);
}

TEST(ConnectionOptionsTest, MergeTakesOnlyPresentFields) {
  ZorvatConnectionOptions local = DefaultBuilderOptions();
  local.cc_type = 2;
  local.default_ack_delay = 10;
  ZorvatConnectionOptions peer;
  peer.cc_type = 8;
  peer.handshake_copies = 1;
  local.MergeFrom(peer);
  EXPECT_EQ(local.cc_type, 8) << "the peer's request wins";
  EXPECT_EQ(local.handshake_copies, 1u);
  EXPECT_EQ(local.default_ack_delay, 10) << "absent in the peer's: kept";
  EXPECT_EQ(local.max_packet_size, 1280);
  ZorvatConnectionOptions unchanged = local;
  local.MergeFrom(ZorvatConnectionOptions());
  EXPECT_EQ(local.cc_type, unchanged.cc_type);
  EXPECT_EQ(local.crypto, unchanged.crypto);
}

TEST(ConnectionOptionsTest, BuilderDefaults) {
  const ZorvatConnectionOptions o = DefaultBuilderOptions();
  EXPECT_EQ(o.max_packet_size, 1280);
  EXPECT_EQ(o.mtu_discovery_target, 1450);
  ASSERT_TRUE(o.cc_bandwidth.has_value());
  EXPECT_EQ(o.cc_bandwidth->ToBitsPerSecond(), 0);
  ASSERT_TRUE(o.crypto.has_value());
  EXPECT_EQ(*o.crypto, ZorvatOptionGroup()) << "an empty group";
  EXPECT_FALSE(o.cc_type.has_value());
  EXPECT_FALSE(o.proof_source.has_value());
  const ZorvatConnectParams params;
  EXPECT_TRUE(params.force_new);
  EXPECT_EQ(params.connect_timeout, INT64_MAX);
}

TEST(ConnectionOptionsTest, TransportParametersRoundTrip) {
  const ZorvatConnectionOptions source = FullOptions();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(TransportParams::Serialize(source, &bytes));
  ZorvatConnectionOptions parsed;
  ASSERT_TRUE(TransportParams::Parse(&parsed, bytes));
  EXPECT_EQ(parsed.cc_type, source.cc_type);
  EXPECT_EQ(parsed.cc_private_flag, source.cc_private_flag);
  EXPECT_EQ(parsed.handshake_copies, source.handshake_copies);
  EXPECT_EQ(parsed.default_ack_delay, source.default_ack_delay);
  // Only the four parameters travel.
  EXPECT_FALSE(parsed.max_packet_size.has_value());
  EXPECT_FALSE(parsed.crypto.has_value());
  EXPECT_FALSE(parsed.loss_threshold_max.has_value());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
