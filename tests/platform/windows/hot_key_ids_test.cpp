// The hot-key id pool: ids stay in RegisterHotKey's range and unique among the live ones however
// many registrations come and go.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/windows/hot_key_ids.h"

namespace tq::platform::windows {
namespace {

TEST(HotKeyIds, ALiveIdIsNeverHandedOutAgainWhileTheOthersWrapAround) {
    HotKeyIds ids;
    const int live = ids.take().value();
    int highest = -1;
    bool wrapped = false;
    int previous = live;
    // Well past the size of the range, as a long run with a dictation every few seconds would go.
    for (int i = 0; i < 3 * HotKeyIds::kCount; ++i) {
        const int id = ids.take().value();
        ASSERT_NE(id, live);
        ASSERT_GE(id, 0);
        ASSERT_LE(id, 0xBFFF);
        highest = std::max(highest, id);
        wrapped = wrapped || id < previous;
        previous = id;
        ids.give_back(id);
    }
    EXPECT_EQ(highest, 0xBFFF);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(ids.live(), 1u);
}

TEST(HotKeyIds, AFullPoolRefusesUntilAnIdIsGivenBack) {
    HotKeyIds ids;
    std::set<int> taken;
    for (int i = 0; i < HotKeyIds::kCount; ++i) taken.insert(ids.take().value());
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(HotKeyIds::kCount));
    EXPECT_EQ(ids.take(), std::nullopt);
    ids.give_back(0x1234);
    EXPECT_EQ(ids.take(), 0x1234);
}

TEST(HotKeyIds, AJustFreedIdComesBackOnlyAfterTheOtherFreeOnes) {
    HotKeyIds ids;
    const int first = ids.take().value();
    ids.give_back(first);
    EXPECT_NE(ids.take(), first);
}

TEST(HotKeyIds, GivingBackAFreeOrForeignIdChangesNothing) {
    HotKeyIds ids;
    const int id = ids.take().value();
    for (int foreign : {-1, HotKeyIds::kCount, 0xFFFF, id + 1}) ids.give_back(foreign);
    EXPECT_EQ(ids.live(), 1u);
    ids.give_back(id);
    ids.give_back(id);
    EXPECT_EQ(ids.live(), 0u);
}

}  // namespace
}  // namespace tq::platform::windows
