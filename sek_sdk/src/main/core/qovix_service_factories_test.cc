#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/log_lines.h"
#include "testing/service_fakes/service_fakes.h"

namespace qovix {
namespace base {
namespace {

using rtc::ILocalAudioTrack;
using rtc::ILocalVideoTrack;
using testing::FakeLocalAudioTrack;
using testing::FakeLocalVideoTrack;
using testing::makeFake;

// Fake makers of every kind: each records its kind and what it was handed
// (as pointer texts) and returns a fresh recording track.
class RecordingMakers {
 public:
  struct Made {
    std::string kind;
    std::vector<const void*> arguments;
    std::string name;  // the live stream's
  };

  void install() {
    rtc::ServiceTrackMakers m;
    m.recorderAudioTrack = [this] { return audio("recorder", {}); };
    m.pcmAudioTrack = [this](const qovix_refptr<rtc::IAudioPcmDataSender>& s) {
      return audio("pcm", {s.get()});
    };
    m.frameAudioTrack = [this](const qovix_refptr<rtc::IMediaNodeFactory>& f,
                               const qovix_refptr<rtc::IAudioEncodedFrameSender>& s) {
      return audio("frame", {f.get(), s.get()});
    };
    m.encodedFrameAudioTrack = [this](const qovix_refptr<rtc::IAudioEncodedFrameSender>& s) {
      return audio("encoded frame", {s.get()});
    };
    m.packetAudioTrack = [this](const qovix_refptr<rtc::IMediaPacketSender>& s) {
      return audio("packet audio", {s.get()});
    };
    m.audioDeviceManager = [this](const std::shared_ptr<commons::BaseWorker>& worker,
                                  AudioSessionStore* store,
                                  const qovix_refptr<rtc::IMediaNodeFactory>& factory) {
      note("device manager", {worker.get(), store, factory.get()});
      return qovix_refptr<rtc::IAudioDeviceManager>(
          new ::rtc::RefCountedObject<FakeDeviceManager>());
    };
    m.cameraVideoTrack = [this](const qovix_refptr<rtc::ICameraCapturer>& c) {
      return video("camera", {c.get()});
    };
    m.screenVideoTrack = [this](const qovix_refptr<rtc::IScreenCapturer>& c) {
      return video("screen", {c.get()});
    };
    m.mixedVideoTrack = [this](const qovix_refptr<rtc::IVideoMixerSource>& s) {
      return video("mixed", {s.get()});
    };
    m.transcodedVideoTrack = [this](const qovix_refptr<rtc::IVideoFrameTransceiver>& t) {
      return video("transcoded", {t.get()});
    };
    m.yuvVideoTrack = [this](const qovix_refptr<rtc::IVideoFrameSender>& s) {
      return video("yuv", {s.get()});
    };
    m.encodedImageVideoTrack = [this](const qovix_refptr<rtc::IVideoEncodedImageSender>& s,
                                      const rtc::SenderOptions&) {
      return video("encoded image", {s.get()});
    };
    m.directEncodedImageVideoTrack = [this](const qovix_refptr<rtc::IVideoEncodedImageSender>& s,
                                            const rtc::SenderOptions&) {
      return video("direct encoded image", {s.get()});
    };
    m.packetVideoTrack = [this](const qovix_refptr<rtc::IMediaPacketSender>& s) {
      return video("packet video", {s.get()});
    };
    m.liveStream = [this](const std::shared_ptr<rtc::IRtcConnection>& c, const char* name) {
      note("live stream", {c.get()}, name);
      return qovix_refptr<rtc::ILiveStream>(new ::rtc::RefCountedObject<FakeLiveStream>());
    };
    rtc::setServiceTrackMakers(std::move(m));
  }

  std::vector<Made> made() {
    qovix::commons::MutexLock lock(&mutex_);
    return made_;
  }
  // The last video track made.
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> lastVideo() {
    qovix::commons::MutexLock lock(&mutex_);
    return last_video_;
  }
  void clear() {
    qovix::commons::MutexLock lock(&mutex_);
    made_.clear();
    last_video_ = nullptr;
  }

