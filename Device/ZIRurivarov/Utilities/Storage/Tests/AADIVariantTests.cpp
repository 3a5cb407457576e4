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
