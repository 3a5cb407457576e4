// The COM plumbing with a class of its own: creation results, aggregation and
// the counts that decide unloading.
#include "Platform/Com/ComServer.h"

#include <gtest/gtest.h>

namespace {

using Platform::Com::ComObject;

constexpr CLSID kThing{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
HRESULT nextResult = S_OK;

class Thing final : public ComObject {
public:
    using ComObject::ComObject;
    static ComObject* Create(IUnknown* outer, HRESULT* result)
    {
        *result = nextResult;
        return new Thing(outer);
    }
};

const Platform::Com::ClassTableEntry kTable[] = {{u"Thing", &kThing, &Thing::Create, nullptr}};

IClassFactory* Factory()
{
    IClassFactory* factory = nullptr;
    EXPECT_EQ(Platform::Com::GetClassObject(kTable, kThing, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
}

TEST(ComServerTest, AFailedCreationDestroysTheObjectAndReturnsItsResult)
{
    IClassFactory* factory = Factory();
    nextResult = E_ABORT;
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_ABORT);
    EXPECT_EQ(Platform::Com::LiveObjectCount(), 0);
    nextResult = S_OK;
    // An interface the object does not have: the creation reference is
    // dropped and the object goes with it.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Platform::Com::LiveObjectCount(), 0);
    EXPECT_EQ(Platform::Com::CanUnloadNow(), S_OK);
    factory->Release();
}

TEST(ComServerTest, AnAggregatedObjectDelegatesToItsOuterObject)
{
    IClassFactory* factory = Factory();
    IUnknown* outer = factory; // any IUnknown serves as the controlling object
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(Platform::Com::CanUnloadNow(), S_FALSE);
    // The inner IUnknown counts its own references; the outer is left alone.
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(Platform::Com::LiveObjectCount(), 0);
    EXPECT_EQ(factory->Release(), 0u);
}

// What an object's own thread uses to hold it across a call that may drop the
// last outside reference: no reference can be taken on an object whose count
// is 0 (it would be destroyed twice), and the holder learns when its
// reference is the last one instead of destroying the object there.
TEST(ComServerTest, AHoldIsTakenOnlyFromALiveCountAndNeverDropsTheLastReference)
{
    Thing* thing = new Thing(nullptr);
    EXPECT_FALSE(thing->TryNonDelegatingAddRef()) << "not handed out yet";
    thing->NonDelegatingAddRef();
    ASSERT_TRUE(thing->TryNonDelegatingAddRef());
    EXPECT_EQ(thing->NonDelegatingAddRef(), 3u);
    EXPECT_TRUE(thing->NonDelegatingReleaseUnlessLast());
    EXPECT_TRUE(thing->NonDelegatingReleaseUnlessLast());
    EXPECT_FALSE(thing->NonDelegatingReleaseUnlessLast()) << "the last reference stays with its holder";
    EXPECT_EQ(Platform::Com::LiveObjectCount(), 1);
    EXPECT_EQ(thing->NonDelegatingRelease(), 0u);
    EXPECT_EQ(Platform::Com::LiveObjectCount(), 0);
}

} // namespace
