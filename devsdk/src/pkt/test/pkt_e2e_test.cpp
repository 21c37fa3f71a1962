#include <gtest/gtest.h>
TEST(PktE2e, Placeholder) {}
