#include "Device/ZIRurivarov/Utilities/Storage/StaticObjects.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringConstants.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

// Static objects as the framework keeps them: a pool of event parameters, a
// shared list holding pooled objects, a lock and a null constant, defined in
// this order. Start-up builds them in that order; exit destroys them in the
// reverse one, so the list gives its objects back to a pool that still exists.
namespace StartUp {

struct Log {
    std::array<const char*, 4> events{};
    int count = 0;
    void Add(const char* event) { events[count++] = event; }
};
constinit Log gStartLog;

class Param : public HY::LRefCountedObject {
public:
    static void* operator new(size_t size);
    static void operator delete(void* object);
};

class ParamPool : public HY::ReuseAllocator<Param, 4> {
public:
    ParamPool() : ReuseAllocator(false) { gStartLog.Add("pool"); }
    ~ParamPool() override { std::fputs("pool destroyed\n", stderr); }
};
ParamPool gParamPool;

void* Param::operator new(size_t size)
{
    return gParamPool.Allocate(size);
}
void Param::operator delete(void* object)
{
    std::fputs("param freed\n", stderr);
    gParamPool.Free(object);
}

class ParamList : public HY::RCPtrArray<Param> {
public:
    ParamList()
    {
        Add(HY::RCPtr<Param>(new Param));
        Add(HY::RCPtr<Param>(new Param));
        gStartLog.Add("list");
    }
    ~ParamList() override { std::fputs("list released\n", stderr); }
};
ParamList gParamList;

class RegionLock : public HY::Mutex {
public:
    RegionLock() { gStartLog.Add("lock"); }
};
RegionLock gRegionLock;

const HY::ConstRCPtr<Param>& gNoParam = HY::kNullConstRCPtr<Param>;

} // namespace StartUp

namespace {

using namespace HY;

TEST(StaticObjects, AreBuiltInTheOrderOfTheirDefinitions)
{
    EXPECT_EQ(StartUp::gStartLog.count, 3);
    EXPECT_STREQ(StartUp::gStartLog.events[0], "pool");
    EXPECT_STREQ(StartUp::gStartLog.events[1], "list");
    EXPECT_STREQ(StartUp::gStartLog.events[2], "lock");
    EXPECT_EQ(StartUp::gParamPool.GetBlockCount(), 2u);
    EXPECT_EQ(StartUp::gParamList.GetCount(), 2u);
    EXPECT_FALSE(StartUp::gNoParam);
}

TEST(StaticObjects, ExitReleasesTheListBeforeThePoolGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0),
                "list released\nparam freed\nparam freed\npool destroyed\n");
}

// Null constants read null before any dynamic initialisation and serve
// wherever a null holder is passed by reference.
static_assert(!kNullConstRCPtr<LRefCountedObject>);
static_assert(!kNullRCPtr<LTaggableObject>);

TEST(StaticObjects, NullConstantsClearHolders)
{
    RCPtrArray<LTaggableObject> list;
    list.Add(RCPtr<LTaggableObject>(new LTaggableObject));
    list.GetAt(0) = kNullRCPtr<LTaggableObject>;
    EXPECT_FALSE(list.GetAt(0));
    EXPECT_TRUE(list.GetAt(0) == kNullConstRCPtr<LTaggableObject>);
}

TEST(StaticObjects, ConstantStrings)
{
    EXPECT_EQ(OneSpaceString().GetLength(), 1u);
    EXPECT_EQ(OneSpaceString().GetBuffer()[0], u' ');
    EXPECT_EQ(&OneSpaceString(), &OneSpaceString()); // one process-wide string
    struct Case {
        const WideString& code;
        const char16_t* text;
    };
    const Case codes[] = {
        {TextStyleCodes::ControlSequenceIntroducer(), u"\x1B["},
        {TextStyleCodes::Bold(), u"\x1B[1m"},
        {TextStyleCodes::BoldItalic(), u"\x1B[1;3m"},
        {TextStyleCodes::Italic(), u"\x1B[3m"},
        {TextStyleCodes::CrossedOut(), u"\x1B[9m"},
        {TextStyleCodes::Underline(), u"\x1B[4m"},
        {TextStyleCodes::LineBreak(), u"\n"},
    };
    for (const Case& c : codes)
        EXPECT_TRUE(c.code == c.text) << c.code.ToNarrow().GetBuffer();
}

} // namespace
