/*
 * Walks USB descriptor blocks and builds select-configuration URBs. USBD_ParseDescriptors is the
 * basic walk: it steps from descriptor to descriptor by bLength and checks bounds.
 * USBD_ParseConfigurationDescriptorEx calls it repeatedly for interface descriptors and filters
 * the results. A caller collects those results into a list ended by a null InterfaceDescriptor,
 * which USBD_CreateConfigurationRequestEx reads twice, once to size the URB and once to fill it.
 */
#include "Platform/Usb/UsbdLib.h"

#include <cstring>

#include "Platform/Kernel/Pool.h"

namespace {

constexpr ULONG UsbdPoolTag = PoolTag("USBD");

// The byte range a walk may read: from the block start to its wTotalLength.
struct Block {
    const uint8_t* begin;
    const uint8_t* end;
};

// The end comes from wTotalLength alone, so the caller's buffer must really hold that many bytes.
Block ConfigurationBlock(PUSB_CONFIGURATION_DESCRIPTOR configuration)
{
    auto* begin = reinterpret_cast<const uint8_t*>(configuration);
    return {begin, begin + configuration->wTotalLength};
}

} // namespace

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType)
{
    if (descriptorBuffer == nullptr)
        return nullptr;
    auto* begin = static_cast<const uint8_t*>(descriptorBuffer);
    auto* end = begin + totalLength;
    auto* p = startPosition != nullptr ? static_cast<const uint8_t*>(startPosition) : begin;
    if (p < begin)
        return nullptr;
    // Two bytes are needed to read length and type. With 9 bytes left, a bLength of 12 ends the
    // walk with null. A start position at or past the end gives a difference of zero or less, so
    // the loop does not run.
    while (end - p >= 2) {
        uint8_t length = p[0];
        if (length < 2 || length > end - p)
            return nullptr;
        if (p[1] == descriptorType)
            return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(const_cast<uint8_t*>(p));
        p += length;
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    if (configurationDescriptor == nullptr)
        return nullptr;
    Block block = ConfigurationBlock(configurationDescriptor);
    auto* p = startPosition != nullptr ? static_cast<const uint8_t*>(startPosition) : block.begin;
    auto matches = [](LONG filter, uint8_t value) { return filter == USBD_PARSE_ANY || filter == value; };
    while (p >= block.begin && p < block.end) {
        auto* found = USBD_ParseDescriptors(const_cast<uint8_t*>(block.begin),
                                            static_cast<ULONG>(block.end - block.begin), const_cast<uint8_t*>(p),
                                            USB_INTERFACE_DESCRIPTOR_TYPE);
        if (found == nullptr)
            return nullptr;
        auto* bytes = reinterpret_cast<const uint8_t*>(found);
        // An interface descriptor too short to hold its fields is skipped instead of ending the
        // search. The helper has already rejected a bLength below 2, so the step to the next
        // descriptor moves forward.
        if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(found);
            if (matches(interfaceNumber, d->bInterfaceNumber) && matches(alternateSetting, d->bAlternateSetting) &&
                matches(interfaceClass, d->bInterfaceClass) && matches(interfaceSubClass, d->bInterfaceSubClass) &&
                matches(interfaceProtocol, d->bInterfaceProtocol))
                return d;
        }
        p = bytes + found->bLength;
    }
    return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList)
{
    if (configurationDescriptor == nullptr || interfaceList == nullptr)
        return nullptr;
    // The URB structure already contains one interface block, so that one is taken off before a
    // block per entry is added.
    size_t size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    size_t count = 0;
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry, ++count)
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    // The URB length and the block lengths are 16-bit fields, so a larger total could not be
    // stored.
    if (count == 0 || size > 0xFFFF)
        return nullptr;
    // A lone interface without endpoints needs less than the full structure, so the size is raised
    // to cover it.
    if (size < sizeof(_URB_SELECT_CONFIGURATION))
        size = sizeof(_URB_SELECT_CONFIGURATION);

    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, UsbdPoolTag));
    if (urb == nullptr)
        return nullptr;
    std::memset(urb, 0, size);
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);

    auto* info = &urb->UrbSelectConfiguration.Interface;
    // The blocks lie back to back in list order, each Length leading to the next. This pass must
    // stop at the same entry as the sizing pass, or it would write past the allocation. The
    // pointers stored in the entries point into the URB and end with it.
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        const auto* d = entry->InterfaceDescriptor;
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
        info->InterfaceNumber = d->bInterfaceNumber;
        info->AlternateSetting = d->bAlternateSetting;
        info->NumberOfPipes = d->bNumEndpoints;
        for (ULONG i = 0; i < info->NumberOfPipes; ++i)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        entry->Interface = info;
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(info) + info->Length);
    }
    return urb;
}
