#include "testing/transport_server/loopback_datagram_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qovix {
namespace testing {
namespace {

// Datagrams around the size a buffer of its own takes whole, a slice of
// some of them kept while later batches are read into the socket's buffers:
// every one must read back as sent, and a kept slice must keep its bytes.
TEST(LoopbackDatagramSocketTest, DatagramsReadBackWholeAndKeptSlicesStayIntact) {
  LoopbackDatagramSocket sender;
  LoopbackDatagramSocket receiver;
  ASSERT_TRUE(sender.open(0));
  ASSERT_TRUE(receiver.open(0));
  EXPECT_TRUE(receiver.receiveOffload());
  // Sent in a batch, the runs (three of 1200 and a 40, three of 300 and a
  // 120) go as one message each, which the receiver's kernel hands over
  // whole: the first larger than a slot, the second within one.
  const std::vector<uint32_t> sizes = {1,    1200, 2047, 2048, 2049, 3000, 65507, 1200,
                                       1200, 1200, 40,   300,  300,  300,  120};
  std::vector<std::string> sent;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    for (uint32_t j = 0; j < sizes[i]; ++j) bytes[j] = static_cast<char>('a' + (i * 7 + j) % 26);
    sent.push_back(bytes);
  }
  std::vector<std::string> received;
  std::vector<zorvat::RefBufferSlice> kept;
  const auto deliver = [&](const commons::SocketAddress&, const zorvat::RefBufferSlice& datagram) {
    received.emplace_back(datagram.view());
    // Every other datagram is kept, as a session keeps stream data.
    if (received.size() % 2 == 1) kept.push_back(datagram);
    return true;
  };
  // Reads until `total` datagrams have come, waiting for each batch.
  const auto readUntil = [&](size_t total) {
    pollfd readable{receiver.fd(), POLLIN, 0};
    while (received.size() < total) {
      if (poll(&readable, 1, 5000) <= 0) return false;
      receiver.receiveBatch(deliver);
    }
    return true;
  };
  // Three rounds over the same socket buffers: one datagram per batch, then
  // all sent before any is read, the last time held by a send batch until
  // its end.
  for (int round = 0; round < 3; ++round) {
    if (round == 2) sender.beginBatch();
    for (const std::string& bytes : sent) {
      ASSERT_TRUE(
          sender.send(receiver.address(), zorvat::BufferSliceList(bytes.data(), bytes.size())));
      if (round == 0) {
        ASSERT_TRUE(readUntil(received.size() + 1));
      }
    }
    if (round == 2) {
      EXPECT_EQ(sender.heldDatagrams(), sent.size());
      pollfd readable{receiver.fd(), POLLIN, 0};
      EXPECT_EQ(poll(&readable, 1, 0), 0);
      sender.endBatch();
      EXPECT_EQ(sender.heldDatagrams(), 0u);
    }
    ASSERT_TRUE(readUntil(sent.size() * (round + 1)));
  }
  ASSERT_EQ(received.size(), sent.size() * 3);
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i], sent[i % sent.size()]) << "datagram " << i;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(std::string(kept[i].view()), sent[(2 * i) % sent.size()]) << "kept slice " << i;
  }
}

// The transport writes each packet into the buffer of the one before when
// nothing else holds it: a send batch must keep the bytes, not the buffer.
TEST(LoopbackDatagramSocketTest, ABatchKeepsItsDatagramsWhenTheirBufferIsWrittenAgain) {
  LoopbackDatagramSocket sender;
  LoopbackDatagramSocket receiver;
  ASSERT_TRUE(sender.open(0));
  ASSERT_TRUE(receiver.open(0));
  const zorvat::RefBufferSlice image = zorvat::RefBufferSlice::Allocate(1300);
  ASSERT_NE(image.buffer(), nullptr);
  std::vector<std::string> sent;
  sender.beginBatch();
  for (int i = 0; i < 20; ++i) {
    // Equal sizes but the last, so that the kernel may also cut a run.
    const uint32_t length = i == 19 ? 77 : 1200;
    std::string bytes(length, static_cast<char>('A' + i));
    std::memcpy(image.buffer()->data(), bytes.data(), length);
    zorvat::RefBufferSlice datagram = image;
    datagram.SetLength(length);
    ASSERT_TRUE(sender.send(receiver.address(), zorvat::BufferSliceList(datagram)));
    sent.push_back(bytes);
  }
  // The buffer is written over once more before the batch leaves.
  std::memset(image.buffer()->data(), 'z', 1300);
  sender.endBatch();
  std::vector<std::string> received;
  pollfd readable{receiver.fd(), POLLIN, 0};
  while (received.size() < sent.size() && poll(&readable, 1, 5000) > 0) {
    receiver.receiveBatch([&](const commons::SocketAddress&, const zorvat::RefBufferSlice& d) {
      received.emplace_back(d.view());
      return true;
    });
  }
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
