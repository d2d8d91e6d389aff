// The configuration the shipped binary is built with, whatever the build type.
#include <gtest/gtest.h>

#include "config/config.h"

namespace kestrelbox {
namespace {

TEST(ReleaseConfiguration, HasNoWebInspector) {
  EXPECT_FALSE(app_config().window.devtools);
}

}  // namespace
}  // namespace kestrelbox
