// Opening TCP connections: addresses in turn, the shared cap, the look-up.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "print.h"
#include "mail/net/tcp.h"
#include "peers/async.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;
using Endpoint = asio::ip::tcp::endpoint;

// A listening socket on a free loopback port; with `black_hole` its queue is full, so further
// connection attempts are never answered.
class Listener {
 public:
  // Binding to port 0 lets the system choose a free port, which is then read back for port() and
  // endpoint().
  explicit Listener(bool black_hole = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, black_hole ? 0 : 16);
    // On Linux a backlog of 0 still leaves room for a connection, so three clients that are never
    // accepted take up the queue.
    if (black_hole) {
      for (int i = 0; i < 3; ++i) {
        // Non-blocking, since a connect that gets no answer would otherwise hang the constructor.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(c);
      }
      ::usleep(50 * 1000);
    }
  }
  ~Listener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  Endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), port_}; }

 private:
  int fd_;
  uint16_t port_;
  std::vector<int> fillers_;
};

// A loopback port nobody listens on.
uint16_t closed_port() {
  // The listener closes as the function returns, which leaves a port number that was free a moment
  // ago.
  Listener l;
  return l.port();
}

TEST(OpenTcp, TriesTheAddressesInTurn) {
  Listener good;
  const Endpoint refused{asio::ip::make_address("127.0.0.1"), closed_port()};
  const Endpoint refused6{asio::ip::make_address("::1"), closed_port()};
  Loop loop;
  // Both refused addresses, one of them IPv6, must be passed over before the third connects.
  auto s = loop.run(connect_in_turn({refused6, refused, good.endpoint()}, Clock::now() + 5s, 5s));
  ASSERT_TRUE(s) << s.error().describe();
  EXPECT_EQ(s->remote_endpoint().port(), good.port());
  asio::ip::tcp::no_delay nodelay;
  // The socket must come back with TCP_NODELAY already set.
  s->get_option(nodelay);
  EXPECT_TRUE(nodelay.value());

  auto none = loop.run(connect_in_turn({refused, refused6}, Clock::now() + 5s, 5s));
  ASSERT_FALSE(none);
  // When every address fails, the caller still gets the cause.
  EXPECT_EQ(none.error().ec, asio::error::connection_refused);
}

TEST(OpenTcp, AnAddressThatNeverAnswersGetsOnlyItsShare) {
  // The first peer never answers, so success needs that attempt to be dropped before the 2 s are
  // over.
  Listener hole(true), good;
  Loop loop;
  // Had the first address taken the whole cap, nothing would be left for the second.
  auto s = loop.run(connect_in_turn({hole.endpoint(), good.endpoint()}, Clock::now() + 2s, 2s));
  ASSERT_TRUE(s) << s.error().describe();
  EXPECT_EQ(s->remote_endpoint().port(), good.port());

  // With one silent address the 300 ms cap itself runs out, and the error names the host.
  auto timed_out = loop.run(open_tcp("127.0.0.1", hole.port(), 300ms));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), MailError::timed_out("127.0.0.1"));
}

TEST(OpenTcp, LiteralsAndLookUps) {
  Listener good;
  Loop loop;
  // The name may also resolve to ::1, where this listener doesn't listen; the next address then
  // has to be tried.
  auto by_name = loop.run(open_tcp("localhost", good.port(), 5s));
  EXPECT_TRUE(by_name);
  auto by_literal = loop.run(open_tcp("127.0.0.1", good.port(), 5s));
  EXPECT_TRUE(by_literal);

  const uint16_t port = closed_port();
  auto refused = loop.run(open_tcp("127.0.0.1", port, 5s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(mail_error_text(refused.error()), "Couldn't reach 127.0.0.1. Check the server name and your connection.");
  // The top-level name "invalid" is reserved and never resolves, so this fails in the look-up,
  // with the same kind of error as an unreachable server.
  auto unknown = loop.run(open_tcp("no-such-host.invalid", port, 5s));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), MailError::unreachable("no-such-host.invalid"));
}

}  // namespace
