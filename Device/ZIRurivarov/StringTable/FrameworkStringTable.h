// The framework's own string table, independent of any application descriptor: the texts of
// its undo and redo status, its error-ID message, the edit commands, the start-up failure
// message, the PNG reading and writing errors, the OpenGL renderer's errors and the units of a
// remaining-time display, each in the nine languages the framework ships (English, Spanish,
// German, Japanese, French, Italian, Korean, Chinese Traditional and Simplified). Built once per
// process on first use; any other language falls back as every string table does.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

// One translation of a text: a Windows language id and the text in that language.
struct LocalizedText {
    LocalizedText(int32_t languageId, const char16_t* text) : language(languageId), text(text) {}

    int32_t language;
    WideString text;
};

// The languages of the framework's table, in the order each entry lists them.
inline constexpr int32_t kFrameworkLanguages[] = {9, 10, 7, 17, 12, 16, 18, 31748, 4};

// A new reference to the process-wide table (the same object on every call).
RCPtr<LStringTable> FillFrameworkStringTable();

} // namespace HY
