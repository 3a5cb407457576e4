/*
 * Checks the shared framework table for its set of IDs, the languages of each entry, matching
 * printf conversions, untranslated leftovers and the order of language fallback. The tests change
 * the languages of the one process-wide object, so the fixture records them at construction and
 * restores them at the end. Str, Utf8 and Text turn table strings into types that can be compared
 * and printed, and Conversions extracts the format specifiers that translations must share with
 * the English text.
 */
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"

#include "Platform/Base/Utf.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using HY::LStringTable;
using HY::WideString;

std::u16string Str(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

std::string Utf8(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

// GetString leaves its target untouched for an unknown ID, so the marker survives only then. A
// known ID with an empty text gives an empty string instead, which keeps the two cases apart.
std::u16string Text(const LStringTable& table, const char16_t* id)
{
    WideString text(u"<missing>");
    table.GetString(id, text);
    return Str(text);
}

// The printf conversions of a text in order, each with its flags, width, precision and length
// ("%%" is none).
std::vector<std::u16string> Conversions(const std::u16string& text)
{
    // Characters that may stand between the percent sign and the conversion letter. The space is a
    // printf flag too, so "50% done" counts as holding the conversion "% d".
    static const std::u16string kModifiers = u"-+ #0123456789.*hlLIwjzt";
    std::vector<std::u16string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        // Steps over both characters; otherwise the second percent sign would be taken as the
        // start of a conversion.
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && kModifiers.find(text[end]) != std::u16string::npos)
            ++end;
        // The extra 1 takes in the conversion letter where the scan stopped, so "error %d: %s."
        // gives "%d" and then "%s". For a lone percent sign at the end of the text, substr clamps
        // the length and returns just "%".
        found.push_back(text.substr(i, end + 1 - i));
        i = end;
    }
    return found;
}

// Looks texts up in the process-wide table and puts its languages back afterwards.
class FrameworkStringTableTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so table is still valid here.
    ~FrameworkStringTableTest() override
    {
        table->currentLanguage = current_;
        table->secondLanguage = second_;
    }

    const HY::RCPtr<LStringTable> table = HY::FillFrameworkStringTable();

private:
    // Members are initialised in declaration order, so table must stay declared above these two,
    // which read from it.
    const int32_t current_ = table->currentLanguage;
    const int32_t second_ = table->secondLanguage;
};

