/*
 * Checks the configuration-descriptor parser, the select-configuration request builder and the
 * helpers that assemble descriptors or read them from hex text. Most checks work on one small
 * configuration that Sample() builds afresh for each caller, so a test may damage its own copy.
 * Descriptors found by the parser point into those bytes and are handed on to the request builder,
 * so the vector has to stay alive and unmoved while they are used. Several tests use literal byte
 * offsets, which must be updated whenever the layout in Sample() changes.
 */
#include "Platform/Usb/UsbdLib.h"

#include <gtest/gtest.h>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/DescriptorBuilder.h"

namespace {

// AC interface 0, streaming interface 1 with settings 0 and 1 (two endpoints),
// vendor interface 2 with one endpoint.
std::vector<uint8_t> Sample()
{
    // Resulting offsets: configuration 0, interface 0 at 9, class header at 18, interface 1
    // setting 0 at 27 and setting 1 at 36, its endpoints at 45 and 54, interface 2 at 61, its
    // endpoint at 70, end at 77.
    Usb::ConfigurationBuilder c(1);
    c.Interface(0, 0, 1, 1, 0);
    // The 5 is the offset of the block's 16-bit total: length, type and subtype take three bytes
    // and the 0x0100 field two. The zero written there is replaced once the block is closed.
    size_t header = c.BeginClassBlock(0x01, Usb::Bytes{}.U16(0x0100).U16(0).U8(1).U8(1), 5);
    c.EndBlock(header);
    c.Interface(1, 0, 1, 2, 0);
    c.Interface(1, 1, 1, 2, 0);
    c.Endpoint(0x01, 0x05, 600, 1, Usb::Bytes{0, 0});
    c.Endpoint(0x81, 0x11, 4, 4);
    c.Interface(2, 0, 0xFF, 0, 0);
    c.Endpoint(0x82, 0x02, 64, 0);
    return c.Build();
}

// A view, not a copy: the pointer goes stale when the vector reallocates.
PUSB_CONFIGURATION_DESCRIPTOR AsConfiguration(std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
}

} // namespace

TEST(UsbdLib, ParseFindsInterfacesByEveryFilterAndResumesFromAPosition)
{
    auto bytes = Sample();
    auto* configuration = AsConfiguration(bytes);
    struct Case {
        LONG number, alternate, cls, subclass;
        int expectedNumber, expectedAlternate; // -1: not found
    };
    // A filter of -1 matches anything. Class 1 with subclass 2 fits both settings of interface 1,
    // and the earlier one, setting 0, is expected.
    const Case cases[] = {
        {1, 1, -1, -1, 1, 1}, {-1, -1, 0xFF, -1, 2, 0}, {-1, -1, 1, 2, 1, 0},
        {1, 2, -1, -1, -1, -1}, {5, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, c.number, c.alternate, c.cls,
                                                      c.subclass, -1);
        if (c.expectedNumber < 0) {
            EXPECT_EQ(d, nullptr);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->bInterfaceNumber, c.expectedNumber);
            EXPECT_EQ(d->bAlternateSetting, c.expectedAlternate);
        }
    }
    // Starting just past the first match, at offset 36, makes the same filter yield the next
    // setting instead of the same one again.
    auto* first = USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1, -1, -1);
    auto* second = USBD_ParseConfigurationDescriptorEx(configuration, reinterpret_cast<uint8_t*>(first) + first->bLength,
                                                       1, -1, -1, -1, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bAlternateSetting, 1);
}

TEST(UsbdLib, ParseStaysInsideMalformedBlocks)
{
    // Each block is exactly as long as its wTotalLength, so the sanitizer
    // catches any read past it. Interface 2 sits at offset 61.
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
        bool found;
    };
    // Interface 2 needs bytes 61 to 69. Cutting 77 bytes to 74 leaves it whole and harms only its
    // endpoint, so it is still found; cutting to 66 leaves just five of its nine bytes.
    const Case cases[] = {
        {"zero length before it", [](std::vector<uint8_t>& b) { b[18] = 0; }, false},
        {"length past the end", [](std::vector<uint8_t>& b) { b[61] = 200; }, false},
        {"cut inside its endpoint", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }, true},
        {"cut inside itself", [](std::vector<uint8_t>& b) { b.resize(61 + 5); }, false},
        {"shorter than an interface", [](std::vector<uint8_t>& b) { b[61] = 4; }, false},
    };
    for (const Case& c : cases) {
        auto bytes = Sample();
        c.spoil(bytes);
        // Rewrites wTotalLength after the damage, so that the shortened cases claim no more bytes
        // than they have.
        Usb::WriteLe16(&bytes[2], static_cast<uint16_t>(bytes.size()));
        // resize() keeps the old capacity, which would hide a short overrun from the sanitizer.
        // This may move the bytes, so the descriptor pointer is taken afterwards.
        bytes.shrink_to_fit();
        auto* configuration = AsConfiguration(bytes);
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, 2, -1, -1, -1, -1);
        EXPECT_EQ(d != nullptr, c.found) << c.what;
    }
}

