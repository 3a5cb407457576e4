/*
 * Exercises LStringTable through its public calls: which language a lookup picks, how listings are
 * ordered and filtered, what edits return, and what a clone takes over. Texts builds the entries,
 * and IDs reduces a listing to its IDs so that order can be compared in one step. The registered
 * ID list is shared by all tables, so the editing test counts single IDs or compares totals before
 * and after instead of expecting a fixed size.
 */
#include "Device/ZIRurivarov/StringTable/StringTable.h"

#include <gtest/gtest.h>

namespace {

using HY::LStringTable;
using HY::WideString;

// Gives each entry the same help text, which the editing test reads back through RemoveEntry and
// GetHelp. An empty list makes an entry with help but no texts.
LStringTable::Entry Texts(std::initializer_list<std::pair<const int32_t, WideString>> texts)
{
    return LStringTable::Entry{u"help", std::map<int32_t, WideString>(texts)};
}

std::vector<std::u16string> IDs(const LStringTable::StringPairs& pairs)
{
    std::vector<std::u16string> ids;
    for (uint32_t i = 0; i < pairs.GetCount(); ++i) ids.emplace_back(pairs[i].first.GetBuffer());
    return ids;
}

// Lookup tries the current language, then the second, then 9, and otherwise yields an empty text.
// With 7/10 and texts for 9 and 12, neither 7 nor 10 is present, so 9 supplies "en"; with a text
// for 12 alone the result is empty.
TEST(StringTable, LanguageFallback)
{
    struct Case {
        int32_t current;
        int32_t second;
        std::initializer_list<std::pair<const int32_t, WideString>> texts;
        const char16_t* expected;
    };
    const Case cases[] = {
        {7, 9, {{9, u"en"}, {10, u"es"}}, u"en"},
        {7, 10, {{9, u"en"}, {10, u"es"}}, u"es"},
        {7, 10, {{9, u"en"}, {12, u"fr"}}, u"en"},
        {7, 10, {{12, u"fr"}}, u""},
        {7, 10, {{7, u"de"}, {10, u"es"}}, u"de"},
        {9, 10, {{10, u"es"}, {7, u"de"}}, u"es"},
        {9, 9, {{10, u"es"}, {7, u"de"}}, u""},
        {31748, 4, {{4, u"zh-Hans"}, {9, u"en"}}, u"zh-Hans"},
        {0, 9, {{9, u"en"}}, u"en"},
    };
    for (const Case& c : cases) {
        LStringTable table({{u"ID", LStringTable::Entry{u"", std::map<int32_t, WideString>(c.texts)}}});
        table.currentLanguage = c.current;
        table.secondLanguage = c.second;
        WideString text(u"untouched");
        // The entry counts as found even when no language fits: the call returns true and
        // overwrites "untouched" with an empty string.
        EXPECT_TRUE(table.GetString(u"ID", text));
        EXPECT_EQ(text, WideString(c.expected)) << c.current << "/" << c.second;

        // An unknown ID must leave the caller's string alone, so a default placed there beforehand
        // survives.
        WideString untouched(u"default");
        EXPECT_FALSE(table.GetString(u"id", untouched)) << "IDs are compared exactly";
        EXPECT_EQ(untouched, WideString(u"default"));
    }
}

TEST(StringTable, ListsInIdOrderAndByExactPrefix)
{
    auto table = LStringTable::Create({
        {u"LABEL.LOOK.B", Texts({{9, u"b"}})},
        {u"LABEL.LOOK.A", Texts({{9, u"a"}, {7, u"A"}})},
        {u"LABEL.LOOK", Texts({{9, u"short"}})},
        {u"label.look.c", Texts({{9, u"lower"}})},
        {u"X.LABEL.LOOK.D", Texts({{9, u"later"}})},
        {u"LABEL.LOOKS", Texts({{9, u"longer"}})},
    });
    table->currentLanguage = 7;
    LStringTable::StringPairs pairs;
    // The stale pair shows that a listing replaces what the array held instead of appending to it.
    pairs.Add({u"stale", u"stale"});
    // The final dot shuts out LABEL.LOOK and LABEL.LOOKS, case shuts out label.look.c, and
    // X.LABEL.LOOK.D has the prefix only further in, so two of the six remain.
    EXPECT_EQ(table->GetStringsWithPrefix(u"LABEL.LOOK.", pairs), 0);
    EXPECT_EQ(IDs(pairs), (std::vector<std::u16string>{u"LABEL.LOOK.A", u"LABEL.LOOK.B"}));
    EXPECT_EQ(pairs[0].second, WideString(u"A"));
    EXPECT_EQ(pairs[1].second, WideString(u"b"));

    EXPECT_EQ(table->GetStrings(pairs), 0);
    // Order goes by character code: capitals sort before small letters, which puts label.look.c
    // last.
    EXPECT_EQ(IDs(pairs), (std::vector<std::u16string>{u"LABEL.LOOK", u"LABEL.LOOK.A", u"LABEL.LOOK.B",
                                                       u"LABEL.LOOKS", u"X.LABEL.LOOK.D", u"label.look.c"}));
    EXPECT_EQ(table->GetStringsWithPrefix(u"", pairs), 0);
    EXPECT_EQ(pairs.GetCount(), 6u);
}

TEST(StringTable, EditingEntriesAndTheRegisteredIds)
{
    auto first = LStringTable::Create({{u"T.ONE", Texts({{9, u"1"}})}, {u"T.TWO", Texts({{9, u"2"}})}});
    auto second = LStringTable::Create({{u"T.TWO", Texts({{9, u"2"}})}, {u"T.THREE", Texts({{9, u"3"}})}});
    auto countOf = [](const char16_t* id) {
        int count = 0;
        // The comparison adds 0 or 1, so the sum reveals a duplicate as well as a missing ID.
        for (uint32_t i = 0; i < HY::g_StringTableIDs.GetCount(); ++i) count += HY::g_StringTableIDs[i] == id;
        return count;
    };
    EXPECT_EQ(countOf(u"T.TWO"), 1);
    EXPECT_EQ(countOf(u"T.THREE"), 1);
    // Strictly ascending neighbours prove both the sorting and the absence of duplicates.
    for (uint32_t i = 1; i < HY::g_StringTableIDs.GetCount(); ++i)
        EXPECT_TRUE(HY::g_StringTableIDs[i - 1] < HY::g_StringTableIDs[i]);

    const uint32_t registered = HY::g_StringTableIDs.GetCount();
    // SetEntry answers 1 when it replaces an entry and 0 when it adds one, as the call after the
    // removal shows.
    EXPECT_EQ(first->SetEntry(u"T.ONE", Texts({{9, u"one"}})), 1);
    EXPECT_EQ(HY::g_StringTableIDs.GetCount(), registered);
    WideString text;
    first->GetString(u"T.ONE", text);
    EXPECT_EQ(text, WideString(u"one"));

    LStringTable::Entry removed;
    EXPECT_EQ(first->RemoveEntry(u"T.ONE", removed), 0);
    EXPECT_EQ(removed.texts.at(9), WideString(u"one"));
    EXPECT_EQ(removed.help, WideString(u"help"));
    EXPECT_FALSE(first->GetString(u"T.ONE", text));
    EXPECT_EQ(countOf(u"T.ONE"), 1) << "IDs are never taken out";
    EXPECT_EQ(first->SetEntry(u"T.ONE", Texts({{9, u"back"}})), 0);
    EXPECT_EQ(countOf(u"T.ONE"), 1);
    EXPECT_EQ(first->SetEntry(u"T.NEW", Texts({})), 0);
    EXPECT_EQ(countOf(u"T.NEW"), 1);

    EXPECT_EQ(first->SetEntry(u"", Texts({})), E_INVALIDARG);
    EXPECT_EQ(first->RemoveEntry(u"", removed), E_INVALIDARG);
    EXPECT_EQ(first->RemoveEntry(u"T.MISSING", removed), E_INVALIDARG);

    LStringTable::Entry entry;
    EXPECT_TRUE(second->GetEntry(u"T.THREE", entry));
    EXPECT_EQ(entry.texts.size(), 1u);
    // T.ONE is registered but belongs to the first table: lookups go by a table's own entries, not
    // by the shared list.
    EXPECT_FALSE(second->GetEntry(u"T.ONE", entry));
    WideString help;
    EXPECT_TRUE(second->GetHelp(u"T.TWO", help));
    EXPECT_EQ(help, WideString(u"help"));
    EXPECT_FALSE(second->GetHelp(u"T.NONE", help));
}

TEST(StringTable, CloneCopiesEntriesAndTheCurrentLanguageWithEnglishSecond)
{
    HY::RCPtr<LStringTable> table = LStringTable::Create({{u"LABEL", Texts({{9, u"Name"}, {7, u"Name DE"}})}});
    table->currentLanguage = 7;
    // Differs from English so that the clone's second language cannot pass as a plain copy.
    // HasSameContent still holds below, so it leaves that setting out.
    table->secondLanguage = 12;
    HY::RCPtr<LStringTable> copy = table->Clone();
    ASSERT_NE(copy.Get(), table.Get());
    EXPECT_TRUE(copy->HasSameContent(*table));
    EXPECT_EQ(copy->currentLanguage, 7);
    EXPECT_EQ(copy->secondLanguage, LStringTable::kEnglish);
    copy->SetEntry(u"LABEL", Texts({{9, u"Changed"}}));
    WideString text;
    EXPECT_TRUE(table->GetString(u"LABEL", text));
    EXPECT_EQ(text, u"Name DE");
}

} // namespace
