// The connection table's rules: who is closed to make room (the one that
// waited longest in its phase, never a serving one), refusal when only serving ones
// are left, the cap per range of peer ports, and a connection whose request
// completed before its close ran is served, not cut.
#include "net/conns.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <vector>

namespace velmora {
namespace {

namespace asio = boost::asio;
using Phase = Conns::Phase;

class ConnsTest : public ::testing::Test {
 protected:
  struct Conn {
    asio::ip::tcp::socket socket;
    std::unique_ptr<Conns::Ticket> ticket;
  };

  explicit ConnsTest(Conns::Limits limits = {4, 64}) : table_([this] { return limits_; }), limits_(limits) {}

  // A connection from `peer_port`; its ticket may be refused.
  Conn& open(uint16_t peer_port) {
    auto c = std::make_unique<Conn>(Conn{asio::ip::tcp::socket(ioc_), nullptr});
    c->socket.open(asio::ip::tcp::v4());
    c->ticket = std::make_unique<Conns::Ticket>(table_, asio::make_strand(ioc_), c->socket, peer_port);
    conns_.push_back(std::move(c));
    return *conns_.back();
  }
  // Runs the closes posted to the strands.
  void settle() {
    ioc_.restart();
    ioc_.poll();
  }
  // Which of the connections are still open, in the order they came.
  std::vector<bool> open_ones() {
    std::vector<bool> out;
    for (const auto& c : conns_) out.push_back(c->socket.is_open());
    return out;
  }

  asio::io_context ioc_;
  Conns table_;
  Conns::Limits limits_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

// A connection just accepted has had no time to speak yet, so the one cut
// to make room is the one that has waited longest in its phase, silent or
// stuck in a request it began; never a serving one.
TEST_F(ConnsTest, RoomIsMadeFromTheConnectionThatWaitedLongestNeverAServingOne) {
  Conn& c0 = open(40000);
  c0.ticket->set_phase(Phase::kBegun);  // began long ago and never finished
  Conn& c1 = open(40002);
  c1.ticket->set_phase(Phase::kBegun);
  c1.ticket->set_phase(Phase::kServing);
  Conn& c2 = open(40004);  // silent since it came
  Conn& c3 = open(40006);
  c3.ticket->set_phase(Phase::kBegun);
  EXPECT_EQ(table_.count(Phase::kIdle), 1u);
  EXPECT_EQ(table_.count(Phase::kBegun), 2u);
  EXPECT_EQ(table_.count(Phase::kServing), 1u);

  // The table holds four: each newcomer closes one for itself.
  EXPECT_TRUE(open(40008).ticket->admitted());
  settle();
  EXPECT_EQ(open_ones(), (std::vector<bool>{false, true, true, true, true})) << "the request begun longest ago";
  c0.ticket.reset();  // its connection ends
  EXPECT_TRUE(open(40010).ticket->admitted());
  settle();
  EXPECT_FALSE(c2.socket.is_open()) << "then the one silent longest";
  c2.ticket.reset();
  c3.ticket->set_phase(Phase::kIdle);  // answered, waiting for its next request: it starts over
  EXPECT_TRUE(open(40012).ticket->admitted());
  settle();
  EXPECT_FALSE(conns_[4]->socket.is_open()) << "the newcomer before last, silent since it came";
  EXPECT_TRUE(c3.socket.is_open());

  EXPECT_EQ(table_.evict(10), 3u) << "all the others but the serving one";
  settle();
  EXPECT_EQ(open_ones(), (std::vector<bool>{false, true, false, false, false, false, false}));
}

TEST_F(ConnsTest, OnlyServingConnectionsLeftMeansTheNewcomerIsRefused) {
  for (uint16_t p = 1000; p < 1004; ++p) open(p).ticket->set_phase(Phase::kServing);
  Conn& extra = open(1004);
  EXPECT_FALSE(extra.ticket->admitted());
  extra.ticket->set_phase(Phase::kBegun);  // a refused ticket changes nothing
  EXPECT_EQ(table_.size(), 4u);
  EXPECT_EQ(table_.evict(4), 0u);
  conns_[0]->ticket.reset();
  EXPECT_TRUE(open(1005).ticket->admitted()) << "a slot came free";
}

class ConnsRangeTest : public ConnsTest {
 protected:
  ConnsRangeTest() : ConnsTest({100, 2}) {}
};

TEST_F(ConnsRangeTest, OneRangeOfPeerPortsHoldsOnlySoManyNotYetServing) {
  Conn& a1 = open(0x1200);
  Conn& a2 = open(0x12fe);
  Conn& b1 = open(0x1300);  // the next range
  a2.ticket->set_phase(Phase::kBegun);
  Conn& a3 = open(0x1210);
  settle();
  EXPECT_FALSE(a1.socket.is_open()) << "the range's own oldest";
  EXPECT_TRUE(a2.socket.is_open());
  EXPECT_TRUE(b1.socket.is_open()) << "other ranges are not touched";
  EXPECT_TRUE(a3.socket.is_open());
  a2.ticket->set_phase(Phase::kServing);
  Conn& a4 = open(0x1220);
  settle();
  EXPECT_TRUE(a2.socket.is_open()) << "serving ones do not count against the range";
  EXPECT_TRUE(a3.socket.is_open());
  EXPECT_TRUE(a4.socket.is_open());
}

TEST_F(ConnsTest, ARequestCompletedBeforeItsCloseRanIsServed) {
  Conn& first = open(2000);
  for (uint16_t p = 2001; p < 2004; ++p) open(p);
  first.ticket->set_phase(Phase::kBegun);
  EXPECT_EQ(table_.evict(4), 4u);
  first.ticket->set_phase(Phase::kServing);  // its last bytes came first
  settle();
  EXPECT_TRUE(first.socket.is_open());
  EXPECT_EQ(open_ones(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(table_.count(Phase::kServing), 1u);
  first.ticket->set_phase(Phase::kIdle);  // answered: in the table again
  EXPECT_EQ(table_.count(Phase::kIdle), 1u);
}

}  // namespace
}  // namespace velmora