TEST(UsbdLib, CreateConfigurationRequestSizesOneBlockPerListedInterface)
{
    auto bytes = Sample();
    auto* configuration = AsConfiguration(bytes);
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 0, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, 1, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 2, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr},
    };
    PURB urb = USBD_CreateConfigurationRequestEx(configuration, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    // The fixed structure already holds one interface with one pipe, so that part is taken out
    // before the real blocks are added. With 8-byte pointers this is 88 - 48 + 24 + 72 + 48 = 184.
    EXPECT_EQ(urb->UrbHeader.Length, sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION) +
                                         GET_USBD_INTERFACE_SIZE(0) + GET_USBD_INTERFACE_SIZE(2) +
                                         GET_USBD_INTERFACE_SIZE(1));
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration);
    const ULONG pipes[] = {0, 2, 1};
    for (int i = 0; i < 3; ++i) {
        // The request builder writes each block's address back into the list entry.
        auto* info = list[i].Interface;
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->InterfaceNumber, i);
        EXPECT_EQ(info->NumberOfPipes, pipes[i]);
        EXPECT_EQ(info->Length, GET_USBD_INTERFACE_SIZE(pipes[i]));
        for (ULONG p = 0; p < info->NumberOfPipes; ++p)
            EXPECT_EQ(info->Pipes[p].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    }
    // The last block must end exactly where the URB does, which shows that the blocks leave no
    // slack.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list[2].Interface) + list[2].Interface->Length,
              reinterpret_cast<uint8_t*>(urb) + urb->UrbHeader.Length);
    ExFreePool(urb);

    USBD_INTERFACE_LIST_ENTRY empty[] = {{nullptr, nullptr}};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, empty), nullptr);
    // Declared after the successful request, so that pool allocations tagged USBD fail just for
    // the call below.
    Platform::Kernel::ScopedPoolFailure failure(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("USBD")));
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, list), nullptr);
}

TEST(DescriptorBuilder, FillsLengthsCountsAndClassBlockTotals)
{
    auto bytes = Sample();
    EXPECT_EQ(Usb::ReadLe16(&bytes[2]), bytes.size());
    // Four Interface() calls give three, because the two settings of interface 1 count once.
    EXPECT_EQ(bytes[4], 3) << "three distinct interface numbers";
    EXPECT_EQ(bytes[9 + 9 + 5], 9) << "the class header's total covers only its block";
    auto* configuration = AsConfiguration(bytes);
    auto* setting = USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, 1, -1, -1, -1);
    EXPECT_EQ(setting->bNumEndpoints, 2);
    auto* endpoint = reinterpret_cast<uint8_t*>(setting) + 9;
    EXPECT_EQ(endpoint[0], 9) << "audio endpoints carry bRefresh and bSynchAddress";

    // Two bytes of header plus two UTF-16 units make length 6; there is no terminating zero.
    EXPECT_EQ(Usb::BuildStringDescriptor(u"ZQ"), (std::vector<uint8_t>{6, 3, 'Z', 0, 'Q', 0}));
    EXPECT_EQ(Usb::BuildDeviceDescriptor({}).size(), 18u);
}

TEST(DescriptorBuilder, HexTextReadsBytesAndComments)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Usb::ParseHexBytes("# device\n12 01 0x00 02, ff # trailing\n\tAb", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02, 0xFF, 0xAB}));
    // Covers a lone digit, three digits run together, characters that are not hex, and a lone
    // digit after valid bytes.
    for (const char* bad : {"12 0", "123", "12 zz", "12 01 3"})
        EXPECT_FALSE(Usb::ParseHexBytes(bad, bytes)) << bad;
}
