// The value types compiled a second time under the ASIO driver's namespace
// (this file is built with ZQ_VARIANT_NAMESPACE=AADI) in the same program as
// the framework's own: both sets work side by side.
#include "Device/ZIRurivarov/Utilities/Storage/ParamLists.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"

using namespace AADI;
using namespace AADI::VariantTesting;

TEST(AADIVariants, DeviceListsWalkAndCompareUnderTheDriversNamespace)
{
    EXPECT_NE(std::string(typeid(VariantBase).name()).find("AADI"), std::string::npos);

    // A device list as the library reports it: records of encoding 0.
    const Bytes list = WholeRecord(0, 10, Concat({WholeRecord(0, 9, TextBytes("ZQ5100 #1")),
                                                   WholeRecord(0, 9, TextBytes("ZQ5100 #2"))}));
    VariantBase devices;
    ASSERT_EQ(devices.SetFromAADIValue(list.data(), static_cast<uint32_t>(list.size())), S_OK);
    ASSERT_EQ(devices.GetElementCount(), 2u);
    VariantBase device;
    ASSERT_EQ(devices.GetAt(1, device), S_OK);
    EXPECT_STREQ(device.GetText(), "ZQ5100 #2");

    // A device copied into a record compares equal to the element it came from.
    VariantBase kept;
    kept.CopyRaw(device);
    EXPECT_TRUE(kept.IsEqual(device));
    VariantBase other;
    other.Set(int32_t{2});
    EXPECT_FALSE(kept.IsEqual(other));

    // A descriptor list is a VariantBase with a class of its own.
    ParamDescriptorsT<VariantBase> descriptors;
    VariantBase elements[2];
    elements[0].Set(int32_t{-240});
    elements[1].Set(true);
    descriptors.SetArray(elements, 2);
    EXPECT_EQ(Serialized(descriptors).size(), 12u + 16u + 13u);
    EXPECT_EQ(typeid(descriptors), typeid(ParamDescriptorsT<VariantBase>));
}

TEST(AADIVariants, BoolConstructorHoldsOneOrZero)
{
    for (const bool flag : {true, false}) {
        const VariantBase value(flag);
        EXPECT_EQ(value.GetType(), VariantKind::Bool);
        EXPECT_EQ(value.ToBool(), flag);
        EXPECT_EQ(Serialized(value), WholeRecord(1, 1, Bytes{static_cast<uint8_t>(flag ? 1 : 0)}));
    }
}

// Connection notifications as the library sends them: descriptor elements of
// (value, parameter id, value), and elements that are not of that shape.
TEST(AADIVariants, GetDescriptorTakesApartThreeRecordElements)
{
    const Bytes connected = WholeRecord(0, 10, Concat({WholeRecord(0, 1, Bytes{1}), WholeRecord(0, 2, LittleEndian(uint32_t(-2), 4)),
                                                       WholeRecord(0, 9, TextBytes("extra"))}));
    const Bytes twoRecords = WholeRecord(1, 16, Concat({WholeRecord(1, 1, Bytes{1}), WholeRecord(1, 6, LittleEndian(5, 4))}));
    const Bytes fourRecords = WholeRecord(1, 16, Concat({WholeRecord(1, 0), WholeRecord(1, 0), WholeRecord(1, 0), WholeRecord(1, 0)}));
    // Three records, the last of which claims more bytes than the element has.
    Bytes overlong = Concat({WholeRecord(1, 1, Bytes{1}), WholeRecord(1, 6, LittleEndian(7, 4)), Record(40, 1, 0)});
    overlong = WholeRecord(1, 16, overlong);
    const Bytes scalar = WholeRecord(1, 6, LittleEndian(3, 4));
    const Bytes emptyId = WholeRecord(1, 16, Concat({WholeRecord(1, 1, Bytes{0}), WholeRecord(1, 0), WholeRecord(1, 0)}));

    const Bytes list = WholeRecord(1, 16, Concat({connected, twoRecords, fourRecords, overlong, scalar, emptyId}));
    ParamDescriptorsT<VariantBase> descriptors;
    ASSERT_EQ(descriptors.SetFromAADIValue(list.data(), static_cast<uint32_t>(list.size())), S_OK);
    ASSERT_EQ(descriptors.GetElementCount(), 6u);

    struct Case {
        uint32_t index;
        int32_t result;
        int32_t id;
        bool first;
    };
    const Case cases[] = {
        {0, 0, -2, true}, {1, -7, -1, false}, {2, -7, -1, false}, {3, -7, -1, false},
        {4, -7, -1, false}, {5, 0, 0, false}, {6, -4, -1, false}, {1000, -4, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        VariantBase first;
        first.Set("stale");
        VariantBase third;
        int32_t id = 99;
        EXPECT_EQ(descriptors.GetDescriptor(c.index, first, id, third), c.result);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(first.ToBool(), c.first);
        if (c.result != 0) {
            EXPECT_TRUE(first.IsEmpty());
        }
        if (c.index == 0) {
            EXPECT_STREQ(third.GetText(), "extra");
        }
    }
}
