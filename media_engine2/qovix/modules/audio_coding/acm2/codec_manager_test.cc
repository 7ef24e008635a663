#include "media_engine2/qovix/modules/audio_coding/acm2/codec_manager.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/audio_encoder_cng.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/red/audio_encoder_copy_red.h"

namespace webrtc {
namespace {

CodecInst Codec(const char* name, int pltype, int plfreq, int pacsize, size_t channels, int rate) {
  CodecInst codec = {};
  codec.pltype = pltype;
  strncpy(codec.plname, name, sizeof(codec.plname) - 1);
  codec.plfreq = plfreq;
  codec.pacsize = pacsize;
  codec.channels = channels;
  codec.rate = rate;
  return codec;
}

const CodecInst kPcmu = Codec("PCMU", 0, 8000, 160, 1, 64000);
const CodecInst kPcmuStereo = Codec("PCMU", 110, 8000, 160, 2, 64000);
const CodecInst kOpus = Codec("opus", 120, 48000, 960, 2, 64000);

// The encoder types from the outside in.
std::vector<const char*> Layers(AudioEncoder* encoder) {
  std::vector<const char*> layers;
  while (encoder) {
    if (dynamic_cast<AudioEncoderCng*>(encoder)) {
      layers.push_back("cng");
    } else if (dynamic_cast<AudioEncoderCopyRed*>(encoder)) {
      layers.push_back("red");
    } else {
      layers.push_back("speech");
    }
    auto inner = encoder->ContainedEncoders();
    encoder = inner.empty() ? nullptr : inner.begin()->get();
  }
  return layers;
}

TEST(CodecManagerTest, DefaultPayloadTypeMaps) {
  CodecManager manager;
  EXPECT_EQ((std::map<int, int>{{8000, 13}, {16000, 98}, {32000, 99}}),
            manager.GetStackParams()->cng_payload_types);
  EXPECT_EQ((std::map<int, int>{{8000, 127}}), manager.GetStackParams()->red_payload_types);
}

TEST(CodecManagerTest, RedAndCnDescriptionsOnlyRecordPayloadTypes) {
  CodecManager manager;
  ASSERT_TRUE(manager.RegisterEncoder(kPcmu));
  EXPECT_TRUE(manager.RegisterEncoder(Codec("red", 126, 8000, 0, 1, 0)));
  EXPECT_EQ(126, manager.GetStackParams()->red_payload_types[8000]);
  EXPECT_TRUE(manager.RegisterEncoder(Codec("CN", 105, 16000, 480, 1, 0)));
  EXPECT_EQ(105, manager.GetStackParams()->cng_payload_types[16000]);
  EXPECT_STREQ("PCMU", manager.GetCodecInst()->plname);
  // The database has comfort noise at 8, 16 and 32 kHz only.
  EXPECT_FALSE(manager.RegisterEncoder(Codec("CN", 105, 48000, 960, 1, 0)));
  EXPECT_FALSE(manager.RegisterEncoder(Codec("telephone-event", 106, 8000, 240, 1, 0)));
  EXPECT_FALSE(manager.RegisterEncoder(Codec("PCMU", 0, 8000, 160, 3, 64000)));
}

TEST(AcmEncoderStackTest, StackTable) {
  struct Case {
    const char* name;
    CodecInst codec;
    bool vad;
    bool red;
    int register_result;
    int vad_result;
    int red_result;
    std::vector<const char*> layers;
  };
  const Case cases[] = {
      {"cng around pcmu", kPcmu, true, false, 0, 0, 0, {"cng", "speech"}},
      {"red inside cng", kPcmu, true, true, 0, 0, 0, {"cng", "red", "speech"}},
      {"red alone", kPcmu, false, true, 0, 0, 0, {"red", "speech"}},
      {"no cng for stereo", kPcmuStereo, true, false, 0, -1, 0, {"speech"}},
      {"red at 48 kHz refused", kOpus, false, true, 0, 0, -1, {"speech"}},
      {"opus turns vad off",
       Codec("opus", 120, 48000, 960, 1, 32000),
       true,
       false,
       0,
       0,
       0,
       {"speech"}},
      {"stereo opus refuses vad", kOpus, true, false, 0, -1, 0, {"speech"}},
  };
  for (const Case& c : cases) {
    AcmEncoderStack stack;
    ASSERT_EQ(c.register_result, stack.RegisterSendCodec(c.codec)) << c.name;
    EXPECT_EQ(c.vad_result, stack.SetVAD(c.vad, c.vad, 0)) << c.name;
    EXPECT_EQ(c.red_result, stack.SetREDStatus(c.red)) << c.name;
    EXPECT_EQ(c.layers, Layers(stack.encoder_stack())) << c.name;
  }
}

TEST(AcmEncoderStackTest, StackPayloadTypesAndVadReadback) {
  AcmEncoderStack stack;
  ASSERT_EQ(0, stack.RegisterSendCodec(kPcmu));
  ASSERT_EQ(0, stack.SetVAD(true, true, 2));
  ASSERT_EQ(0, stack.SetREDStatus(true));
  bool dtx = false, vad = false;
  int mode = -1;
  stack.VAD(&dtx, &vad, &mode);
  EXPECT_TRUE(dtx);
  EXPECT_TRUE(vad);
  EXPECT_EQ(2, mode);
  EXPECT_TRUE(stack.REDStatus());
  EXPECT_EQ(-1, stack.SetVAD(true, true, 4));
  EXPECT_EQ(-1, stack.SetVAD(true, true, -1));
  // Codec FEC and RED exclude each other.
  EXPECT_EQ(-1, stack.SetCodecFEC(true));

  // Silence goes out as comfort noise, speech as RED around PCMU.
  AudioEncoder* encoder = stack.encoder_stack();
  rtc::Buffer out;
  AudioEncodeResult info;
  for (uint32_t ts = 0; info.encoded_bytes == 0 && !info.send_even_if_empty; ts += 80) {
    info = encoder->Encode(ts, std::vector<int16_t>(80, 0), &out);
  }
  EXPECT_EQ(13, info.payload_type);
}

TEST(AcmEncoderStackTest, CodecsWithoutEncoderAndExternalEncoders) {
  AcmEncoderStack stack;
  // G.722 is in the database but nothing here encodes it.
  EXPECT_EQ(-1, stack.RegisterSendCodec(Codec("G722", 9, 16000, 320, 1, 64000)));
  EXPECT_EQ(nullptr, stack.encoder_stack());
  EXPECT_EQ(-1, stack.RegisterExternalSendCodec(nullptr));

  AudioEncoderPcm::Config config;
  std::unique_ptr<AudioEncoder> external = AudioEncoderPcmA::Make(config);
  ASSERT_EQ(0, stack.RegisterExternalSendCodec(external.get()));
  ASSERT_EQ(0, stack.SetVAD(true, true, 0));
  ASSERT_NE(nullptr, stack.encoder_stack());
  EXPECT_EQ((std::vector<const char*>{"cng", "speech"}), Layers(stack.encoder_stack()));
  EXPECT_EQ(8000, stack.encoder_stack()->SampleRateHz());
  // A stereo codec after VAD was on: the stack is built without comfort noise.
  ASSERT_EQ(0, stack.RegisterSendCodec(kPcmuStereo));
  EXPECT_EQ((std::vector<const char*>{"speech"}), Layers(stack.encoder_stack()));
  bool dtx = true, vad = true;
  int mode = 0;
  stack.VAD(&dtx, &vad, &mode);
  EXPECT_FALSE(dtx);
}

}  // namespace
}  // namespace webrtc
