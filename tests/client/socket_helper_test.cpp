// SPDX-License-Identifier: Apache-2.0
#include "client/socket_helper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Peer = LoopbackPeer;

constexpr uint32_t kIoTimeoutUs = 5000;
const std::vector<apr_status_t> kTimeouts{730060, APR_TIMEUP};
constexpr std::chrono::seconds kBound(30);

// Everything still in the socket after a read, up to the peer's close.
std::string ReadToEnd(CSocketHelper& socket) {
  std::string rest;
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < giveUp) {
    char buffer[256];
    apr_size_t length = sizeof(buffer);
    const apr_status_t status = socket.Receive(buffer, &length);
    rest.append(buffer, length);
    if (status != APR_SUCCESS && status != APR_TIMEUP) break;
  }
  return rest;
}

// A listener on 127.0.0.1 with `backlog` that never accepts; `address` is
// where it listens. -1 when it cannot be made.
int NeverAcceptingListener(int backlog, sockaddr_in& address) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

struct ReadCase {
  const char* name;
  Peer::Script script;
  apr_status_t status;
  std::string text;  // what the read appends
  std::string rest;  // what is still in the socket afterwards
};

TEST(SocketHelperReadTest, StopsExactlyAtTheBlankLine) {
  const std::string big(CSocketHelper::kMaxBlockBytes - 2, 'a');
  const ReadCase cases[] = {
      {"crlf crlf, later block left",
       {Peer::Send("HTTP/1.0 200 OK\r\nA: b\r\n\r\nkey=1\r\n\r\n")},
       APR_SUCCESS,
       "HTTP/1.0 200 OK\r\nA: b\r\n\r\n",
       "key=1\r\n\r\n"},
      {"bare lf lf", {Peer::Send("status\n\nrest")}, APR_SUCCESS, "status\n\n", "rest"},
      {"cr lf lf", {Peer::Send("status\r\n\nrest")}, APR_SUCCESS, "status\r\n\n", "rest"},
      {"lf cr lf", {Peer::Send("status\n\r\nrest")}, APR_SUCCESS, "status\n\r\n", "rest"},
      {"one byte per write",
       {Peer::Send("HTTP/1.0 200 OK\r\n\r\nrest", 1, 1)},
       APR_SUCCESS,
       "HTTP/1.0 200 OK\r\n\r\n",
       "rest"},
      {"blank line split between arrivals",
       {Peer::Send("a\r\n\r"), Peer::Pause(50), Peer::Send("\nrest")},
       APR_SUCCESS,
       "a\r\n\r\n",
       "rest"},
      {"silence first is retried",
       {Peer::Pause(100), Peer::Send("x\n\n")},
       APR_SUCCESS,
       "x\n\n",
       ""},
      {"peer closes mid-block", {Peer::Send("HTTP/1.0 20")}, APR_EOF, "HTTP/1.0 20", ""},
      {"block of exactly the limit",
       {Peer::Send(big + "\n\nrest")},
       APR_SUCCESS,
       big + "\n\n",
       "rest"},
      {"block past the limit",
       {Peer::Send(big + "aa" + "0123456789")},
       CSocketHelper::kBlockTooLong,
       big + "aa",
       "0123456789"},
  };
  for (const ReadCase& c : cases) {
    Peer peer(c.script);
    ASSERT_TRUE(peer.ok());
    CSocketHelper socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs), APR_SUCCESS)
        << "case: " << c.name;
    std::string text;
    EXPECT_EQ(socket.ReadUntilLFLF(text, kTimeouts), c.status) << "case: " << c.name;
    EXPECT_EQ(text, c.text) << "case: " << c.name;
    EXPECT_EQ(ReadToEnd(socket), c.rest) << "case: " << c.name;
  }
}

