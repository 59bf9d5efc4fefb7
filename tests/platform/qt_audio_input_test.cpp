#include <gtest/gtest.h>

#include "platform/audio_input.h"

namespace tq::platform {
namespace {

// Qt's event loops need the application object; asking before it exists must not wait forever.
TEST(QtAudioInput, BeforeTheApplicationExistsQueriesFailInsteadOfWaiting) {
    auto input = create_audio_input();
    auto devices = input->input_devices();
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error(), "The audio system is not available before the application has started");
    EXPECT_EQ(input->default_input_device(), nullptr);
}

}  // namespace
}  // namespace tq::platform
