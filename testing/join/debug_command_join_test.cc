// Debug commands sent to a joined call of a running SDK: the connection
// joins through the loopback stand-ins, its local user carries the
// product's diagnostics uploader, and the material the commands gather
// leaves over HTTPS for the upload receiver (nginx in front of a recording
// server), with the call's own channel and user in the form.

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/diag_uploader_service.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/http/multipart_form.h"
#include "testing/diag_receiver/diag_receiver.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

// The entries of a zip archive held in memory: name -> content.
std::map<std::string, std::string> unzipAll(const std::string& path, const std::string& bytes) {
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen(path.c_str());
  if (zip == nullptr) return entries;
  for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
    char name[256] = {};
    unz_file_info info;
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      break;
    }
    std::string content(info.uncompressed_size, '\0');
    const int read = unzReadCurrentFile(zip, &content[0], static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    if (read != static_cast<int>(content.size())) break;
    entries[name] = content;
  }
  unzClose(zip);
  return entries;
}

class DebugCommandJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_services_ = rtc::localUserServices();
    // What the engine installs when it makes the service.
    rtc::installDiagUploaderService();
    ASSERT_TRUE(servers_.start());
    ASSERT_EQ(0, mkdir((folder_.path() + "/nginx").c_str(), 0700));
    receiver_ = std::make_unique<DiagReceiver>(folder_.path() + "/nginx");
    ASSERT_TRUE(receiver_->start()) << receiver_->errorLog();
    // The diagnostics service is the receiver, trusted through the test CA
    // the stand-ins' settings already carry.
    commons::DeploymentSettings settings = commons::DeploymentSettings::current();
    settings.diagServiceHost = "127.0.0.1";
    settings.diagServicePort = receiver_->port();
    settings.diagServiceKey = "key-of-the-join-test";
    commons::DeploymentSettings::install(settings);
    service_ = std::make_unique<JoinService>(folder_.path() + "/sdk");
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    service_.reset();
    if (receiver_) receiver_->stop();
    servers_.stop();  // the settings from before the stand-ins
    rtc::setLocalUserServices(saved_services_);
  }

  static std::string command(const std::string& name, const std::string& uuid) {
    return R"({"rtc.debug.command":{"command":")" + name + R"(","uuid":")" + uuid + R"("}})";
  }

  ScopedTempDir folder_{"qovix_debug_join"};
  rtc::LocalUserServices saved_services_;
  JoinStandIns servers_;
  std::unique_ptr<DiagReceiver> receiver_;
  std::unique_ptr<JoinService> service_;
};

TEST_F(DebugCommandJoinTest, CommandsOfAJoinedCallUploadTheirMaterialOnceDebuggingIsOn) {
  JoinClient alice(*service_, 1001);
  ASSERT_TRUE(alice.valid());
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());

  // While the application keeps debugging off, a command gathers nothing:
  // were it queued, it would be the first upload below.
  ASSERT_EQ(0, alice.setParameters(R"({"rtc.debug.enable":false})"));
  ASSERT_EQ(0, alice.setParameters(command("dump.system.snapshot", "too-early")));
  ASSERT_EQ(0, alice.setParameters(R"({"rtc.debug.enable":true})"));
  ASSERT_EQ(0, alice.setParameters(command("dump.system.snapshot", "snap-1")));
  ASSERT_EQ(0, alice.setParameters(command("collect.log", "logs-1")));
  ASSERT_EQ(0, alice.setParameters(command("log.uploader", "call-logs-1")));

  // One upload a second, in the order queued. Each is waited for on its
  // own: one that never comes fails here with what the SDK and nginx said
  // of it, not after the time all three could have taken.
  for (size_t upload = 1; upload <= 3; ++upload) {
    ASSERT_TRUE(receiver_->backend().waitForRequests(upload, 30000))
        << "upload " << upload << " did not come\n"
        << logLinesWith(folder_.path() + "/sdk/qovixsdk.log", {"[diag]", "[https]", "TLS"})
        << receiver_->errorLog();
  }
  const std::vector<HttpTestRequest> received = receiver_->backend().requests();
  ASSERT_EQ(received.size(), 3u);
  std::vector<MultipartParts> forms(received.size());
  for (size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(splitMultipart(received[i].body, commons::MultipartForm::kBoundary, &forms[i]))
        << received[i].body.substr(0, 300);
  }

  // The thread and system snapshot, as the analyzer takes it.
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].target, "/analyzer/api/upload/log");
  EXPECT_EQ(received[0].header("qovix-service-key"), "key-of-the-join-test");
  EXPECT_EQ(forms[0].values["uuid"], "snap-1");
  EXPECT_EQ(forms[0].fileNames["file"], "qovix.diag");
  const std::string& snapshot = forms[0].values["file"];
  EXPECT_NE(snapshot.find("<Thread task history>:"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("DebugThread"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("<System information>:"), std::string::npos) << snapshot;

  // The log archive: the SDK's log of this run.
  EXPECT_EQ(received[1].target, "/analyzer/api/upload/log");
  EXPECT_EQ(forms[1].values["uuid"], "logs-1");
  const std::map<std::string, std::string> entries =
      unzipAll(folder_.path() + "/received.zip", forms[1].values["file"]);
  ASSERT_EQ(entries.count("qovixsdk.log"), 1u) << entries.size() << " entries";
  EXPECT_FALSE(entries.at("qovixsdk.log").empty());

  // The log uploader of a call names the call: channel, channel id, user.
  EXPECT_EQ(received[2].method, "POST");
  EXPECT_EQ(received[2].target, "/upload/api/upload");
  EXPECT_TRUE(received[2].header("qovix-service-key").empty());
  MultipartParts& call_form = forms[2];
  EXPECT_EQ(call_form.values["requestId"], "call-logs-1");
  EXPECT_EQ(call_form.values["collectType"], "log");
  EXPECT_EQ(call_form.values["cname"], kChannel);
  EXPECT_EQ(call_form.values["cid"], std::to_string(kJoinChannelId));
  EXPECT_EQ(call_form.values["uid"], "1001");
  EXPECT_EQ(call_form.values["appId"], "m1-join-app");
  EXPECT_EQ(call_form.fileNames["log"], "qovix_log.zip");

  ASSERT_EQ(alice.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
}

}  // namespace
}  // namespace testing
}  // namespace qovix