// Blocks read one after the other: whether they arrive together (and are
// taken from the socket in one receive) or apart, each read hands out its own
// block alone, and what follows the last one is left for Receive.
TEST(SocketHelperReadTest, BlocksInARowComeOutOneByOne) {
  struct Case {
    const char* name;
    Peer::Script script;
    std::vector<std::string> blocks;
    std::string rest;
  };
  const Case cases[] = {
      {"header and body together",
       {Peer::Send("HTTP/1.0 200 OK\r\n\r\nkey=1\r\n\r\nrest")},
       {"HTTP/1.0 200 OK\r\n\r\n", "key=1\r\n\r\n"},
       "rest"},
      {"three blocks together, nothing after",
       {Peer::Send("a\n\nb\r\n\r\nc\n\r\n")},
       {"a\n\n", "b\r\n\r\n", "c\n\r\n"},
       ""},
      {"body after a pause",
       {Peer::Send("HTTP/1.0 200 OK\r\n\r\n"), Peer::Pause(50), Peer::Send("key=1\n\nrest")},
       {"HTTP/1.0 200 OK\r\n\r\n", "key=1\n\n"},
       "rest"},
      {"body split after its first byte",
       {Peer::Send("h\n\nk"), Peer::Pause(50), Peer::Send("=1\n\nrest")},
       {"h\n\n", "k=1\n\n"},
       "rest"},
  };
  for (const Case& c : cases) {
    Peer peer(c.script);
    ASSERT_TRUE(peer.ok());
    CSocketHelper socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs), APR_SUCCESS)
        << "case: " << c.name;
    for (const std::string& block : c.blocks) {
      std::string text;
      EXPECT_EQ(socket.ReadUntilLFLF(text, kTimeouts), APR_SUCCESS) << "case: " << c.name;
      EXPECT_EQ(text, block) << "case: " << c.name;
    }
    EXPECT_EQ(ReadToEnd(socket), c.rest) << "case: " << c.name;
  }
}

TEST(SocketHelperReadTest, OnlyListedStatusesAreRetried) {
  Peer peer({Peer::Pause(300), Peer::Send("x\n\n")});
  ASSERT_TRUE(peer.ok());
  CSocketHelper socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs), APR_SUCCESS);
  std::string text;
  EXPECT_EQ(socket.ReadUntilLFLF(text, {}), APR_TIMEUP);
  EXPECT_EQ(text, "");
  EXPECT_EQ(socket.ReadUntilLFLF(text, {APR_TIMEUP}), APR_SUCCESS);
  EXPECT_EQ(text, "x\n\n");
}

TEST(SocketHelperReadTest, ResetEndsTheReadWithItsStatus) {
  Peer peer({Peer::Send("HTTP/1.0"), Peer::Pause(50), Peer::Reset()});
  ASSERT_TRUE(peer.ok());
  CSocketHelper socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs), APR_SUCCESS);
  std::string text;
  EXPECT_EQ(socket.ReadUntilLFLF(text, kTimeouts), ECONNRESET);
}

TEST(SocketHelperReadTest, SilentPeerEndsWithTimeUpAfterTheIdleLimit) {
  auto peer = std::make_unique<Peer>(Peer::Script{Peer::Hold()});
  ASSERT_TRUE(peer->ok());
  CSocketHelper socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", peer->port(), true, kIoTimeoutUs), APR_SUCCESS);
  apr_status_t status = APR_SUCCESS;
  std::string text;
  const auto start = Clock::now();
  EXPECT_TRUE(
      FinishesWithin(kBound, peer, [&] { status = socket.ReadUntilLFLF(text, kTimeouts); }));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(status, APR_TIMEUP);
  EXPECT_EQ(text, "");
  // The short receive time-outs were retried up to the idle limit, not
  // reported at the first one.
  EXPECT_GE(waited.count(), CSocketHelper::kReadIdleLimitMs - 100);
}