TEST_F(FrameworkStringTableTest, OneTableForTheProcessWithEveryTextInEnglish)
{
    ASSERT_TRUE(table);
    EXPECT_EQ(HY::FillFrameworkStringTable().Get(), table.Get());
    LStringTable::StringPairs strings;
    table->GetStrings(strings);
    // One for each row of the framework's text list; adding or removing a row means changing this
    // number.
    EXPECT_EQ(strings.GetCount(), 35u);
    // Languages without texts of their own fall back to English.
    for (const int32_t current : {LStringTable::kEnglish, 1031, 0}) {
        // 1031 is German (Germany), whose primary language is 7, but the lookup matches language
        // IDs exactly and does not reduce them. It therefore goes on to English, as 0 does.
        table->currentLanguage = current;
        EXPECT_EQ(Text(*table, u"GL_ERROR_CAPTION"), u"OpenGL Error") << current;
        EXPECT_EQ(Text(*table, u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS"),
                  u"wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error %d: %s.");
        EXPECT_EQ(Text(*table, u"STARTUP_ERROR"),
                  u"The application encountered problems during startup and will now close.");
    }
    EXPECT_EQ(Text(*table, u"GL_ERROR_NO_SUCH_TEXT"), u"<missing>");
}

// Callers format every language's text with the English text's arguments: a translation with
// another conversion, or the same ones in another order, would read the wrong argument.
TEST_F(FrameworkStringTableTest, EveryIdHasNineTranslationsWithTheEnglishConversions)
{
    LStringTable::StringPairs strings;
    table->GetStrings(strings);
    // Going through a set makes the size check below catch a language listed twice.
    const std::set<int32_t> languages(std::begin(HY::kFrameworkLanguages), std::end(HY::kFrameworkLanguages));
    ASSERT_EQ(languages.size(), 9u);
    size_t withConversions = 0;
    for (uint32_t i = 0; i < strings.GetCount(); ++i) {
        const std::string id = Utf8(Str(strings[i].first));
        LStringTable::Entry entry;
        ASSERT_TRUE(table->GetEntry(strings[i].first, entry)) << id;
        EXPECT_EQ(Str(entry.help), u"") << id;
        std::set<int32_t> present;
        for (const auto& [language, text] : entry.texts)
            present.insert(language);
        // Equality of the sets catches a missing language as well as an extra one.
        EXPECT_EQ(present, languages) << id;
        // operator[] would add an empty English text if there were none, but entry is a local
        // copy, so the table is not changed. The languages were collected before this line for the
        // same reason.
        const std::u16string english = Str(entry.texts[LStringTable::kEnglish]);
        const std::vector<std::u16string> expected = Conversions(english);
        withConversions += expected.empty() ? 0 : 1;
        for (const auto& [language, text] : entry.texts) {
            EXPECT_FALSE(text.IsEmpty()) << id << " " << language;
            std::vector<std::u16string> got = Conversions(Str(text));
            // Vectors compare in order, so "%s" before "%d" does not match an English text with
            // "%d" before "%s".
            EXPECT_EQ(got, expected) << id << " " << language << ": " << Utf8(Str(text));
        }
    }
    // Guards the comparison itself: if Conversions found nothing, all the lists would be empty and
    // equal. The six are EXCEPTION_ID, the three PNG messages that name a file, and the two OpenGL
    // messages with an error number.
    EXPECT_EQ(withConversions, 6u);
}

// A text left in English is a text nobody translated, unless the word is the same in that
// language.
TEST_F(FrameworkStringTableTest, TranslationsAreNotCopiesOfTheEnglish)
{
    const std::set<std::pair<std::u16string, int32_t>> sameWord = {
        {u"STARTUP_ERROR_CAPTION", 10}, {u"MINUTES_SINGULAR", 7}, {u"MINUTES_SINGULAR", 12}, {u"MINUTES_PLURAL", 12}};
    LStringTable::StringPairs strings;
    table->GetStrings(strings);
    for (uint32_t i = 0; i < strings.GetCount(); ++i) {
        const std::u16string id = Str(strings[i].first);
        LStringTable::Entry entry;
        table->GetEntry(strings[i].first, entry);
        const WideString english = entry.texts[LStringTable::kEnglish];
        for (const auto& [language, text] : entry.texts) {
            if (language == LStringTable::kEnglish)
                continue;
            // Works both ways: an unlisted text equal to the English fails, and so does a listed
            // one that differs, which keeps sameWord free of stale pairs.
            EXPECT_EQ(text == english, sameWord.count({id, language}) != 0)
                << Utf8(id) << " " << language << ": " << Utf8(Str(text));
            // The message names whom to contact, and a translation has to keep that name in the
            // same spelling.
            if (id == u"EXCEPTION_ID")
                EXPECT_NE(Str(text).find(u"Halcyra"), std::u16string::npos) << language;
        }
    }
}

TEST_F(FrameworkStringTableTest, LooksUpTheLanguageThenTheSecondThenEnglish)
{
    struct Case {
        const char16_t* id;
        int32_t current;
        int32_t second;
        const char16_t* text;
    };
    // The rows for 1031 show the order: with 10 as second language EDIT_PASTE gives the Spanish
    // text, and with 9 it gives the English one.
    const Case cases[] = {
        {u"EDIT_PASTE", 12, 9, u"Coller"},
        {u"EDIT_PASTE", 9, 9, u"Paste"},
        {u"EDIT_PASTE", 1031, 9, u"Paste"},
        {u"EDIT_PASTE", 1031, 10, u"Pegar"},
        {u"EDIT_CUT", 10, 9, u"Cortar"},
        {u"EDIT_CUT", 7, 9, u"Ausschneiden"},
        {u"EDIT_CUT", 17, 9, u"切り取り"},
        {u"EDIT_CUT", 12, 9, u"Couper"},
        {u"EDIT_CUT", 16, 9, u"Taglia"},
        {u"EDIT_CUT", 18, 9, u"자르기"},
        {u"EDIT_CUT", 31748, 9, u"剪下"},
        {u"EDIT_CUT", 4, 9, u"剪切"},
        {u"EXCEPTION_ID", 7, 9,
         u"Der Fehler mit der ID %d ist aufgetreten.  Bitte kontaktieren Sie den Technischen Support von Halcyra."},
        {u"STARTUP_ERROR_CAPTION", 10, 9, u"Error"},
        {u"MINUTES_SINGULAR", 7, 9, u"Minute"},
        {u"HOURS_SINGULAR", 17, 9, u"時間"},
        {u"HOURS_PLURAL", 17, 9, u"時間"},
        {u"SECONDS_SINGULAR", 4, 9, u"秒钟"},
        {u"SECONDS_PLURAL", 4, 9, u"秒"},
        {u"REDO_IN_PROGRESS", 12, 9, u"Rétablissement en cours\u2026"},
    };
    for (const Case& c : cases) {
        table->currentLanguage = c.current;
        // Both languages are set for each case, since the shared table still holds those of the
        // case before.
        table->secondLanguage = c.second;
        EXPECT_EQ(Text(*table, c.id), c.text) << Utf8(c.id) << " " << c.current;
    }
    // Languages that use one word for one and for several hours and minutes.
    for (const int32_t language : {17, 18, 31748, 4}) {
        table->currentLanguage = language;
        // A fallback to English would compare "Hour" with "Hours" and fail. Seconds are left out
        // because Chinese Simplified has two different words for them in the cases above.
        EXPECT_EQ(Text(*table, u"HOURS_SINGULAR"), Text(*table, u"HOURS_PLURAL")) << language;
        EXPECT_EQ(Text(*table, u"MINUTES_SINGULAR"), Text(*table, u"MINUTES_PLURAL")) << language;
    }
}

} // namespace
