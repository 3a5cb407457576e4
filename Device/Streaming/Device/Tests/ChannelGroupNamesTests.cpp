/*
 * Tests how a direction's channels turn into named groups. BuildGroupNameIndexes maps a ChannelSet
 * to rows of the ChannelGroupNames table, and LayoutChannelGroups maps those rows, with the
 * channel count, to channel ranges. The layout tests compare names looked up by row, so they lean
 * on the first test, which pins chosen rows and their identifiers. The last test registers the
 * table as media categories and reads the keys back from the registry store.
 */
#include "Device/Streaming/Device/ChannelGroupNames.h"
#include "Device/Streaming/Device/MediaCategories.h"

#include "Platform/Registry/KernelRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::u16string Name(ULONG row)
{
    return ChannelGroupNames.at(row).Name;
}

TEST(ChannelGroupNames, TableRowsCarryTheirNamesAndRegistryIdentifiers)
{
    // Rows 6 and 11 name the same pair, unpadded and zero-padded, and stay separate rows. The
    // identifiers of rows 11 and 15 differ only in the last digit, so the whole string is
    // compared.
    const std::tuple<ULONG, std::u16string, std::string> rows[] = {
        {0, u"INVALID", "{00000000-0000-0000-0000-000000000000}"},
        {1, u"Multichannel", "{6E7982E0-055C-4684-808A-6E481F5FA041}"},
        {6, u"Line 9/10", "{6E7982EC-055C-4684-808A-6E481F5FA041}"},
        {11, u"Line 09/10", "{6E7982F4-055C-4684-808A-6E481F5FA041}"},
        {15, u"Line 17/18", "{6E7982F4-055C-4684-808A-6E481F5FA042}"},
        {20, u"S/PDIF", "{6E7982E6-055C-4684-808A-6E481F5FA041}"},
        {26, u"Output", "{6E7982EB-155C-4684-808A-6E481F5FA041}"},
        {27, u"Input", "{6E7982EB-255C-4684-808A-6E481F5FA041}"},
        {28, u"Reamp Out 1/2", "{6E7982E0-2550-4684-808A-6E481F5FA041}"},
        {34, u"Record (L/R)", "{39EFF344-D8D4-4385-9813-718A92D51189}"},
        {42, u"Return (L/R)", "{B6A82F7E-B01A-4690-972D-A60B0736F406}"},
    };
    for (const auto& [row, name, id] : rows) {
        EXPECT_EQ(Name(row), name) << row;
        EXPECT_EQ(GuidToString(ChannelGroupNames[row].Id), id) << row;
    }
    // Every category is registered under its own identifier and name.
    std::set<std::string> ids;
    std::set<std::u16string> names;
    for (const ChannelGroupName& row : ChannelGroupNames) {
        ids.insert(GuidToString(row.Id));
        names.insert(row.Name);
    }
    // A set drops duplicates, so a repeated identifier or name would leave it smaller than the
    // table. The INVALID row counts too.
    EXPECT_EQ(ids.size(), ChannelGroupNameCount);
    EXPECT_EQ(names.size(), ChannelGroupNameCount);
}

// Channels without a given type become line channels: a count of 4 with two SPDO types gives SPDO,
// SPDO, LINE, LINE. Names run from "Ch A", so 26 channels end at "Ch Z".
ChannelSet Channels(ULONG count, std::vector<ULONG> types = {})
{
    ChannelSet set;
    set.Count = count;
    for (ULONG i = 0; i < count; ++i)
        set.Names.push_back(u"Ch " + std::u16string(1, char16_t(u'A' + i)));
    types.resize(count, CHANNEL_TYPE_LINE);
    set.Types = types;
    return set;
}

// The names and groups run in parallel, one entry per group. A group is its zero-based first
// channel and its channel count, so {2, 1} is the third channel alone.
struct GroupCase {
    const char* what;
    ChannelSet channels;
    bool render;
    std::vector<std::u16string> names;
    std::vector<ChannelGroup> groups;
};

