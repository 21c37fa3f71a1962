// The tunnel glue against coturn, the simulated cloud service and a
// simulated cloud device on 127.0.0.1.
#include "devsdk/src/t2u/sdk_t2u.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "tunnel/cloud/testing/cloud_peers.h"

namespace {

using pelora::cloudtest::CloudDevice;
using pelora::cloudtest::CloudSim;
using pelora::cloudtest::Coturn;
using pelora::cloudtest::Greeter;

const char* const kServices[] = {"HttpPort", "RTSPPort", "MediaPort", "SdkMapPort", "HttpMapPort", "MyCloudKeepAlive"};

std::string devices_json(const std::string& stun) {
  return R"({"accounts":{"alice":"pw"},"cloud":{"cam1":{"ip":"127.0.0.1","np":"0;0","dp":"d","du":"admin",)"
         R"("n":"cam1","sip":")" +
         stun + R"(","sn":"SN0001","m":"p2p"}}})";
}

// The greeting of the service behind a local port, through the tunnel.
std::string greeting_at(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[128];
    if (::poll(&p, 1, 10000) == 1) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) out.assign(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

class T2uGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("turnserver")) GTEST_SKIP() << "coturn missing";
    // Ranges of this test process: the counters' first ports must be free.
    // Below 20000, so neither the kernel's ephemeral ports nor the media
    // ranges other tests of a parallel run use can take them meanwhile.
    const uint16_t base = static_cast<uint16_t>(11000 + (pelora::testing::free_port(SOCK_STREAM) % 1000) * 4);
    const char* ranges[] = {"t2u.http", "t2u.rtsp", "t2u.media", "t2u.sdk", "t2u.httpmap"};
    for (int i = 0; i < 5; ++i) pelora::set_port_range(ranges[i], {static_cast<uint16_t>(base + 1000 * i), 500});
    base_ = base;
    pelora::set_port_range("tunnel.stun", {static_cast<uint16_t>(base + 6000), 200});
    turn_ = std::make_unique<Coturn>();
    ASSERT_TRUE(turn_->ok()) << turn_->log();
    sim_ = std::make_unique<CloudSim>(devices_json(turn_->server()));
    ASSERT_TRUE(sim_->ok()) << sim_->log();
    ASSERT_EQ(SDK_T2U_SetCloudURL(sim_->base().c_str()), 0);
  }
  void TearDown() override {
    for (const char* r : {"t2u.http", "t2u.rtsp", "t2u.media", "t2u.sdk", "t2u.httpmap", "tunnel.stun"})
      pelora::set_port_range(r, {0, 0});
  }
  std::unique_ptr<CloudDevice> device(std::map<std::string, std::unique_ptr<Greeter>>& greeters) {
    std::map<std::string, uint16_t> services;
    for (const char* s : kServices) {
      greeters[s] = std::make_unique<Greeter>(std::string(s) + "\n");
      services[s] = greeters[s]->port();
    }
    auto d = std::make_unique<CloudDevice>("cam1", services);
    EXPECT_TRUE(d->register_with("127.0.0.1", sim_->push_port()));
    return d;
  }
  uint16_t base_ = 0;
  std::unique_ptr<Coturn> turn_;
  std::unique_ptr<CloudSim> sim_;
};