TEST(SocketHelperReadTest, IdleLimitRestartsWithEveryArrival) {
  // Nine bytes 700 ms apart: the block takes longer than the idle limit, but
  // no gap does.
  auto peer = std::make_unique<Peer>(Peer::Script{Peer::Send("abcdefg\n\n", 1, 700)});
  ASSERT_TRUE(peer->ok());
  CSocketHelper socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", peer->port(), true, kIoTimeoutUs), APR_SUCCESS);
  apr_status_t status = APR_EGENERAL;
  std::string text;
  EXPECT_TRUE(
      FinishesWithin(kBound, peer, [&] { status = socket.ReadUntilLFLF(text, kTimeouts); }));
  EXPECT_EQ(status, APR_SUCCESS);
  EXPECT_EQ(text, "abcdefg\n\n");
}

TEST(SocketHelperReadTest, EndlessStreamIsCutAtTheLimit) {
  auto peer = std::make_unique<Peer>(Peer::Script{Peer::Stream(std::string(1000, 'z'))});
  ASSERT_TRUE(peer->ok());
  CSocketHelper socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", peer->port(), true, kIoTimeoutUs), APR_SUCCESS);
  apr_status_t status = APR_SUCCESS;
  std::string text;
  EXPECT_TRUE(
      FinishesWithin(kBound, peer, [&] { status = socket.ReadUntilLFLF(text, kTimeouts); }));
  EXPECT_EQ(status, CSocketHelper::kBlockTooLong);
  EXPECT_EQ(text.size(), CSocketHelper::kMaxBlockBytes);
}

