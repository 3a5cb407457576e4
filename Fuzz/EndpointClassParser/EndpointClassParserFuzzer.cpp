// The transport's readers of device descriptors: interface search, the
// class information of every endpoint, the Audio Class 2 clock entities and
// the clock RANGE reply. Input: two bytes of bcdUSB, then a configuration
// block (its wTotalLength is held to the bytes given, as the transport
// checks before it walks a block).
#include <cstdint>
#include <cstring>
#include <vector>

#include "Device/Streaming/Usb/ClockRanges.h"
#include "Device/Streaming/Usb/EndpointClassParser.h"
#include "Platform/Usb/UsbdLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 + sizeof(USB_CONFIGURATION_DESCRIPTOR) || size > 0xFFFF)
        return 0;
    USHORT bcdUsb = static_cast<USHORT>(data[0] | data[1] << 8);
    std::vector<uint8_t> block(data + 2, data + size);
    if (Usb::ReadLe16(&block[2]) > block.size())
        Usb::WriteLe16(&block[2], static_cast<uint16_t>(block.size()));
    block.resize(std::max<size_t>(Usb::ReadLe16(&block[2]), sizeof(USB_CONFIGURATION_DESCRIPTOR)));
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.data());

    PVOID start = configuration;
    for (int n = 0; n < 64; ++n) {
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, start, -1, -1, -1, -1, -1);
        if (d == nullptr)
            break;
        for (ULONG e = 0; e <= d->bNumEndpoints && e < 32; ++e) {
            EndpointClassInfo info;
            ParseEndpointClass(configuration, d, e, bcdUsb, &info);
        }
        start = reinterpret_cast<uint8_t*>(d) + d->bLength;
    }
    FindAudioControlClocks(configuration);

    ULONG rates[MaxClockRangeRates];
    ClockRangeRates(data + 2, static_cast<ULONG>(size - 2), rates, MaxClockRangeRates);
    return 0;
}