 private:
  class FakeDeviceManager : public rtc::IAudioDeviceManager {
   public:
    qovix_refptr<rtc::IRecordingDeviceSource> createRecordingDeviceSource(const char*) override {
      return nullptr;
    }
  };
  class FakeLiveStream : public rtc::ILiveStream {
   public:
    int addPublishStreamUrl(const char*, bool) override { return 0; }
    int removePublishStreamUrl(const char*) override { return 0; }
    int setLiveTranscoding(const rtc::LiveTranscoding&) override { return 0; }
    int registerObserver(live_stream::ILiveStreamObserver*) override { return 0; }
    int unregisterObserver(live_stream::ILiveStreamObserver*) override { return 0; }
  };

  void note(const std::string& kind, std::vector<const void*> arguments, const char* name = "") {
    qovix::commons::MutexLock lock(&mutex_);
    made_.push_back({kind, std::move(arguments), name});
  }
  qovix_refptr<ILocalAudioTrack> audio(const std::string& kind, std::vector<const void*> args) {
    note(kind, std::move(args));
    return makeFake<FakeLocalAudioTrack>();
  }
  qovix_refptr<ILocalVideoTrack> video(const std::string& kind, std::vector<const void*> args) {
    note(kind, std::move(args));
    auto track = makeFake<FakeLocalVideoTrack>();
    qovix::commons::MutexLock lock(&mutex_);
    last_video_ = track;
    return track;
  }

  qovix::commons::Mutex mutex_;
  std::vector<Made> made_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> last_video_;
};

class ServiceFactoriesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    rtc::setServiceTrackMakers({});
    for (QovixService* service = QovixService::getInstance(); service != nullptr;
         service = QovixService::getInstance()) {
      service->release();
    }
  }

  // An initialised service with the given switches.
  QovixService* start(bool audio_processor = true, bool audio_device = true) {
    QovixService* service = createQovixService();
    QovixServiceConfiguration config;
    config.enableAudioProcessor = audio_processor;
    config.enableAudioDevice = audio_device;
    EXPECT_EQ(service->initialize(config), 0);
    return service;
  }

