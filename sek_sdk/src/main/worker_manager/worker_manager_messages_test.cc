#include "sek_sdk/src/main/worker_manager/worker_manager_messages.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace worker_manager {
namespace {

TEST(WorkerManagerMessagesTest, FrameIsByteExactAndReadsBackWithinBounds) {
  WorkerManagerMessage message("0123456789");
  commons::Packer out;
  ASSERT_EQ(message.pack(out), 0);
  const std::string bytes(reinterpret_cast<const char*>(out.data()), out.length());
  EXPECT_EQ(bytes, std::string("\x12\x00\xe8\x03\xe8\x03\x0a\x00", 8) + "0123456789");

  commons::Unpacker in(bytes, 2);
  WorkerManagerMessage read;
  ASSERT_TRUE(read.unmarshal(in));
  EXPECT_EQ(read.serverType(), 1000);
  EXPECT_EQ(read.uri(), 1000);
  EXPECT_EQ(read.text, "0123456789");

  // A text length past the frame, or a frame cut short, reads as failed.
  for (size_t cut : {bytes.size() - 1, size_t{7}, size_t{4}}) {
    commons::Unpacker short_in(bytes.substr(0, cut), 2);
    WorkerManagerMessage broken;
    EXPECT_FALSE(broken.unmarshal(short_in)) << cut;
  }
}

TEST(WorkerManagerMessagesTest, LongestTextFitsAndOneMoreIsRefused) {
  commons::Packer fits;
  EXPECT_EQ(WorkerManagerMessage(std::string(kMaxWorkerText, 'x')).pack(fits), 0);
  EXPECT_EQ(fits.length(), 65535u);
  commons::Packer over;
  EXPECT_NE(WorkerManagerMessage(std::string(kMaxWorkerText + 1, 'x')).pack(over), 0);
  EXPECT_EQ(over.length(), 0u);
}

TEST(WorkerManagerMessagesTest, AllocationAnswerIsReadWithDefaultsAndCapped) {
  WorkerManagerResponse answer;
  ASSERT_TRUE(parseWorkerManagerResponse(
      "{\"sid\":\"s\",\"ts\":4000000000,\"seq\":2,\"cname\":\"c\",\"requestId\":3,"
      "\"code\":200,\"reason\":\"r\",\"vid\":9,\"serverTs\":7.9,\"workerToken\":\"w\","
      "\"servers\":[{\"address\":\"10.0.0.1\",\"tcp\":4000,\"tcps\":4443},7,"
      "{\"address\":\"::1\"},{\"tcp\":-1,\"tcps\":\"5\"}]}",
      &answer));
  EXPECT_EQ(answer.sid, "s");
  EXPECT_EQ(answer.ts, 4000000000u);
  EXPECT_EQ(answer.code, 200u);
  EXPECT_EQ(answer.serverTs, 7u);
  EXPECT_EQ(answer.workerToken, "w");
  ASSERT_EQ(answer.servers.size(), 3u);  // the number is skipped
  EXPECT_EQ(answer.servers[0].address, "10.0.0.1");
  EXPECT_EQ(answer.servers[0].tcp, 4000u);
  EXPECT_EQ(answer.servers[0].tcps, 4443u);
  EXPECT_EQ(answer.servers[1].tcp, 0u);
  EXPECT_EQ(answer.servers[2].address, "");
  EXPECT_EQ(answer.servers[2].tcp, 0u);
  EXPECT_EQ(answer.servers[2].tcps, 0u);

  std::string many = "{\"code\":200,\"servers\":[";
  for (int i = 0; i < 40; ++i) {
    many += (i ? "," : "") + std::string("{\"address\":\"10.0.0.") + std::to_string(i) + "\"}";
  }
  ASSERT_TRUE(parseWorkerManagerResponse(many + "]}", &answer));
  ASSERT_EQ(answer.servers.size(), kMaxServersPerAnswer);
  EXPECT_EQ(answer.servers.back().address, "10.0.0.31");

  for (const char* text : {"{\"code\":200}", "{\"code\":200,\"servers\":{}}"}) {
    ASSERT_TRUE(parseWorkerManagerResponse(text, &answer)) << text;
    EXPECT_TRUE(answer.servers.empty()) << text;
    EXPECT_EQ(answer.code, 200u);
  }
  EXPECT_FALSE(parseWorkerManagerResponse("[]", &answer));
  EXPECT_FALSE(parseWorkerManagerResponse("{\"code\":", &answer));
  EXPECT_EQ(answer.code, 0u);  // cleared on failure
}

TEST(WorkerManagerMessagesTest, AddressRulesForNat64AndMappedAddresses) {
  struct Case {
    const char* ip;
    bool ipv6Only;
    const char* want;  // formatted, "" for the empty address
  };
  const Case cases[] = {
      {"192.0.2.7", false, "192.0.2.7:443"},
      {"::ffff:192.0.2.7", false, "192.0.2.7:443"},
      {"64:ff9b::c000:207", false, "192.0.2.7:443"},
      {"2001:db8::1", false, ""},
      {"192.0.2.7", true, "64:ff9b::c000:207:443"},
      {"2001:db8::1", true, "2001:db8::1:443"},
      {"not-an-address", false, ""},
      {"not-an-address", true, ""},
      {"", true, ""},
      {"999.1.1.1", false, ""},
  };
  for (const Case& c : cases) {
    const commons::SocketAddress got = workerServerAddress(c.ip, 443, c.ipv6Only);
    EXPECT_EQ(commons::formatSocketAddress(got), c.want) << c.ip << " " << c.ipv6Only;
  }
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
