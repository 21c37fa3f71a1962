#include "common/port_range.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelora {
namespace {

TEST(PortRange, OverrideThenEnvironmentThenFallback) {
  const PortRange fallback{5000, 10};
  EXPECT_EQ(port_range("test.range-a", fallback).first, 5000);

  ::setenv("PELORA_PORTS_TEST_RANGE_A", "41000-41009", 1);
  PortRange r = port_range("test.range-a", fallback);
  EXPECT_EQ(r.first, 41000);
  EXPECT_EQ(r.count, 10);
  EXPECT_EQ(r.last(), 41009);

  set_port_range("test.range-a", {42000, 2});
  EXPECT_EQ(port_range("test.range-a", fallback).first, 42000);
  set_port_range("test.range-a", {0, 0});
  EXPECT_EQ(port_range("test.range-a", fallback).first, 41000);

  for (const char* bad : {"x", "5-", "70000-70001", "10-5", "1-2x"}) {
    ::setenv("PELORA_PORTS_TEST_RANGE_A", bad, 1);
    EXPECT_EQ(port_range("test.range-a", fallback).first, 5000) << bad;
  }
  ::unsetenv("PELORA_PORTS_TEST_RANGE_A");
}

}  // namespace
}  // namespace pelora