TEST(ChannelGroupNames, DirectionsAreNamedAndLaidOutFromTheirChannels)
{
    const GroupCase cases[] = {
        {"four render channels", Channels(4), true,
         {u"Multichannel", u"Line 1/2", u"Line 3/4"}, {{0, 4}, {0, 2}, {2, 2}}},
        {"three capture channels", Channels(3), false,
         {u"Multichannel", u"Line 1/2", u"Input"}, {{0, 3}, {0, 2}, {2, 1}}},
        {"three render channels", Channels(3), true,
         {u"Multichannel", u"Line 1/2", u"Output"}, {{0, 3}, {0, 2}, {2, 1}}},
        {"two channels", Channels(2), true, {u"Line 1/2"}, {{0, 2}}},
        {"one channel", Channels(1), false, {u"Input"}, {{0, 1}}},
        {"an S/PDIF pair", Channels(4, {CHANNEL_TYPE_LINE, CHANNEL_TYPE_LINE, CHANNEL_TYPE_SPDIF, CHANNEL_TYPE_SPDIF}),
         false, {u"Multichannel", u"Line 1/2", u"S/PDIF"}, {{0, 4}, {0, 2}, {2, 2}}},
        {"an S/PDIF output pair first", Channels(4, {CHANNEL_TYPE_SPDO, CHANNEL_TYPE_SPDO}), true,
         {u"Multichannel", u"S/PDIF", u"Line 1/2"}, {{0, 4}, {0, 2}, {2, 2}}},
        {"ten channels", Channels(10), true,
         {u"Multichannel", u"Line 1/2", u"Line 3/4", u"Line 5/6", u"Line 7/8", u"Line 9/10"},
         {{0, 10}, {0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}}},
        {"twelve channels", Channels(12), true,
         {u"Multichannel", u"Line 01/02", u"Line 03/04", u"Line 05/06", u"Line 07/08", u"Line 09/10", u"Line 11/12"},
         {{0, 12}, {0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}}},
    };
    for (const GroupCase& c : cases) {
        const std::vector<ULONG> indexes = BuildGroupNameIndexes(c.channels, c.render);
        std::vector<std::u16string> names;
        for (ULONG index : indexes)
            names.push_back(Name(index));
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(LayoutChannelGroups(ULONG(c.channels.Names.size()), indexes), c.groups) << c.what;
    }
    EXPECT_TRUE(BuildGroupNameIndexes(Channels(0), true).empty());
}

TEST(ChannelGroupNames, LinePairsBeyondTheTableAreMultichannel)
{
    // One group of all plus thirteen pairs makes 14 entries. Entry 12 is the twelfth pair, 23/24;
    // the pair after it has no line name left and falls back.
    const std::vector<ULONG> indexes = BuildGroupNameIndexes(Channels(26), false);
    ASSERT_EQ(indexes.size(), 14u);
    EXPECT_EQ(Name(indexes[12]), u"Line 23/24");
    EXPECT_EQ(Name(indexes[13]), u"Multichannel");
}

TEST(ChannelGroupNames, AListThatDoesNotFitTheChannelsGivesOneGroupOfAll)
{
    // The pairs listed cover two of four channels here and four of six below, so the layout drops
    // them for a single group. An empty list stays empty instead.
    EXPECT_EQ(LayoutChannelGroups(4, {GROUP_NAME_MULTICHANNEL, 2}), (std::vector<ChannelGroup>{{0, 4}}));
    EXPECT_EQ(LayoutChannelGroups(6, {2, 3}), (std::vector<ChannelGroup>{{0, 6}}));
    EXPECT_TRUE(LayoutChannelGroups(4, {}).empty());
}

TEST(MediaCategories, EveryNamedRowIsRegisteredUnderTheControlKey)
{
    Platform::RegistryScope registry;
    ASSERT_EQ(RegisterMediaCategories(), STATUS_SUCCESS);
    const std::u16string control = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
    EXPECT_EQ(MediaCategoryPath(20), u"\\MediaCategories\\{6E7982E6-055C-4684-808A-6E481F5FA041}");
    for (ULONG row = 0; row < ChannelGroupNameCount; ++row) {
        HANDLE key = nullptr;
        // OpenExisting keeps the lookup from creating the key, which would make every row appear
        // registered, row 0 included.
        const NTSTATUS open = registry.Store().OpenKey(nullptr, control + MediaCategoryPath(row), KEY_READ,
                                                       Platform::RegistryView::Native,
                                                       Platform::RegistryCreate::OpenExisting, nullptr, &key);
        if (row == 0) {
            EXPECT_FALSE(NT_SUCCESS(open)) << "the invalid row is no category";
            continue;
        }
        ASSERT_EQ(open, STATUS_SUCCESS) << row;
        Platform::RegistryValue name;
        Platform::RegistryValue display;
        ASSERT_EQ(registry.Store().QueryValue(key, u"Name", name), STATUS_SUCCESS);
        ASSERT_EQ(registry.Store().QueryValue(key, u"Display", display), STATUS_SUCCESS);
        registry.Store().CloseKey(key);
        EXPECT_EQ(name.type, REG_SZ);
        const std::u16string expected = Name(row);
        // The size is in bytes, two per character with the terminator: "S/PDIF" takes (6 + 1) * 2
        // = 14. It must hold before the next check reads that many characters from the data.
        ASSERT_EQ(name.data.size(), (expected.size() + 1) * 2);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.data.data()), expected.size()), expected);
        EXPECT_EQ(display.type, REG_BINARY);
        EXPECT_EQ(display.data, std::vector<uint8_t>(4, 0));
    }
}

} // namespace
