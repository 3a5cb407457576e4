/*
 * Expands a clock's subranges into one flat list of rates in two passes over the same reply: the
 * first traces each subrange and totals the rates, the second writes them in reply order,
 * duplicates included, until the capped total is reached.
 */
#include "Device/Streaming/Usb/ClockRanges.h"

#include <algorithm>

#include "Platform/Kernel/DebugPrint.h"
#include "Platform/Usb/UsbDescriptors.h"

namespace {

constexpr ULONG SubrangeBytes = 12;

struct Subrange {
    ULONG minimum, maximum, resolution;

    // A range whose bounds are equal, whose resolution is 0, or whose
    // maximum lies below its minimum offers its minimum alone.
    bool Single() const { return minimum == maximum || resolution == 0 || maximum < minimum; }
    // For 44100 to 176400 in steps of 44100 this is 132300 / 44100 + 1 = 4, as both bounds count.
    uint64_t Count() const { return Single() ? 1 : (maximum - minimum) / resolution + 1; }
};

Subrange ReadSubrange(const UCHAR* reply, ULONG index)
{
    const UCHAR* p = reply + 2 + index * SubrangeBytes;
    return {Usb::ReadLe32(p), Usb::ReadLe32(p + 4), Usb::ReadLe32(p + 8)};
}

} // namespace

ULONG ClockRangeRates(const UCHAR* reply, ULONG length, ULONG* rates, ULONG capacity)
{
    if (reply == nullptr || length < 2)
        return 0;
    // Only whole triples count: a 26-byte reply that claims 5 subranges gives (26 - 2) / 12 = 2.
    ULONG count = std::min<ULONG>(Usb::ReadLe16(reply), (length - 2) / SubrangeBytes);
    capacity = std::min(capacity, MaxClockRangeRates);

    // 64 bits wide, because the sum of several 32-bit counts can exceed a ULONG before it is
    // capped.
    uint64_t total = 0;
    for (ULONG i = 0; i < count; ++i) {
        Subrange r = ReadSubrange(reply, i);
        DbgPrint("Entry number %d, Min = %d, Max %d, Res %d \n", i, r.minimum, r.maximum, r.resolution);
        total += r.Count();
    }
    ULONG stored = static_cast<ULONG>(std::min<uint64_t>(total, capacity));
    DbgPrint("Number of sample rates: %d\n", stored);

    ULONG n = 0;
    for (ULONG i = 0; i < count && n < stored; ++i) {
        Subrange r = ReadSubrange(reply, i);
        for (uint64_t k = 0; k < r.Count() && n < stored; ++k) {
            rates[n] = static_cast<ULONG>(r.minimum + k * r.resolution);
            DbgPrint("Added sample rate %d\n", rates[n]);
            ++n;
        }
    }
    return n;
}
