#include "sek_sdk/src/utils/packer/local_ticket_message.h"

#include <gtest/gtest.h>

#include <string>

namespace qovix {
namespace commons {
namespace {

TEST(LocalTicketMessageTest, WireLayoutAndRoundTrip) {
  Packer out;
  ASSERT_EQ(LocalTicketMessage(0x01020304u, "ab").pack(out), 0);
  const uint8_t expected[] = {26, 0, 1, 0, 7, 0, 4, 3, 2, 1, 0, 0,   0,
                              0,  0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'a', 'b'};
  ASSERT_EQ(out.length(), sizeof(expected));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.length()),
            std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));

  LocalTicketMessage back;
  Unpacker in(out.data(), out.length(), 2);
  ASSERT_TRUE(back.unmarshal(in));
  EXPECT_EQ(back.value, 0x01020304u);
  EXPECT_EQ(back.channel, "ab");
}

TEST(LocalTicketMessageTest, TicketTexts) {
  struct Case {
    uint32_t value;
    std::string channel;
    std::string ticket;
  } cases[] = {
      {0x01020304u, "ab", "GAABAAcABAMCAQAAAAAAAAAAAAAAAAIAYWIAAA=="},
      // 86 bytes: the line break after 76 characters, none after the padded tail.
      {7, std::string(60, 'c'),
       "UgABAAcABwAAAAAAAAAAAAAAAAAAADwAY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj\r\n"
       "Y2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjAAA="},
  };
  for (const Case& c : cases) EXPECT_EQ(makeLocalTicket(c.value, c.channel), c.ticket) << c.channel;
}

TEST(LocalTicketMessageTest, ChannelTooLongGivesNoTicket) {
  EXPECT_EQ(makeLocalTicket(1, std::string(70000, 'x')), "");
}

}  // namespace
}  // namespace commons
}  // namespace qovix