TEST_F(T2uGlue, TunnelsMapTheFiveServicesToRisingLocalPorts) {
  std::map<std::string, std::unique_ptr<Greeter>> greeters;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto dev = device(greeters);
    SDK_T2U_CTX_S* ctx = SDK_T2U_Create();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SDK_T2U_SetTimeout(ctx, -1), -1);
    ASSERT_EQ(SDK_T2U_SetTimeout(ctx, 20), 0);
    SDK_CLOUD_DEV_INFO_S info{};
    ASSERT_EQ(TryT2UConnect(ctx, "alice", "pw", "cam1", "SN0001", "", &info), 0) << sim_->log();
    // The next tunnel's ports start one higher.
    EXPECT_EQ(info.ports.alNat[SDK_CLOUD_PORT_HTTP], base_ + round);
    EXPECT_EQ(info.ports.alNat[SDK_CLOUD_PORT_RTSP], base_ + 1000 + round);
    EXPECT_EQ(info.ports.alNat[SDK_CLOUD_PORT_LIVE], base_ + 2000 + round);
    EXPECT_EQ(info.ports.alNat[SDK_CLOUD_PORT_SDK], base_ + 3000 + round);
    EXPECT_EQ(greeting_at(info.ports.alNat[SDK_CLOUD_PORT_SDK]), "SdkMapPort\n");
    EXPECT_EQ(greeting_at(info.ports.alNat[SDK_CLOUD_PORT_LIVE]), "MediaPort\n");
    EXPECT_EQ(greeting_at(base_ + 4000 + round), "HttpMapPort\n");
    SDK_T2U_Destroy(ctx);
    // The tunnel is gone with its context.
    EXPECT_EQ(greeting_at(info.ports.alNat[SDK_CLOUD_PORT_SDK]), "");
  }
}

TEST_F(T2uGlue, TakenPortsAreSkippedAndFailuresReturnEarlyOrOnTime) {
  // The first HttpPort is taken on the phone: the counter moves past it.
  const int held = SDK_T2U_BindTcpPort(base_);
  ASSERT_GE(held, 0);
  ::listen(held, 1);
  {
    std::map<std::string, std::unique_ptr<Greeter>> greeters;
    auto dev = device(greeters);
    SDK_T2U_CTX_S* ctx = SDK_T2U_Create();
    SDK_CLOUD_DEV_INFO_S info{};
    ASSERT_EQ(TryT2UConnect(ctx, "alice", "pw", "cam1", "SN0001", "", &info), 0);
    EXPECT_GT(info.ports.alNat[SDK_CLOUD_PORT_HTTP], base_);
    SDK_T2U_Destroy(ctx);
  }
  ::close(held);

  // An unknown device: -1 at once, not after the time-out.
  SDK_T2U_CTX_S* ctx = SDK_T2U_Create();
  SDK_T2U_SetTimeout(ctx, 60);
  SDK_CLOUD_DEV_INFO_S info{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TryT2UConnect(ctx, "alice", "pw", "nosuch", "SN0001", "", &info), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // A device that never answers: -1 after the time-out.
  SDK_T2U_SetTimeout(ctx, 1);
  EXPECT_EQ(TryT2UConnect(ctx, "alice", "pw", "cam1", "SN0001", "", &info), -1);
  EXPECT_EQ(info.ports.alNat[SDK_CLOUD_PORT_SDK], 0);
  SDK_T2U_Destroy(ctx);
  SDK_T2U_Destroy(nullptr);
}

TEST_F(T2uGlue, PublicAddressFromTheStunHost) {
  char ip[16] = "x";
  int32_t port = 0;
  EXPECT_EQ(SDK_T2U_GetNatInfo(nullptr, &port), -1);
  ASSERT_EQ(SDK_T2U_SetStunHost(turn_->server().c_str()), 0);
  ASSERT_EQ(SDK_T2U_GetNatInfo(ip, &port), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_GT(port, 0);
  // Nobody answers: unknown, not 0.0.0.0.
  const uint16_t silent = pelora::testing::free_port(SOCK_DGRAM);
  ASSERT_EQ(SDK_T2U_SetStunHost(("127.0.0.1:" + std::to_string(silent)).c_str()), 0);
  std::strcpy(ip, "kept");
  EXPECT_EQ(SDK_T2U_GetNatInfo(ip, &port), -2);
  EXPECT_STREQ(ip, "kept");
  EXPECT_EQ(SDK_T2U_SetStunHost(nullptr), -1);
}

}  // namespace
