#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using HY::LStringTable;
using HY::WideString;

std::u16string Text(const LStringTable& table, const char16_t* id)
{
    WideString text(u"<missing>");
    table.GetString(id, text);
    return std::u16string(text.GetBuffer(), text.GetLength());
}

TEST(FrameworkStringTable, OneTableForTheProcessWithEveryTextInEnglish)
{
    const HY::RCPtr<LStringTable> table = HY::FillFrameworkStringTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(HY::FillFrameworkStringTable().Get(), table.Get());
    LStringTable::StringPairs strings;
    table->GetStrings(strings);
    EXPECT_EQ(strings.GetCount(), 35u);
    const int32_t language = table->currentLanguage;
    for (const int32_t current : {LStringTable::kEnglish, 7, 0}) {
        table->currentLanguage = current;
        EXPECT_EQ(Text(*table, u"GL_ERROR_CAPTION"), u"OpenGL Error") << current;
        EXPECT_EQ(Text(*table, u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS"),
                  u"wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error %d: %s.");
        EXPECT_EQ(Text(*table, u"STARTUP_ERROR"),
                  u"The application encountered problems during startup and will now close.");
    }
    table->currentLanguage = language;
    EXPECT_EQ(Text(*table, u"GL_ERROR_NO_SUCH_TEXT"), u"<missing>");
}

} // namespace
