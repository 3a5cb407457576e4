// The program's version information: string values ("ProductName", "CompanyName",
// "ProductVersion", ...) per translation (a language and code page), as the program's version
// block holds them. The program registers its block once at start; a Version chooses the
// translation of the user's language, else the system's, else English, else the first, and
// answers string values from it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

struct VersionString {
    std::u16string_view name;
    std::u16string_view value;
};

struct VersionTranslation {
    uint16_t language = 0; // a Windows language identifier
    uint16_t codePage = 0;
    std::span<const VersionString> strings;
};

class Version {
public:
    // The program's block. Raises the runtime error with the start-up error text of code 902
    // when the program registered none (or an empty one).
    Version();
    // A block of the caller's, for the languages given (Windows language identifiers).
    Version(std::span<const VersionTranslation> block, uint16_t userLanguage, uint16_t systemLanguage);

    // The value of that name in the chosen translation; empty when it has none.
    WideString QueryString(std::u16string_view name) const;
    const VersionTranslation& GetTranslation() const { return *chosen_; }

    // The block the program carries; its storage must live as long as the program.
    static void SetProgramVersionBlock(std::span<const VersionTranslation> block);

private:
    void Choose(std::span<const VersionTranslation> block, uint16_t userLanguage, uint16_t systemLanguage);

    const VersionTranslation* chosen_ = nullptr;
};

} // namespace HY