TEST(SocketHelperConnectTest, RefusedPortLeavesNothingOpen) {
  const size_t descriptors = OpenDescriptorCount();
  {
    CSocketHelper socket;
    EXPECT_EQ(socket.Connect("127.0.0.1", UnusedLoopbackPort(), true, kIoTimeoutUs), ECONNREFUSED);
    char byte;
    apr_size_t length = 1;
    EXPECT_EQ(socket.Receive(&byte, &length), CSocketHelper::kInvalidParameter);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(SocketHelperConnectTest, UnansweredHandshakeEndsWithTimeUp) {
  // A listener with a backlog of 0 that never accepts: once one connection
  // fills its queue, the kernel drops every further handshake.
  sockaddr_in address{};
  const int listener = NeverAcceptingListener(0, address);
  ASSERT_GE(listener, 0);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  std::unique_ptr<Peer> noPeer;
  apr_status_t status = APR_SUCCESS;
  CSocketHelper helper;
  EXPECT_TRUE(FinishesWithin(kBound, noPeer, [&] {
    status = helper.Connect("127.0.0.1", ntohs(address.sin_port), true, kIoTimeoutUs);
  }));
  EXPECT_EQ(status, APR_TIMEUP);
  char byte;
  apr_size_t one = 1;
  EXPECT_EQ(helper.Receive(&byte, &one), CSocketHelper::kInvalidParameter);
  close(filler);
  close(listener);
}

// A handshake that takes longer than the I/O time-out (the listener's queue
// is full until a connection is taken from it, and the kernel sends the
// handshake again after a second) still connects within the connect bound,
// by the address text and by a peer made before, and the socket then ends
// a receive from the silent peer after the I/O time-out, as any other.
TEST(SocketHelperConnectTest, HandshakeSlowerThanTheIoTimeoutStillConnects) {
  for (const bool byPeer : {false, true}) {
    sockaddr_in address{};
    const int listener = NeverAcceptingListener(0, address);
    ASSERT_GE(listener, 0);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const uint16_t port = ntohs(address.sin_port);
    const std::shared_ptr<const SocketPeer> peer = SocketPeer::Make("127.0.0.1", port);
    ASSERT_NE(peer, nullptr);

    std::unique_ptr<Peer> noPeer;
    apr_status_t status = APR_EGENERAL;
    CSocketHelper helper;
    std::thread freeTheQueue([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int taken = accept(listener, nullptr, nullptr);
      if (taken >= 0) close(taken);
    });
    const auto from = Clock::now();
    EXPECT_TRUE(FinishesWithin(kBound, noPeer,
                               [&] {
                                 status =
                                     byPeer ? helper.Connect(*peer, kIoTimeoutUs)
                                            : helper.Connect("127.0.0.1", port, true, kIoTimeoutUs);
                               }))
        << "case: by peer " << byPeer;
    freeTheQueue.join();
    EXPECT_EQ(status, APR_SUCCESS) << "case: by peer " << byPeer;
    EXPECT_GE(Clock::now() - from, std::chrono::milliseconds(300)) << "case: by peer " << byPeer;

    char byte = 0;
    apr_size_t one = 1;
    apr_status_t receiveStatus = APR_SUCCESS;
    EXPECT_TRUE(
        FinishesWithin(kBound, noPeer, [&] { receiveStatus = helper.Receive(&byte, &one); }));
    EXPECT_EQ(receiveStatus, APR_TIMEUP) << "case: by peer " << byPeer;

    // The connection is a working one: what the listener's side sends is read.
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
    ASSERT_EQ(send(served, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    std::string text;
    EXPECT_EQ(helper.ReadUntilLFLF(text, kTimeouts), APR_SUCCESS) << "case: by peer " << byPeer;
    EXPECT_EQ(text, reply) << "case: by peer " << byPeer;
    helper.Close();
    close(served);
    close(filler);
    close(listener);
  }
}

// A peer is made from a dotted address only, and serves helpers on many
// threads at once (each connection its own, every reply read whole).
TEST(SocketPeerTest, IsMadeFromADottedAddressAndServesManyThreads) {
  for (const char* text : {"localhost", "", "1.2.3", "256.1.1.1", "01.2.3.4", "1.2.3.4 "}) {
    EXPECT_EQ(SocketPeer::Make(text, 80), nullptr) << "case: \"" << text << "\"";
  }
  Peer server({Peer::AwaitRequest(), Peer::Send("HTTP/1.0 200 OK\r\n\r\nbody\r\n\r\n")});
  ASSERT_TRUE(server.ok());
  std::shared_ptr<const SocketPeer> peer = SocketPeer::Make("127.0.0.1", server.port());
  ASSERT_NE(peer, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  std::vector<int> read(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        CSocketHelper helper(*peer);
        if (helper.Connect(*peer, kIoTimeoutUs) != APR_SUCCESS) continue;
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        apr_size_t length = sizeof(request) - 1;
        if (helper.Send(request, &length) != APR_SUCCESS) continue;
        std::string header;
        std::string body;
        if (helper.ReadUntilLFLF(header, kTimeouts) == APR_SUCCESS &&
            helper.ReadUntilLFLF(body, kTimeouts) == APR_SUCCESS && body == "body\r\n\r\n") {
          ++read[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(read[static_cast<size_t>(t)], kRequests) << "case: thread " << t;
  // The helpers are gone; the peer may go last.
  peer.reset();
  EXPECT_TRUE(server.WaitForFinished(kThreads * kRequests, kBound));
}

// A peer whose connection the kernel has made but which neither reads nor
// writes (a listener that never accepts): a receive waits at most the I/O
// time-out, and so does a send once the socket buffers are full; both
// report it as APR_TIMEUP, the status the request's retries expect.
TEST(SocketHelperConnectTest, SendAndReceiveEndWithTimeUpOnASilentPeer) {
  sockaddr_in address{};
  const int listener = NeverAcceptingListener(1, address);
  ASSERT_GE(listener, 0);

  std::unique_ptr<Peer> noPeer;
  CSocketHelper socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", ntohs(address.sin_port), true, kIoTimeoutUs), APR_SUCCESS);
  const std::string chunk(256 * 1024, 's');
  // Far more than any loopback socket buffers; the sends stall long before.
  const size_t most = 256 * chunk.size();
  apr_status_t sendStatus = APR_SUCCESS;
  size_t sent = 0;
  EXPECT_TRUE(FinishesWithin(kBound, noPeer, [&] {
    while (sendStatus == APR_SUCCESS && sent < most) {
      apr_size_t length = chunk.size();
      sendStatus = socket.Send(chunk.data(), &length);
      sent += length;
    }
  }));
  EXPECT_EQ(sendStatus, APR_TIMEUP);
  EXPECT_LT(sent, most);

  char byte = 0;
  apr_size_t one = 1;
  apr_status_t receiveStatus = APR_SUCCESS;
  EXPECT_TRUE(FinishesWithin(kBound, noPeer, [&] { receiveStatus = socket.Receive(&byte, &one); }));
  EXPECT_EQ(receiveStatus, APR_TIMEUP);
  // With the receive's time-out in force, a send still reports a full
  // buffer the same way. The kernel may still grow the socket's buffer and
  // take a part of a chunk, so sends go on until one stalls.
  sent = 0;
  EXPECT_TRUE(FinishesWithin(kBound, noPeer, [&] {
    do {
      apr_size_t length = chunk.size();
      sendStatus = socket.Send(chunk.data(), &length);
      sent += length;
    } while (sendStatus == APR_SUCCESS && sent < most);
  }));
  EXPECT_EQ(sendStatus, APR_TIMEUP);
  socket.Close();
  close(listener);
}

TEST(SocketHelperStateTest, CallsWithoutConnectionOrArgumentsAreRefused) {
  CSocketHelper idle;
  char buffer[4];
  apr_size_t length = sizeof(buffer);
  std::string text;
  EXPECT_EQ(idle.Receive(buffer, &length), CSocketHelper::kInvalidParameter);
  EXPECT_EQ(idle.Send("x", &length), CSocketHelper::kInvalidParameter);
  EXPECT_EQ(idle.ReadUntilLFLF(text, kTimeouts), CSocketHelper::kInvalidParameter);
  EXPECT_EQ(idle.Connect("127.0.0.1", 80, false, kIoTimeoutUs), APR_ENOTIMPL);

  Peer peer({Peer::Hold()});
  ASSERT_TRUE(peer.ok());
  CSocketHelper open;
  ASSERT_EQ(open.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs), APR_SUCCESS);
  length = sizeof(buffer);
  EXPECT_EQ(open.Receive(nullptr, &length), CSocketHelper::kInvalidParameter);
  EXPECT_EQ(open.Receive(buffer, nullptr), CSocketHelper::kInvalidParameter);
  length = 0;
  EXPECT_EQ(open.Receive(buffer, &length), CSocketHelper::kInvalidParameter);
  open.Close();
  open.Close();
  length = sizeof(buffer);
  EXPECT_EQ(open.Receive(buffer, &length), CSocketHelper::kInvalidParameter);
  EXPECT_TRUE(peer.WaitForFinished(1, kBound));
  EXPECT_TRUE(peer.ClientClosed(0));
}

TEST(SocketHelperStateTest, ExchangeAndDestructionLeaveNoDescriptorOpen) {
  Peer peer({Peer::AwaitRequest(), Peer::Send("HTTP/1.0 200 OK\r\n\r\n"), Peer::Hold()});
  ASSERT_TRUE(peer.ok());
  const size_t descriptors = OpenDescriptorCount();
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  constexpr size_t kRounds = 20;
  for (size_t i = 0; i < kRounds; ++i) {
    // Destroyed while open: the destructor must close the connection.
    CSocketHelper socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs), APR_SUCCESS);
    apr_size_t length = request.size();
    ASSERT_EQ(socket.Send(request.data(), &length), APR_SUCCESS);
    EXPECT_EQ(length, request.size());
    std::string text;
    EXPECT_EQ(socket.ReadUntilLFLF(text, kTimeouts), APR_SUCCESS);
  }
  ASSERT_TRUE(peer.WaitForFinished(kRounds, kBound));
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  for (size_t i = 0; i < kRounds; ++i) {
    EXPECT_EQ(peer.Received(i), request) << "connection " << i;
    EXPECT_TRUE(peer.ClientClosed(i)) << "connection " << i;
  }
}

}  // namespace
