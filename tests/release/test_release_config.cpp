// The configuration the shipped binary is built with, whatever the build type.
#include <gtest/gtest.h>

#include "config/config.h"

namespace kestrelbox {
namespace {

TEST(ReleaseConfiguration, HasNoWebInspector) {
  EXPECT_FALSE(app_config().window.devtools);
}

// Only the development binary may be started on another page, its local test page among them.
TEST(ReleaseConfiguration, ReadsNoStartPageFromTheEnvironment) {
  EXPECT_EQ(app_config().start_url_variable, "");
}

}  // namespace
}  // namespace kestrelbox
