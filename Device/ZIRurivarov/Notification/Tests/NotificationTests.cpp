#include "Device/ZIRurivarov/Notification/Notification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Device/ZIRurivarov/Notification/NotificationParams.h"
#include "Device/ZIRurivarov/Notification/Tests/NotificationTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace {

using namespace HY;
using NotificationTest::CountedParam;

// ---- Identifiers ----

struct InternCase {
    const char* name;
    std::u16string first;
    std::u16string second;
    bool same;
};

TEST(NotificationID, TextsInternByTheirCharactersCaseSensitively)
{
    const InternCase cases[] = {
        {"same characters at two addresses", u"NID_VALUE_CHANGE", u"NID_VALUE_CHANGE", true},
        {"letter case differs", u"NID_IDLE", u"nid_idle", false},
        {"one is a prefix of the other", u"NID_SAMPLE_RATE_CHANGE", u"NID_SAMPLE_RATE_CHANGED", false},
        {"characters outside ASCII", u"NID_\u00C4NDERUNG", u"NID_\u00C4NDERUNG", true},
    };
    for (const InternCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Private copies, so that the two texts never share an address.
        const std::u16string a = c.first;
        const std::u16string b = c.second;
        const NotificationID idA = LNotification::InternID(a.c_str());
        const NotificationID idB = LNotification::InternID(b.c_str());
        ASSERT_NE(idA, nullptr);
        EXPECT_NE(idA, a.c_str()) << "an identifier is the registry's copy, not the caller's text";
        EXPECT_EQ(idA == idB, c.same);
        // An identifier interns to itself and reads back as its text.
        EXPECT_EQ(LNotification::InternID(idA), idA);
        EXPECT_EQ(LNotification::GetIDText(idA), WideString(a.c_str()));
    }
}

TEST(NotificationID, EmptyAndNullTextsGiveNullAndLeaveTheRegistryAlone)
{
    LNotification::InternID(u"NID_ITEMS_CLEARED");
    const uint32_t before = LNotification::GetIDRegistry().GetCount();
    EXPECT_EQ(LNotification::InternID(nullptr), nullptr);
    EXPECT_EQ(LNotification::InternID(u""), nullptr);
    EXPECT_EQ(LNotification::GetIDRegistry().GetCount(), before);
    // A pointer the registry does not hold reads as the empty text.
    const std::u16string foreign = u"NID_ITEMS_CLEARED";
    EXPECT_TRUE(LNotification::GetIDText(foreign.c_str()).IsEmpty());
    EXPECT_TRUE(LNotification::GetIDText(nullptr).IsEmpty());
}

TEST(NotificationID, RegistryKeepsFirstUseOrderAndOneEntryPerText)
{
    // Identifiers stay registered for the life of the process: each run of
    // this test interns texts no earlier run has used.
    static int run = 0;
    const std::string number = std::to_string(run++);
    const std::u16string prefix = u"NID_REGISTRY_ORDER_TEST_" + std::u16string(number.begin(), number.end()) + u"_";
    const std::u16string text = prefix + u"A";
    const uint32_t before = LNotification::GetIDRegistry().GetCount();
    const NotificationID first = LNotification::InternID(text.c_str());
    const NotificationID second = LNotification::InternID((prefix + u"B").c_str());
    LNotification::InternID(text.c_str());
    const StringArray& registry = LNotification::GetIDRegistry();
    ASSERT_EQ(registry.GetCount(), before + 2);
    EXPECT_EQ(registry.GetAt(before).GetBuffer(), first);
    EXPECT_EQ(registry.GetAt(before + 1).GetBuffer(), second);
}

// ---- Notifications and the pool ----

class NotificationPool : public ::testing::Test {
protected:
    void TearDown() override { LNotification::SetPoolingEnabled(false); }
};

TEST_F(NotificationPool, OffDropsDestroyAndReleaseTheParameter)
{
    int paramsDestroyed = 0;
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_VALUE_CHANGE",
                          ConstRCPtr<LRefCountedObject>(new CountedParam(paramsDestroyed)));
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->GetID(), LNotification::InternID(u"NID_VALUE_CHANGE"));
    EXPECT_FALSE(notification->IsPosted());
    notification = nullptr;
    EXPECT_EQ(paramsDestroyed, 1);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
}

TEST_F(NotificationPool, OnRecyclesTheLastParkedWithTheNewIdentifierAndParameter)
{
    LNotification::SetPoolingEnabled(true);
    int paramsDestroyed = 0;
    ConstNotificationRCPtr first;
    LNotification::Create(first, u"NID_MOUSE_MOVE", ConstRCPtr<LRefCountedObject>(new CountedParam(paramsDestroyed)));
    const LNotification* address = first.Get();
    first = nullptr;
    // Parked with its parameter already given back.
    EXPECT_EQ(paramsDestroyed, 1);
    EXPECT_EQ(LNotification::GetPooledCount(), 1u);

    const ConstRCPtr<LRefCountedObject> parameter(new LHolder<double>(0.5));
    ConstNotificationRCPtr second;
    LNotification::Create(second, u"NID_MOUSE_UP", parameter);
    EXPECT_EQ(second.Get(), address);
    EXPECT_EQ(second->GetID(), LNotification::InternID(u"NID_MOUSE_UP"));
    EXPECT_EQ(second->GetParameter().Get(), parameter.Get());
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);

    // CreateNew never takes from the pool.
    second = nullptr;
    ConstNotificationRCPtr fresh;
    LNotification::CreateNew(fresh, u"NID_MOUSE_UP");
    EXPECT_NE(fresh.Get(), address);
    EXPECT_EQ(LNotification::GetPooledCount(), 1u);
}