  testing::ServiceFakes fakes_;
  RecordingMakers makers_;
  qovix_refptr<rtc::IAudioPcmDataSender> pcm_ =
      new ::rtc::RefCountedObject<rtc::AudioPcmDataSenderImpl>();
  qovix_refptr<rtc::IAudioEncodedFrameSender> encoded_audio_ =
      new ::rtc::RefCountedObject<rtc::AudioEncodedFrameSenderImpl>();
  qovix_refptr<rtc::IMediaPacketSender> packets_ =
      new ::rtc::RefCountedObject<rtc::MediaPacketSenderImpl>();
  qovix_refptr<rtc::IVideoFrameSender> frames_ =
      new ::rtc::RefCountedObject<rtc::VideoFrameSenderImpl>();
  qovix_refptr<rtc::IVideoEncodedImageSender> images_ =
      new ::rtc::RefCountedObject<rtc::VideoImageSenderImpl>();
};

// Every factory of the service, by name; each answers whether it gave an
// object.
struct Factory {
  const char* name;
  std::function<bool(QovixService*)> call;
};

std::vector<Factory> allFactories(const qovix_refptr<rtc::IAudioPcmDataSender>& pcm,
                                  const qovix_refptr<rtc::IAudioEncodedFrameSender>& encoded,
                                  const qovix_refptr<rtc::IMediaPacketSender>& packets,
                                  const qovix_refptr<rtc::IVideoFrameSender>& frames,
                                  const qovix_refptr<rtc::IVideoEncodedImageSender>& images) {
  auto player = makeFake<testing::FakeMediaPlayerSource>();
  player->pcm_sender = pcm;
  player->frame_sender = frames;
  auto recording = makeFake<testing::FakeRecordingDeviceSource>();
  recording->pcm_sender = pcm;
  rtc::SenderOptions options;
  return {
      {"local audio", [](QovixService* s) { return s->createLocalAudioTrack() != nullptr; }},
      {"pcm audio", [pcm](QovixService* s) { return s->createCustomAudioTrack(pcm) != nullptr; }},
      {"encoded audio passed on",
       [encoded](QovixService* s) {
         return s->createCustomAudioTrack(encoded, rtc::MIX_DISABLED) != nullptr;
       }},
      {"encoded audio mixed",
       [encoded](QovixService* s) {
         return s->createCustomAudioTrack(encoded, rtc::MIX_ENABLED) != nullptr;
       }},
      {"packet audio",
       [packets](QovixService* s) { return s->createCustomAudioTrack(packets) != nullptr; }},
      {"player audio",
       [player](QovixService* s) { return s->createMediaPlayerAudioTrack(player) != nullptr; }},
      {"recording device audio",
       [recording](QovixService* s) {
         return s->createRecordingDeviceAudioTrack(recording) != nullptr;
       }},
      {"device manager", [](QovixService* s) { return s->createAudioDeviceManager() != nullptr; }},
      {"node factory", [](QovixService* s) { return s->createMediaNodeFactory() != nullptr; }},
      {"camera",
       [](QovixService* s) {
         return s->createCameraVideoTrack(makeFake<testing::FakeCameraCapturer>()) != nullptr;
       }},
      {"screen",
       [](QovixService* s) {
         return s->createScreenVideoTrack(makeFake<testing::FakeScreenCapturer>()) != nullptr;
       }},
      {"mixed", [](QovixService* s) { return s->createMixedVideoTrack(nullptr) != nullptr; }},
      {"transcoded",
       [](QovixService* s) { return s->createTranscodedVideoTrack(nullptr) != nullptr; }},
      {"custom frames",
       [frames](QovixService* s) { return s->createCustomVideoTrack(frames) != nullptr; }},
      {"custom encoded images",
       [images, options](QovixService* s) {
         return s->createCustomVideoTrack(images, options) != nullptr;
       }},
      {"custom packets",
       [packets](QovixService* s) { return s->createCustomVideoTrack(packets) != nullptr; }},
      {"player video",
       [player](QovixService* s) { return s->createMediaPlayerVideoTrack(player) != nullptr; }},
      {"connection",
       [](QovixService* s) {
         return s->createRtcConnection(rtc::RtcConnectionConfiguration()) != nullptr;
       }},
  };
}

TEST_F(ServiceFactoriesTest, PreconditionsDecideWhichFactoriesAnswer) {
  makers_.install();
  struct Case {
    const char* name;
    bool initialise;
    bool audio_processor;
    bool audio_device;
    // The factories (by name) that give null; all others give an object.
    std::vector<std::string> null_ones;
  };
  const std::vector<std::string> all = {"local audio",
                                        "pcm audio",
                                        "encoded audio passed on",
                                        "encoded audio mixed",
                                        "packet audio",
                                        "player audio",
                                        "recording device audio",
                                        "device manager",
                                        "node factory",
                                        "camera",
                                        "screen",
                                        "mixed",
                                        "transcoded",
                                        "custom frames",
                                        "custom encoded images",
                                        "custom packets",
                                        "player video",
                                        "connection"};
  const Case cases[] = {
      {"not initialised", false, true, true, all},
      {"everything on", true, true, true, {}},
      {"no audio processor",
       true,
       false,
       true,
       {"local audio", "pcm audio", "encoded audio mixed", "player audio", "player video"}},
      {"no audio device", true, true, false, {"recording device audio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QovixService* service = createQovixService();
    if (c.initialise) {
      QovixServiceConfiguration config;
      config.enableAudioProcessor = c.audio_processor;
      config.enableAudioDevice = c.audio_device;
      ASSERT_EQ(service->initialize(config), 0);
    }
    makers_.clear();
    for (const Factory& f : allFactories(pcm_, encoded_audio_, packets_, frames_, images_)) {
      bool expect_null =
          std::find(c.null_ones.begin(), c.null_ones.end(), f.name) != c.null_ones.end();
      EXPECT_EQ(f.call(service), !expect_null) << f.name;
    }
    if (!c.initialise) {
      EXPECT_TRUE(makers_.made().empty()) << "nothing made before initialisation";
      EXPECT_EQ(service->nextConnectionId(), 0u);
      // The live stream has no precondition.
      EXPECT_NE(service->createLiveStream(nullptr, "cdn"), nullptr);
    }
    service->release();
    ASSERT_EQ(QovixService::getInstance(), nullptr);
  }
}

TEST_F(ServiceFactoriesTest, MakersGetTheSendersSourcesAndServiceParts) {
  makers_.install();
  QovixService* service = start();
  auto player = makeFake<testing::FakeMediaPlayerSource>();
  player->pcm_sender = pcm_;
  player->frame_sender = frames_;
  auto recording = makeFake<testing::FakeRecordingDeviceSource>();
  recording->pcm_sender = pcm_;

  ASSERT_NE(service->createMediaPlayerAudioTrack(player), nullptr);
  ASSERT_NE(service->createRecordingDeviceAudioTrack(recording), nullptr);
  ASSERT_NE(service->createCustomAudioTrack(encoded_audio_, rtc::MIX_ENABLED), nullptr);
  ASSERT_NE(service->createAudioDeviceManager(), nullptr);
  ASSERT_NE(service->createMediaPlayerVideoTrack(player), nullptr);
  std::shared_ptr<rtc::IRtcConnection> connection =
      service->createRtcConnection(rtc::RtcConnectionConfiguration());
  ASSERT_NE(service->createLiveStream(connection, "show"), nullptr);

  std::shared_ptr<commons::BaseWorker> major =
      commons::utilitiesContext()->threadPool->majorWorker();
  const std::vector<RecordingMakers::Made> made = makers_.made();
  ASSERT_EQ(made.size(), 6u);
  EXPECT_EQ(made[0].kind, "pcm");
  EXPECT_EQ(made[0].arguments, std::vector<const void*>{pcm_.get()});
  EXPECT_EQ(made[1].kind, "pcm");
  EXPECT_EQ(made[1].arguments, std::vector<const void*>{pcm_.get()});
  EXPECT_EQ(made[2].kind, "frame");
  EXPECT_EQ(made[2].arguments,
            (std::vector<const void*>{service->getMediaNodeFactory().get(), encoded_audio_.get()}));
  EXPECT_EQ(made[3].kind, "device manager");
  EXPECT_EQ(made[3].arguments,
            (std::vector<const void*>{major.get(), service->getAudioSessionStore(),
                                      service->getMediaNodeFactory().get()}));
  EXPECT_EQ(made[4].kind, "yuv");
  EXPECT_EQ(made[4].arguments, std::vector<const void*>{frames_.get()});
  EXPECT_EQ(made[5].kind, "live stream");
  EXPECT_EQ(made[5].arguments, std::vector<const void*>{connection.get()});
  EXPECT_EQ(made[5].name, "show");
  connection.reset();
  service->release();
}

TEST_F(ServiceFactoriesTest, MissingMakersAnswerNullAndLogOncePerKind) {
  QovixService* service = start();
  testing::LogLines lines;
  EXPECT_EQ(service->createLocalAudioTrack(), nullptr);
  EXPECT_EQ(service->createLocalAudioTrack(), nullptr);
  EXPECT_EQ(service->createCameraVideoTrack(nullptr), nullptr);
  EXPECT_EQ(service->createCustomVideoTrack(images_, rtc::SenderOptions()), nullptr);
  EXPECT_EQ(service->createLiveStream(nullptr, "x"), nullptr);
  EXPECT_EQ(service->createAudioDeviceManager(), nullptr);
  EXPECT_EQ(lines.count("[AGS]: no recording audio track can be made", commons::kLogWarning), 1);
  EXPECT_EQ(lines.count("[AGS]: no camera video track can be made", commons::kLogWarning), 1);
  EXPECT_EQ(lines.count("[AGS]: no encoded image video track can be made", commons::kLogWarning),
            1);
  EXPECT_EQ(lines.count("[AGS]: no live stream can be made", commons::kLogWarning), 1);
  EXPECT_EQ(lines.count("[AGS]: no audio device manager can be made", commons::kLogWarning), 1);
  EXPECT_EQ(lines.count("can be made", commons::kLogWarning), 5) << lines.all();
  EXPECT_EQ(lines.count("Create camera video track"), 0) << "no creation line without a track";
  service->release();
}

TEST_F(ServiceFactoriesTest, VideoTracksGetDefaultsACreationLineAndStartDisabled) {
  makers_.install();
  QovixService* service = start();
  auto player = makeFake<testing::FakeMediaPlayerSource>();
  player->frame_sender = frames_;
  struct Case {
    const char* name;
    std::function<qovix_refptr<ILocalVideoTrack>()> make;
    const char* line;  // null: none
    std::vector<std::string> calls;
  };
  const std::vector<std::string> ending = {"setVideoEncoderConfiguration 640x360", "setEnabled 0"};
  const Case cases[] = {
      {"camera", [&] { return service->createCameraVideoTrack(nullptr); },
       "[AGS]: Create camera video track ", ending},
      {"screen", [&] { return service->createScreenVideoTrack(nullptr); },
       "[AGS]: Create screen video track ", ending},
      {"mixed", [&] { return service->createMixedVideoTrack(nullptr); },
       "[AGS]: Create mixer video track ", ending},
      {"transcoded", [&] { return service->createTranscodedVideoTrack(nullptr); },
       "[AGS]: Create mixer video track ", ending},
      {"frames", [&] { return service->createCustomVideoTrack(frames_); },
       "[AGS]: Create custom video track ", ending},
      {"packets", [&] { return service->createCustomVideoTrack(packets_); }, nullptr, {}},
      {"player",
       [&] { return service->createMediaPlayerVideoTrack(player); },
       nullptr,
       {"setVideoEncoderConfiguration 640x360"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makers_.clear();
    testing::LogLines lines;
    qovix_refptr<ILocalVideoTrack> track = c.make();
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track.get(), makers_.lastVideo().get());
    EXPECT_EQ(makers_.lastVideo()->log.calls(), c.calls);
    if (c.line != nullptr) {
      EXPECT_EQ(lines.count(c.line + testing::pointerText(track.get()), commons::kLogInfo), 1)
          << lines.all();
    } else {
      EXPECT_EQ(lines.count("[AGS]: Create "), 0) << lines.all();
    }
  }
  // The frame track's line keeps its trailing space.
  testing::LogLines lines;
  qovix_refptr<ILocalVideoTrack> track = service->createCustomVideoTrack(frames_);
  EXPECT_EQ(lines.count("[AGS]: Create custom video track " + testing::pointerText(track.get()) +
                        " with frame receiver. "),
            1);
  service->release();
}

TEST_F(ServiceFactoriesTest, EncodedImageTracksByCongestionControlMode) {
  makers_.install();
  QovixService* service = start();
  struct Case {
    int cc_mode;
    int codec;
    const char* kind;  // null: no track
    bool refused_line;
  };
  const Case cases[] = {
      {0, 6, "encoded image", false},
      {0, 2, "encoded image", false},
      {1, 2, "direct encoded image", false},
      {1, 6, nullptr, true},
      {2, 2, nullptr, false},
      {-1, 6, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cc_mode) + "/" + std::to_string(c.codec));
    makers_.clear();
    testing::LogLines lines;
    rtc::SenderOptions options;
    options.ccMode = c.cc_mode;
    options.codec = c.codec;
    qovix_refptr<ILocalVideoTrack> track = service->createCustomVideoTrack(images_, options);
    EXPECT_EQ(
        lines.count("[AGS]: Not support to create Generic codec video tracks with CC_DISABLED",
                    commons::kLogError),
        c.refused_line ? 1 : 0);
    if (c.kind == nullptr) {
      EXPECT_EQ(track, nullptr);
      EXPECT_TRUE(makers_.made().empty());
      continue;
    }
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(makers_.made().size(), 1u);
    EXPECT_EQ(makers_.made()[0].kind, c.kind);
    EXPECT_EQ(makers_.lastVideo()->log.calls(),
              (std::vector<std::string>{"setVideoEncoderConfiguration 640x360",
                                        "setupEncodedImagePipeline", "setEnabled 0"}));
    EXPECT_EQ(lines.count("[AGS]: Create custom video track " + testing::pointerText(track.get()) +
                              " with encoded image receiver.",
                          commons::kLogInfo),
              1);
  }
  service->release();
}

TEST_F(ServiceFactoriesTest, CameraCaptureModeFollowsTheCapturePolicy) {
  makers_.install();
  struct Case {
    const char* value;  // null: no entry
    const char* mode;
    const char* line;
  };
  const Case cases[] = {
      {"true", "setCaptureOption 0", "[AGS]: TDS value found for camera capture yuv : true"},
      {"false", "setCaptureOption 1", "[AGS]: TDS value found for camera capture yuv : false"},
      {"TRUE", "setCaptureOption 1", "[AGS]: no TDS value found for camera capture yuv"},
      {nullptr, "setCaptureOption 1", "[AGS]: no TDS value found for camera capture yuv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "none");
    fakes_.tds.clear();
    if (c.value != nullptr) {
      fakes_.tds["tag.camera_capture_policy/0/rtc.enable_camera_capture_yuv"] = c.value;
    }
    QovixService* service = start();
    testing::LogLines lines;
    auto capturer = makeFake<testing::FakeCameraCapturer>();
    qovix_refptr<ILocalVideoTrack> track = service->createCameraVideoTrack(capturer);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(capturer->log.calls(), std::vector<std::string>{c.mode});
    EXPECT_EQ(lines.count(c.line, commons::kLogInfo), 1) << lines.all();
    EXPECT_EQ(lines.count("camera capture yuv"), 1);
    // Without a capturer nothing is looked up; the track is still made.
    lines.clear();
    EXPECT_NE(service->createCameraVideoTrack(nullptr), nullptr);
    EXPECT_EQ(lines.count("camera capture yuv"), 0);
    service->release();
  }
}

TEST_F(ServiceFactoriesTest, ApiTraceLinesCarryTheArgumentsAndTheNextConnectionId) {
  makers_.install();
  QovixService* service = start();
  testing::LogLines trace(commons::kLogApiTrace);
  rtc::RtcConnectionConfiguration config;
  config.audioSubscriptionOptions.bytesPerSample = 2;
  config.audioSubscriptionOptions.numberOfChannels = 1;
  config.audioSubscriptionOptions.sampleRateHz = 16000;
  std::shared_ptr<rtc::IRtcConnection> connections[] = {
      service->createRtcConnection(config), service->createRtcConnection(config),
      service->createRtcConnectionEx(rtc::RtcConnectionConfigurationEx())};
  auto capturer = makeFake<testing::FakeCameraCapturer>();
  service->createCameraVideoTrack(capturer);
  rtc::SenderOptions options;
  options.ccMode = 1;
  options.codec = 6;
  service->createCustomVideoTrack(images_, options);

  EXPECT_EQ(trace.count("QovixService::createRtcConnection(this:" + testing::pointerText(service) +
                        ", cfg:(autoSubscribeAudio:1, autoSubscribeVideo:1, "
                        "enableAudioRecordingOrPlayout:1,maxSendBitrate:-1, minPort:0, maxPort:0, "
                        "audioSubscriptionOptions:(bytesPerSample:2, numberOfChannels:1, "
                        "sampleRateHz:16000), clientRoleType:2), connId:1)"),
            1)
      << trace.all();
  EXPECT_EQ(trace.count("QovixService::createRtcConnectionEx(this:"), 1);
  EXPECT_EQ(trace.count("enableAudioRecordingOrPlayout:1maxSendBitrate:-1"), 1);
  EXPECT_EQ(trace.count("clientType:0, kemList.size:0), connId:2)"), 1);
  EXPECT_EQ(
      trace.count("QovixService::createCameraVideoTrack(this:" + testing::pointerText(service) +
                  ", videoSource:" + testing::pointerText(capturer.get()) + ")"),
      1);
  EXPECT_EQ(
      trace.count("QovixService::createCustomVideoTrack(this:" + testing::pointerText(service) +
                  ", videoSource:" + testing::pointerText(images_.get()) + ", ccMode:1, codec:6)"),
      1);
  // Connections go before the service's base context does.
  for (std::shared_ptr<rtc::IRtcConnection>& connection : connections) connection.reset();
  service->release();
}

TEST_F(ServiceFactoriesTest, InitializeAndReleaseAreTraced) {
  // Read from the API log file: the lines are written while the service
  // opens its log files.
  std::string folder = fakes_.useConfigFolder("trace");
  QovixService* service = createQovixService();
  const std::string self = testing::pointerText(service);
  QovixServiceConfigEx config;
  config.engineType = 1;
  config.enableVideo = true;
  config.bitrateConstraints = BitrateConstraints{1, 2, 3};
  ASSERT_EQ(service->initializeEx(config), 0);
  ASSERT_EQ(service->initializeEx(config), 0);
  EXPECT_EQ(service->release(), 0);
  EXPECT_EQ(service->release(), 0);
  spdlog::shutdown();
  std::string log = testing::readFile(folder + "/qovixapi.log");
  EXPECT_EQ(testing::countOf(log, "QovixService::initializeEx(this:" + self +
                                      ", engineType:1, enableAudioProcessor:1, "
                                      "enableAudioDevice:1, enableVideo:1, context:"),
            1)
      << log;
  EXPECT_EQ(testing::countOf(log, "bitrateConstraints:(min:1, start:2, max:3))"), 1);
  EXPECT_GE(testing::countOf(log, "QovixService::release(this:" + self + ", void)"), 1);
}

}  // namespace
}  // namespace base
}  // namespace qovix
