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

} // namespace