TEST_F(NotificationPool, NotificationsMadeNewAndReleasedParkOnlyUpToABound)
{
    // Each CreateNew adds to the pool when it goes and takes nothing from it: without a bound a
    // program that keeps making them (a dialog closing each time) grows the pool for ever.
    LNotification::SetPoolingEnabled(true);
    for (int i = 0; i < 1000; ++i) {
        ConstNotificationRCPtr made;
        LNotification::CreateNew(made, u"NID_DIALOG_CLOSED");
    }
    const uint32_t parked = LNotification::GetPooledCount();
    EXPECT_GE(parked, 16u) << "the pool still recycles";
    EXPECT_LT(parked, 1000u);
}

TEST_F(NotificationPool, SwitchingPoolingOffDestroysEveryParkedNotification)
{
    LNotification::SetPoolingEnabled(true);
    {
        ConstNotificationRCPtr a;
        ConstNotificationRCPtr b;
        LNotification::Create(a, u"NID_LEFT_CLICK");
        LNotification::Create(b, u"NID_RIGHT_CLICK");
    }
    EXPECT_EQ(LNotification::GetPooledCount(), 2u);
    LNotification::SetPoolingEnabled(false);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
    EXPECT_FALSE(LNotification::IsPoolingEnabled());
    // Out of the pool and not destroyed would be a leak the test build reports.
}

TEST_F(NotificationPool, EmptyTextGivesNullInBothModes)
{
    for (const bool pooling : {false, true}) {
        LNotification::SetPoolingEnabled(pooling);
        ConstNotificationRCPtr out;
        LNotification::Create(out, u"NID_IDLE");
        ASSERT_TRUE(out);
        out = nullptr; // parks one when pooling
        ConstNotificationRCPtr made;
        LNotification::Create(made, u"NID_IDLE");
        EXPECT_TRUE(made);
        EXPECT_FALSE(LNotification::Create(made, u""));
        EXPECT_FALSE(LNotification::Create(made, nullptr));
        EXPECT_FALSE(LNotification::CreateNew(made, u""));
    }
}

// A notification still marked posted when its last reference goes keeps its
// parameter to the end, and is not parked: a recycled notification must take
// the identifier it is created for.
TEST_F(NotificationPool, PostedNotificationKeepsItsParameterAndIsNotParked)
{
    LNotification::SetPoolingEnabled(true);
    int paramsDestroyed = 0;
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_SET_STATUS_TEXT",
                          ConstRCPtr<LRefCountedObject>(new CountedParam(paramsDestroyed)));
    ASSERT_TRUE(notification->TryMarkPosted());
    EXPECT_FALSE(notification->TryMarkPosted());
    notification = nullptr;
    EXPECT_EQ(paramsDestroyed, 1); // released by the destructor, not before
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
    ConstNotificationRCPtr next;
    LNotification::Create(next, u"NID_DIALOG_CLOSED");
    EXPECT_EQ(next->GetID(), LNotification::InternID(u"NID_DIALOG_CLOSED"));
}

TEST(NotificationID, IdentifierOutlivesEveryNotificationThatUsedIt)
{
    NotificationID id;
    {
        ConstNotificationRCPtr notification;
        const std::u16string text = u"NID_OUTLIVES_ITS_NOTIFICATIONS";
        LNotification::CreateNew(notification, text.c_str());
        id = notification->GetID();
        EXPECT_EQ(notification->ToString(), WideString(text.c_str()));
    }
    EXPECT_EQ(std::u16string(id), u"NID_OUTLIVES_ITS_NOTIFICATIONS");
    EXPECT_EQ(LNotification::InternID(u"NID_OUTLIVES_ITS_NOTIFICATIONS"), id);
}

// ---- Pooled parameters ----

TEST(NotificationParams, MenuActivationReleasesItsObjectAndReturnsToItsPool)
{
    int destroyed = 0;
    ConstRCPtr<LRefCountedObject> target(new CountedParam(destroyed));
    // The pool is the process's: an earlier test may have left a free block,
    // which the new parameter then takes.
    const uint32_t freeBefore = LMenuActivationParam::GetPool().GetFreeCount();
    const void* block = nullptr;
    {
        const ConstRCPtr<LMenuActivationParam> param(new LMenuActivationParam(target, 7));
        block = param.Get();
        EXPECT_EQ(param->command, 7);
        EXPECT_EQ(target->GetRefCount(), 2);
    }
    EXPECT_EQ(target->GetRefCount(), 1);
    EXPECT_EQ(LMenuActivationParam::GetPool().GetFreeCount(), std::max(freeBefore, 1u));
    {
        const ConstRCPtr<LMenuActivationParam> again(new LMenuActivationParam(target, 8));
        EXPECT_EQ(static_cast<const void*>(again.Get()), block) << "the released block is the next one handed out";
    }
    target = nullptr;
    EXPECT_EQ(destroyed, 1);
}

} // namespace
