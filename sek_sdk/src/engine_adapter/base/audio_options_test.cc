#include "sek_sdk/src/engine_adapter/base/audio_options.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace rtc {
namespace {

AudioOptions parsed(const char* text, bool* taken = nullptr) {
  AudioOptions options;
  const bool result = ParseAudioStateJson(commons::JsonDocument(text), &options);
  if (taken != nullptr) *taken = result;
  return options;
}

TEST(AudioOptionsJsonTest, TakesOnlyMembersOfTheRightKind) {
  struct Case {
    const char* text;
    bool taken;
    std::optional<bool> ns;
    std::optional<int32_t> delay;
  };
  const Case cases[] = {
      {"{\"unknown\":1}", false, {}, {}},
      {"", false, {}, {}},
      {"[1,2]", false, {}, {}},
      {"{\"APM_ENABLE_NS\":true}", true, true, {}},
      {"{\"apm_enable_ns\":false,\"Apm_Enable_Ns\":true}", true, false, {}},
      {"{\"apm_enable_ns\":1}", false, {}, {}},
      {"{\"apm_enable_ns\":null}", false, {}, {}},
      {"{\"apm_delay_offset_ms\":12.9}", true, {}, 12},
      {"{\"apm_delay_offset_ms\":-12.9}", true, {}, -12},
      // Low 32 bits of the 64-bit integer.
      {"{\"apm_delay_offset_ms\":4294967297}", true, {}, 1},
      // Outside the 64-bit range: not taken.
      {"{\"apm_delay_offset_ms\":1e19}", false, {}, {}},
      {"{\"apm_delay_offset_ms\":-1e300}", false, {}, {}},
      {"{\"apm_delay_offset_ms\":\"12\"}", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool taken = false;
    const AudioOptions options = parsed(c.text, &taken);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(options.apm_enable_ns, c.ns);
    EXPECT_EQ(options.apm_delay_offset_ms, c.delay);
  }
}

TEST(AudioOptionsJsonTest, KeysOutsideTheReaderAreIgnoredAndMissingKeysKeepTheirState) {
  AudioOptions options;
  options.acm_bitrate = 32000;
  EXPECT_TRUE(ParseAudioStateJson(
      commons::JsonDocument("{\"adm_audio_source\":5,\"adm_force_use_bluetooth_a2dp\":true,"
                            "\"playout_volume_percent\":50}"),
      &options));
  EXPECT_FALSE(options.adm_audio_source.has_value());
  EXPECT_FALSE(options.playout_volume_percent.has_value());
  EXPECT_EQ(options.adm_force_use_bluetooth_a2dp, 1);
  EXPECT_EQ(options.acm_bitrate, 32000);
}

TEST(AudioOptionsJsonTest, RenderingWritesTheOutKeysAndReadsBack) {
  AudioOptions options;
  options.audio_scenario = 3;
  options.adm_force_use_bluetooth_a2dp = 1;
  options.adm_playout_bufsize_factor = 1.5f;
  options.apm_enable_tone_remover = true;  // in only
  options.playout_volume_percent = 80;     // no key
  options.apm_enable_aec = false;
  const std::string text = renderAudioOptionsJson(options);
  commons::JsonDocument document(text);
  ASSERT_TRUE(document.isObject()) << text;
  EXPECT_EQ(document.getInt("audio_scenario", -1), 3);
  EXPECT_TRUE(document.getBool("adm_force_use_bluetooth_a2dp", false));
  EXPECT_DOUBLE_EQ(document.getDouble("adm_playout_bufsize_factor", 0), 1.5);
  EXPECT_EQ(document.getItem("apm_enable_tone_remover"), nullptr);
  EXPECT_EQ(document.getItem("playout_volume_percent"), nullptr);
  EXPECT_EQ(document.getItem("apm_enable_ns"), nullptr);

  AudioOptions back;
  EXPECT_TRUE(ParseAudioStateJson(document, &back));
  EXPECT_EQ(back.audio_scenario, 3);
  EXPECT_EQ(back.adm_force_use_bluetooth_a2dp, 1);
  EXPECT_EQ(back.apm_enable_aec, false);
  EXPECT_FALSE(back.adm_playout_bufsize_factor.has_value());  // not read
  EXPECT_EQ(renderAudioOptionsJson(AudioOptions()), "{}");
}

TEST(AudioOptionsRecordTest, ChangesAndMerge) {
  AudioOptions before;
  before.apm_enable_aec = true;
  before.acm_bitrate = 48000;
  before.apm_ns_level = 2;
  AudioOptions now;
  now.apm_enable_aec = true;
  now.acm_bitrate = 48000;
  EXPECT_EQ(audioOptionsChanges(before, now), AudioOptions());

  now.acm_bitrate = 24000;
  now.audio_routing = 1;
  AudioOptions changes = audioOptionsChanges(before, now);
  AudioOptions expected;
  expected.acm_bitrate = 24000;
  expected.audio_routing = 1;
  EXPECT_EQ(changes, expected);

  // A NaN always counts as a change, even against a NaN.
  before.adm_playout_bufsize_factor = std::numeric_limits<float>::quiet_NaN();
  now.adm_playout_bufsize_factor = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(audioOptionsChanges(before, now).adm_playout_bufsize_factor.has_value());

  AudioOptions target = before;
  EXPECT_TRUE(mergeAudioOptions(&target, AudioOptions()));
  EXPECT_EQ(target.acm_bitrate, 48000);
  EXPECT_EQ(target.apm_ns_level, 2);
  EXPECT_TRUE(mergeAudioOptions(&target, now));
  EXPECT_EQ(target.acm_bitrate, 24000);
  EXPECT_EQ(target.apm_ns_level, 2);  // absent in the source: kept
}

TEST(OptionsLayersTest, LowerLayersWinAndTheEffectiveRecordOnlyGains) {
  AudioOptionsLayers layers;
  const AudioOptions initial = layers.effective();
  EXPECT_EQ(initial.acm_bitrate, 48000);
  EXPECT_EQ(initial.adm_audio_source, 7);
  EXPECT_FALSE(initial.apm_enable_aec.has_value());
  EXPECT_EQ(layers.layer(7), initial);

  AudioOptions low;
  low.acm_bitrate = 16000;
  low.apm_enable_aec = true;
  AudioOptions high;
  high.acm_bitrate = 32000;
  EXPECT_TRUE(layers.setLayer(4, low));
  EXPECT_TRUE(layers.setLayer(1, high));
  EXPECT_EQ(layers.effective().acm_bitrate, 32000);
  EXPECT_EQ(layers.effective().apm_enable_aec, true);
  // A less important layer does not override.
  low.acm_bitrate = 8000;
  EXPECT_TRUE(layers.setLayer(5, low));
  EXPECT_EQ(layers.effective().acm_bitrate, 32000);

  for (int refused : {7, 8, -1, 9}) {
    AudioOptions record;
    record.acm_bitrate = 1;
    EXPECT_FALSE(layers.setLayer(refused, record)) << refused;
  }
  EXPECT_EQ(layers.effective().acm_bitrate, 32000);
  EXPECT_EQ(layers.layer(7), initial);

  // Layers are merged into: an empty record changes nothing.
  const AudioOptions effective = layers.effective();
  EXPECT_TRUE(layers.setLayer(0, AudioOptions()));
  EXPECT_EQ(layers.effective(), effective);
}

TEST(OptionsLayersTest, ThePlainHolderNeitherMergesNorReportsChanges) {
  OptionsLayers<AudioOptions> plain;
  AudioOptions record;
  record.acm_codec = 3;
  EXPECT_FALSE(plain.setLayer(0, record));
  EXPECT_FALSE(plain.layer(0).acm_codec.has_value());
  EXPECT_EQ(plain.changes(AudioOptions(), record), AudioOptions());
}

TEST(OptionsLayersTest, OptionSetDefaultsAndChanges) {
  AudioOptionSetLayers layers;
  const AudioOptionSet effective = layers.effective();
  EXPECT_EQ(effective.echoCancellation, true);
  EXPECT_EQ(effective.echoCancellerOption7, false);
  EXPECT_EQ(effective.residualEchoDetector, true);
  EXPECT_FALSE(effective.comfortNoise.has_value());
  AudioOptionSet now = effective;
  now.agcTargetLevel = 3;
  now.echoCancellation = false;
  const AudioOptionSet changes = layers.changes(effective, now);
  EXPECT_EQ(changes.agcTargetLevel, 3);
  EXPECT_EQ(changes.echoCancellation, false);
  EXPECT_FALSE(changes.autoGainControl.has_value());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
