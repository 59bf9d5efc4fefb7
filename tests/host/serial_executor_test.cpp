// The command thread's order, and its bounded wait for what was posted (the end of the process).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "host/qt/serial_executor.h"

namespace tq::host {
namespace {

using namespace std::chrono_literals;

TEST(SerialExecutorTest, FinishPostedWaitsForWhatWasPostedInOrderAndNoLongerThanItsLimit) {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<int> ran;
    SerialExecutor executor;
    // The first task blocks on the gate, so the two tasks after it stay queued behind it.
    executor.post([&] {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        ran.push_back(1);
    });
    // A throwing task must not stop the executor: the third task still runs and the later wait
    // still succeeds.
    executor.post([] { throw std::runtime_error("a failing task still ends"); });
    executor.post([&] {
        std::lock_guard lock(mutex);
        ran.push_back(3);
    });

    // With the gate shut, the 50 ms limit runs out and finish_posted reports false instead of
    // blocking.
    EXPECT_FALSE(executor.finish_posted(50ms)) << "the first task cannot end before the gate opens";
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    EXPECT_TRUE(executor.finish_posted(30s));
    // The tasks wrote ran under this mutex, so it is read under the same lock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace tq::host
