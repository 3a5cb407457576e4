/*
 * Names the channel groups of one direction and lays them out over its channels.
 * BuildGroupNameIndexes turns the channel names and types into rows of the fixed table, and
 * LayoutChannelGroups later takes those rows with the channel count and works out each group's
 * first channel and width. The two must agree on order: an optional group over all channels, then
 * pairs, then a last single channel. The table's row order is part of the contract too, since the
 * index arithmetic and the GROUP_NAME constants point into it.
 */
#include "Device/Streaming/Device/ChannelGroupNames.h"

namespace {

// Most names share one family of identifiers that differ in the first field
// (and in a few, in the second or the last byte).
constexpr GUID FamilyId(uint32_t data1, uint16_t data2 = 0x055C, uint8_t last = 0x41)
{
    return GUID{data1, data2, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, last}};
}

} // namespace

// Rows are addressed by position, so a row inserted in the middle would shift the names that
// LinePairNameIndex and the constants select.
const std::array<ChannelGroupName, ChannelGroupNameCount> ChannelGroupNames = {{
    {u"INVALID", GUID_NULL},
    {u"Multichannel", FamilyId(0x6E7982E0)},
    {u"Line 1/2", FamilyId(0x6E7982E1)},
    {u"Line 3/4", FamilyId(0x6E7982E2)},
    {u"Line 5/6", FamilyId(0x6E7982E3)},
    {u"Line 7/8", FamilyId(0x6E7982E4)},
    {u"Line 9/10", FamilyId(0x6E7982EC)},
    {u"Line 01/02", FamilyId(0x6E7982F0)},
    {u"Line 03/04", FamilyId(0x6E7982F1)},
    {u"Line 05/06", FamilyId(0x6E7982F2)},
    {u"Line 07/08", FamilyId(0x6E7982F3)},
    {u"Line 09/10", FamilyId(0x6E7982F4)},
    {u"Line 11/12", FamilyId(0x6E7982ED)},
    {u"Line 13/14", FamilyId(0x6E7982EE)},
    {u"Line 15/16", FamilyId(0x6E7982EF)},
    {u"Line 17/18", FamilyId(0x6E7982F4, 0x055C, 0x42)},
    {u"Line 19/20", FamilyId(0x6E7982ED, 0x055C, 0x42)},
    {u"Line 21/22", FamilyId(0x6E7982EE, 0x055C, 0x42)},
    {u"Line 23/24", FamilyId(0x6E7982EF, 0x055C, 0x42)},
    {u"ADAT", FamilyId(0x6E7982E5)},
    {u"S/PDIF", FamilyId(0x6E7982E6)},
    {u"Monitor", FamilyId(0x6E7982E7)},
    {u"ADAT (1)", FamilyId(0x6E7982E8)},
    {u"ADAT (2)", FamilyId(0x6E7982E9)},
    {u"ADAT (3)", FamilyId(0x6E7982EA)},
    {u"ADAT (4)", FamilyId(0x6E7982EB)},
    {u"Output", FamilyId(0x6E7982EB, 0x155C)},
    {u"Input", FamilyId(0x6E7982EB, 0x255C)},
    {u"Reamp Out 1/2", FamilyId(0x6E7982E0, 0x2550)},
    {u"Main Out 1/2", FamilyId(0x6E7982E1, 0x2550)},
    {u"Guitar In", FamilyId(0x6E7982E2, 0x2550)},
    {u"Mic In", FamilyId(0x6E7982E3, 0x2550)},
    {u"Rig In", FamilyId(0x6E7982E4, 0x2550)},
    {u"Line In", FamilyId(0x6E7982E5, 0x2550)},
    {u"Record (L/R)", {0x39EFF344, 0xD8D4, 0x4385, {0x98, 0x13, 0x71, 0x8A, 0x92, 0xD5, 0x11, 0x89}}},
    {u"Send 1 (L/R)", {0x0885EC73, 0x1B81, 0x49AD, {0x9D, 0xD0, 0x41, 0x55, 0x1D, 0x61, 0x6E, 0xBC}}},
    {u"Send 2 (L/R)", {0xD795CA2F, 0x8BB3, 0x423A, {0x87, 0x0D, 0xCE, 0xAE, 0xF1, 0x51, 0x61, 0x5A}}},
    {u"Deck 1 (L/R)", {0x42232687, 0x5326, 0x49C4, {0x81, 0x44, 0xAD, 0xDF, 0x68, 0x66, 0xB3, 0xF5}}},
    {u"Deck 2 (L/R)", {0x0C2ED73E, 0x5BB9, 0x4460, {0x98, 0x6F, 0xC6, 0x13, 0x79, 0x6E, 0xBA, 0xD8}}},
    {u"Deck 3 (L/R)", {0xCC8F33A2, 0x1391, 0x4B1F, {0xA3, 0xD0, 0xE9, 0xC3, 0xD2, 0x0B, 0xCF, 0xD0}}},
    {u"Deck 4 (L/R)", {0x5F2D3BB5, 0xBE7F, 0x4E34, {0x8F, 0x77, 0x47, 0xDC, 0x6E, 0x86, 0xE9, 0x15}}},
    {u"Sampler (L/R)", {0xBA443F9A, 0xA3AF, 0x4B77, {0xA1, 0x58, 0x13, 0x46, 0x04, 0x86, 0xE4, 0x71}}},
    {u"Return (L/R)", {0xB6A82F7E, 0xB01A, 0x4690, {0x97, 0x2D, 0xA6, 0x0B, 0x07, 0x36, 0xF4, 0x06}}},
}};

