// Bytes decoded into sequences of remote-user packets, subscriptions, user
// state bits, events and timer passes against one peer manager: nothing may
// crash, the data streams of a peer stay within their cap and only known
// accounts get peers.
//
// Input: records, each an opcode byte then its fields (little-endian):
//   0: audio packet: uid u8, seq u16, codec u8, flags u8
//   1: video packet: uid u8, seq u16, stream kind u8, flags u8, flags2 u8
//   2: data-stream packet: uid u8, stream id u16, seq u16, payload length u8
//   3: sequenced packet: uid u8, seq u16, check bytes u8
//   4: subscription: user u8, what u8 (bits: 0 video, 1 wanted, 2 all)
//   5: user state: uid u8, bits u16
//   6: user event: uid u8, type u8
//   7: clock step: ms u16, then the 1000 ms and 50 ms passes
//   8: data-stream ack: uid u8, stream id u16, seq u16
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace {

using qovix::rtc::PeerManager;
using qovix::rtc::RemotePeer;
using Reader = qovix::fuzzing::FuzzReader;

// Uids 1 to 32 have accounts; the others stay unknown.
constexpr uint32_t kKnownUsers = 32;

std::string accountOf(uint32_t uid) { return "user" + std::to_string(uid); }

void checkCaps(PeerManager& peers) {
  if (peers.peerCount() > kKnownUsers + 1) abort();
  for (uint32_t uid = 1; uid <= kKnownUsers; ++uid) {
    std::shared_ptr<RemotePeer> peer = peers.findPeerByUid(uid);
    if (peer && peer->dataStreamCount() > RemotePeer::kMaxDataStreams) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now = 1000000;
  auto tick = [&now] { return now; };
  qovix::base::ParameterEngine engine;
  qovix::rtc::CallContext context(&engine, nullptr);
  context.getCallParameterHelper().setInt("rtc.peer.offline_period", 3000);
  context.getCallParameterHelper().setInt("rtc.client_type", 3);
  context.setLinkUp(true);
  for (uint32_t uid = 1; uid <= kKnownUsers; ++uid)
    context.registerUserAccount(uid, accountOf(uid));
  auto peers = std::make_shared<PeerManager>(&context, true, true, nullptr, tick);
  context.setPeerManager(peers);

  Reader in(data, size);
  while (in.more()) {
    switch (in.read(1) % 9) {
      case 0: {
        qovix::rtc::RemoteAudioPacket packet;
        packet.uid = in.read(1);
        packet.seq = static_cast<uint16_t>(in.read(2));
        packet.codec = static_cast<uint8_t>(in.read(1));
        packet.flags = static_cast<uint8_t>(in.read(1));
        packet.receiveMs = static_cast<int64_t>(now);
        peers->onAudioPacket(packet);
        break;
      }
      case 1: {
        qovix::rtc::RemoteVideoPacket packet;
        packet.media.uid = in.read(1);
        packet.media.seq = in.read(2);
        packet.media.streamNo = static_cast<uint8_t>(in.read(1));
        packet.flags = static_cast<uint8_t>(in.read(1));
        packet.flags2 = static_cast<uint8_t>(in.read(1));
        packet.media.receiveMs = static_cast<int64_t>(now);
        packet.media.payload = "v";
        peers->onVideoPacket(packet);
        break;
      }
      case 2: {
        qovix::rtc::DataStreamPacket packet;
        packet.uid = in.read(1);
        packet.streamId = static_cast<uint16_t>(in.read(2));
        packet.seq = in.read(2);
        packet.payload.assign(in.read(1) % 8, 'd');
        packet.receiveMs = static_cast<int64_t>(now);
        if ((packet.streamId & 1) != 0) {
          peers->onDataStreamPacket(packet);
        } else {
          // The same stream through the second form.
          qovix::rtc::ConvertedDataStreamPacket converted;
          converted.uid = packet.uid;
          converted.streamId = packet.streamId;
          converted.seq = packet.seq;
          converted.payload = packet.payload;
          converted.receiveMs = packet.receiveMs;
          peers->onDataStreamPacketEx(converted);
        }
        break;
      }
      case 3: {
        qovix::rtc::RemoteSequencedPacket packet;
        packet.uid = in.read(1);
        packet.seq = static_cast<uint16_t>(in.read(2));
        uint32_t checks = in.read(1);
        packet.check1 = static_cast<uint8_t>(checks & 1);
        packet.check2 = static_cast<uint8_t>((checks >> 1) & 1);
        packet.receiveMs = static_cast<int64_t>(now);
        peers->onSequencedPacket(packet);
        break;
      }
      case 4: {
        std::string user = accountOf(in.read(1) % (kKnownUsers + 4));
        uint32_t what = in.read(1);
        bool video = (what & 1) != 0;
        bool wanted = (what & 2) != 0;
        qovix::rtc::VideoSubscriptionOptions options;
        options.type = static_cast<int32_t>(what >> 4);
        options.encodedFrameOnly = (what & 8) != 0;
        if ((what & 4) != 0) {
          if (video) {
            wanted ? peers->subscribeAllVideo(options) : peers->unsubscribeAllVideo(options);
          } else {
            wanted ? peers->subscribeAllAudio() : peers->unsubscribeAllAudio();
          }
        } else if (video) {
          wanted ? peers->subscribeVideo(user, options) : peers->unsubscribeVideo(user, options);
        } else {
          wanted ? peers->subscribeAudio(user) : peers->unsubscribeAudio(user);
        }
        break;
      }
      case 5: {
        uint32_t uid = in.read(1);
        peers->applyPeerState(uid, in.read(2));
        break;
      }
      case 6: {
        uint32_t uid = in.read(1);
        peers->onPeerEvent(uid, static_cast<int32_t>(in.read(1) % 9));
        break;
      }
      case 7:
        now += in.read(2);
        peers->runStatsPass();
        peers->runRetransmitPass();
        break;
      case 8: {
        uint32_t uid = in.read(1);
        uint16_t stream = static_cast<uint16_t>(in.read(2));
        peers->onDataStreamAck(uid, stream, in.read(2));
        break;
      }
    }
    checkCaps(*peers);
  }
  context.setPeerManager(nullptr);
  return 0;
}
