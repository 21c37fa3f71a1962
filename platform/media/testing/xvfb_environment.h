// For test programs whose fixtures make the UI driver (and with it Qt's
// connection) before their SetUp could start an X server: including this
// header starts the process's private X server before the first test.
#pragma once

#include <gtest/gtest.h>

#include "platform/media/testing/xvfb.h"

namespace pelora::media::testing {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Xvfb::shared(); }
};

[[maybe_unused]] inline ::testing::Environment* const kXvfbEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace pelora::media::testing