ULONG LinePairNameIndex(ULONG k, ULONG channels)
{
    if (k <= 4)
        return channels <= 10 ? 2 + k : 7 + k;
    if (k <= 11)
        return 7 + k;
    return GROUP_NAME_MULTICHANNEL;
}

std::vector<ULONG> BuildGroupNameIndexes(const ChannelSet& channels, bool render)
{
    const ULONG n = static_cast<ULONG>(channels.Names.size());
    std::vector<ULONG> indexes;
    if (n == 0)
        return indexes;
    // One or two channels form a single group anyway, so a group over all of them would only
    // repeat it.
    if (n >= 3)
        indexes.push_back(GROUP_NAME_MULTICHANNEL);
    ULONG linePairs = 0;
    for (ULONG first = 0; first + 1 < n; first += 2) {
        // A type list shorter than the names is allowed: the channels it does not reach count as
        // line.
        const ULONG type = first < channels.Types.size() ? channels.Types[first] : CHANNEL_TYPE_LINE;
        if (type == CHANNEL_TYPE_SPDIF || type == CHANNEL_TYPE_SPDO)
            indexes.push_back(GROUP_NAME_SPDIF);
        else // line, and any type the driver has no name for
            indexes.push_back(LinePairNameIndex(linePairs++, n));
    }
    if (n % 2 != 0)
        indexes.push_back(render ? GROUP_NAME_OUTPUT : GROUP_NAME_INPUT);
    return indexes;
}

std::vector<ChannelGroup> LayoutChannelGroups(ULONG channels, const std::vector<ULONG>& nameIndexes)
{
    std::vector<ChannelGroup> groups;
    if (nameIndexes.empty())
        return groups;
    const bool multichannelFirst = nameIndexes[0] == GROUP_NAME_MULTICHANNEL;
    // Five channels with "Multichannel" first expect 2 + 1 + 1 = 4 names.
    const size_t expected = channels / 2 + channels % 2 + (multichannelFirst ? 1 : 0);
    const size_t count = nameIndexes.size() == expected ? expected : 1;
    groups.resize(count);
    size_t next = 0;
    if (count == 1 || multichannelFirst)
        groups[next++] = ChannelGroup{0, channels};
    // The pairs start at channel 0 even after the group over all channels, which they overlap:
    // four channels give {0,4}, {0,2}, {2,2}.
    for (ULONG first = 0; next < count; ++next, first += 2)
        groups[next] = ChannelGroup{first, 2};
    // The loop gave the last group two channels, one too many when the count is odd. A sole group
    // is left alone because it already spans all of them.
    if (channels % 2 != 0 && count > 1)
        groups.back().ChannelCount = 1;
    return groups;
}
