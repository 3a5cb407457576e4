/*
 * Takes one device object through the life of an interface: registration is refused without an
 * instance identifier, succeeds with one, and the interface goes off when the identifier is
 * forgotten. The steps share a registry scope, the device and the link text, and build on the
 * state the previous ones left, so they cannot be reordered.
 */
#include "Platform/KS/DeviceInterfaces.h"

#include "Platform/Registry/RegistryStore.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID Class{0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

UNICODE_STRING Counted(std::u16string& text)
{
    return {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
}

TEST(DeviceInterfaces, RegistrationFindsTheSameInterfaceAndRefusesBadNames)
{
    Platform::RegistryScope registry;
    DEVICE_OBJECT physical{};
    std::u16string link, again;
    EXPECT_EQ(Platform::Ks::RegisterDeviceInterface(&physical, Class, u"REF", link), STATUS_INVALID_DEVICE_REQUEST)
        << "a device without an instance identifier";
    Platform::Ks::SetDeviceInstanceId(&physical, u"USB\\VID_1&PID_2\\9");
    EXPECT_EQ(Platform::Ks::RegisterDeviceInterface(&physical, Class, u"A\\B", link), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(Platform::Ks::RegisterDeviceInterface(&physical, Class, u"REF", link), STATUS_SUCCESS);
    ASSERT_EQ(Platform::Ks::RegisterDeviceInterface(&physical, Class, u"REF", again), STATUS_SUCCESS);
    EXPECT_EQ(link, again);
    // Backslashes inside the instance identifier become '#', so the last one separates the
    // reference string.
    EXPECT_EQ(link, u"\\??\\USB#VID_1&PID_2#9#{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}\\REF");

    UNICODE_STRING name = Counted(link);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(Platform::Ks::ListDeviceInterfaces(Class).size(), 1u);
    // Once the device is gone its interfaces are off and cannot be switched on.
    Platform::Ks::ForgetDeviceInstanceId(&physical);
    EXPECT_TRUE(Platform::Ks::ListDeviceInterfaces(Class).empty());
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_DEVICE_NOT_CONNECTED);
    std::u16string unknown = u"\\??\\nothing";
    UNICODE_STRING missing = Counted(unknown);
    HANDLE key = nullptr;
    EXPECT_EQ(IoOpenDeviceInterfaceRegistryKey(&missing, KEY_READ, &key), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
}

} // namespace
