#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_json.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// python3's json module must accept every document (the tool is a python
// program); one interpreter reads them all. A missing python3 fails the check.
bool pythonParses(const std::vector<std::string>& documents, const std::string& folder) {
  std::string paths;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::string path = folder + "/dump" + std::to_string(i) + ".json";
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    fwrite(documents[i].data(), 1, documents[i].size(), file);
    fclose(file);
    paths += " " + path;
  }
  const std::string command =
      "python3 -c \"import json,sys\n"
      "for p in sys.argv[1:]: json.loads(open(p,'rb').read().decode('utf-8'))\"" +
      paths;
  return std::system(command.c_str()) == 0;
}

DumpStage stage(int64_t count, int64_t sum) {
  DumpStage s;
  s.count = count;
  s.sum = sum;
  return s;
}

DumpSubStream subStream(int32_t width, int32_t height, int32_t bitrate) {
  DumpSubStream sub;
  sub.values[0] = width;
  sub.values[1] = height;
  sub.values[2] = bitrate;
  return sub;
}

struct DumpCase {
  const char* name;
  std::function<void(StatsDumpSnapshot*)> fill;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(StatsDumpJsonTest, EmptySnapshotHasOnlyTheFixedSections) {
  const std::string document = WriteStatsDumpJson(StatsDumpSnapshot());
  const std::string worker =
      "{\"dummy\":{},\"queuedSize\":\"0\",\"avgPickupTime\":\"0\",\"worstPickupTime\":\"0\","
      "\"pickupCount\":\"0\",\"threadTime\":\"0\"}";
  const std::string expected =
      "{\"dummy\":{},\"MetaInfo\":{\"dummy\":{},\"data_version\":\"0\",\"major_thread_cost(ms)\":"
      "\"0\"},\"SystemInfo\":{\"dummy\":{},\"proc_cpu_cycles(MI)\":\"0\",\"total_cpu_usage(%)\":"
      "\"0\",\"total_physical_mem(MB)\":\"0\",\"free_physical_mem(MB)\":\"0\","
      "\"proc_virtual_mem(MB)\":\"0\",\"i420_cache_usage(MB)\":\"0\",\"WorkerThreads\":{\"dummy\":"
      "{},\"MajorWorker\":" +
      worker + ",\"EventCenter\":" + worker + ",\"CallbackWorker\":" + worker +
      "}},\"SendSideLatency\":{\"dummy\":{}},\"RecvSideLatency\":{\"dummy\":{}},"
      "\"DetailProfiler\":{\"dummy\":{}}}";
  EXPECT_EQ(document, expected);
}

TEST(StatsDumpJsonTest, SectionEdgeCases) {
  const std::vector<DumpCase> cases = {
      {"repeated camera key",
       [](StatsDumpSnapshot* s) {
         s->cameras.resize(2);
         s->cameras[1].values[0] = 640;
       },
       {"\"CameraInfo\":{\"dummy\":{},\"frame_width\":\"0\"",
        "\"CameraInfo\":{\"dummy\":{},\"frame_width\":\"640\""},
       {}},
      {"video send stream named by its sorted SSRCs",
       [](StatsDumpSnapshot* s) {
         DumpVideoSendStream stream;
         stream.subStreams.emplace_back(20, subStream(640, 0, 500));
         stream.subStreams.emplace_back(10, subStream(320, 180, 300));
         s->videoSendStreams.push_back(stream);
       },
       {"\"VideoSendStream_10_20\":",
        "\"sub_streams\":{\"dummy\":{},\"10\":{\"dummy\":{},"
        "\"width\":\"320\""},
       {"\"20\":{"}},
      {"SSRC 4294967295 is signed in object names only",
       [](StatsDumpSnapshot* s) {
         DumpVideoSendStream stream;
         stream.subStreams.emplace_back(4294967295u, subStream(1, 1, 1));
         s->videoSendStreams.push_back(stream);
         DumpAvSync sync;
         sync.numberOfUsers = 1;
         sync.users.emplace_back(4294967295u, DumpAvSyncUser());
         s->avSyncs.push_back(sync);
         DumpAudioSendStream audio;
         audio.localSsrc = 4294967295u;
         s->audioSendStreams.push_back(audio);
       },
       {"\"VideoSendStream_4294967295\":", "\"-1\":{\"dummy\":{}",
        "\"UserAVSync_-1\":", "\"AudioSendStream_4294967295\":", "\"local_ssrc\":\"4294967295\""},
       {}},
      {"video send stream without sub-streams",
       [](StatsDumpSnapshot* s) { s->videoSendStreams.resize(1); },
       {"\"VideoSendStream\":{"},
       {"\"VideoSendStream_"}},
      {"builder names",
       [](StatsDumpSnapshot* s) { s->builders.resize(3); },
       {"\"BuilderInfo_\":{", "\"BuilderInfo_0\":{", "\"BuilderInfo_1\":{"},
       {"\"BuilderInfo_2\""}},
      {"averages",
       [](StatsDumpSnapshot* s) {
         DumpSendLatency send;
         send.capture = stage(0, 99);
         send.filters = {stage(2, 7), stage(3, -7)};
         send.encoder = stage(4, 10);
         s->sendSideLatency[7] = send;
         s->profiler.push_back({"small", stage(1, 1048575), stage(2, 9)});
         s->profiler.push_back({"one", stage(1, 1048576), stage(0, 0)});
         s->profiler.push_back({"negative", stage(1, -1048577), stage(0, 0)});
       },
       {"\"VideoStream_7\":{\"dummy\":{},\"Capture\":\"0\",\"Filter0\":\"3\",\"Filter1\":\"-2\","
        "\"Encoder\":\"2\"",
        "\"small(cycles(MI))\":\"0\",\"small(time(ms))\":\"4\"", "\"one(cycles(MI))\":\"1\"",
        "\"negative(cycles(MI))\":\"-1\""},
       {}},
      {"major worker cost adds as unsigned 32-bit",
       [](StatsDumpSnapshot* s) {
         s->majorPostCostMs = 4294967295u;
         s->majorCollectCostMs = 2;
         s->dataVersion = 9;
       },
       {"\"data_version\":\"9\",\"major_thread_cost(ms)\":\"1\""},
       {}},
      {"names from the snapshot are escaped",
       [](StatsDumpSnapshot* s) {
         s->systemInfo.minorWorkers.emplace_back(std::string("a\"b\\c\n\x01\xff\xc3\xa9"),
                                                 DumpWorker());
         s->profiler.push_back({"x\"y", DumpStage(), DumpStage()});
       },
       {"\"MinorWorker(a\\\"b\\\\c\\u000a\\u0001\\ufffd\xc3\xa9)\":",
        "\"x\\\"y(cycles(MI))\":\"0\""},
       {}},
      {"receive side keys",
       [](StatsDumpSnapshot* s) {
         DumpVideoReceiveStream stream;
         stream.streamId = 3;
         stream.decodableFb = 5;
         stream.freezeTimeMs[3] = -4;
         s->videoReceiveStreams.push_back(stream);
         DumpAudioReceiveStream audio;
         audio.values[11] = 11;
         audio.decoding[0] = 22;
         s->audioReceiveStreams.push_back(audio);
       },
       {"\"VideoReceiveStream_3\":", "\"decodable fb\":\"5\"", "\"sum_freeze_600_time_ms\":\"-4\"",
        "\"extended_highest_sequence_number\":\"0\"", "\"samples_received\":\"11\"",
        "\"decoding\":{\"dummy\":{},\"samples_received\":\"22\""},
       {"\"ext_seq_hi\""}},
  };
  std::vector<std::string> documents;
  for (const DumpCase& test : cases) {
    SCOPED_TRACE(test.name);
    StatsDumpSnapshot snapshot;
    test.fill(&snapshot);
    const std::string document = WriteStatsDumpJson(snapshot);
    for (const std::string& piece : test.present) {
      EXPECT_NE(document.find(piece), std::string::npos) << piece << "\nin " << document;
    }
    for (const std::string& piece : test.absent) {
      EXPECT_EQ(document.find(piece), std::string::npos) << piece;
    }
    documents.push_back(document);
  }
  qovix::testing::ScopedTempDir folder("stats_dump");
  EXPECT_TRUE(pythonParses(documents, folder.path()));
}

TEST(StatsDumpJsonTest, RepeatedCameraKeyCountsEveryRecord) {
  StatsDumpSnapshot snapshot;
  snapshot.cameras.resize(3);
  EXPECT_EQ(countOf(WriteStatsDumpJson(snapshot), "\"CameraInfo\":"), 3u);
}

TEST(StatsDumpJsonTest, BundleFillsSystemInfoAndProfiler) {
  StatsBundle bundle;
  bundle.dataVersion = 12;
  bundle.lastPostMs = 3;
  bundle.lastCollectMs = 4;
  bundle.systemInfo.totalCpuUsagePercent = 55;
  bundle.systemInfo.majorWorker.queuedSize = 6;
  NamedWorkerStats named;
  named.name = "audio";
  named.pickupCount = 8;
  bundle.systemInfo.workerThreads.push_back(named);
  util::TimingStatsEntry entry;
  entry.name = "decode";
  entry.first.add(3 * 1048576);
  entry.second.add(17);
  bundle.detailProfiler.push_back(entry);
  const std::string document = WriteStatsDumpJson(makeStatsDumpSnapshot(bundle));
  const std::string minor_worker = std::string("\"MinorWorker(audio)\":{\"dummy\":{},") +
                                   "\"queuedSize\":\"0\",\"avgPickupTime\":\"0\"," +
                                   "\"worstPickupTime\":\"0\",\"pickupCount\":\"8\"";
  const std::vector<std::string> pieces = {
      "\"data_version\":\"12\",\"major_thread_cost(ms)\":\"7\"", "\"total_cpu_usage(%)\":\"55\"",
      "\"MajorWorker\":{\"dummy\":{},\"queuedSize\":\"6\"", minor_worker,
      "\"decode(cycles(MI))\":\"3\",\"decode(time(ms))\":\"17\""};
  for (const std::string& piece : pieces) {
    EXPECT_NE(document.find(piece), std::string::npos) << piece;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
