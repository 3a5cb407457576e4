/*
 * Chooses one translation from a version block at construction and answers later string queries
 * from it. The default constructor reads the block registered process-wide, so registration has to
 * come first. Nothing is copied from the block on choosing: a Version points into it, and the
 * block must outlive it.
 */
#include "Device/ZIRurivarov/Application/Version.h"

#include <stdexcept>

#include "Device/ZIRurivarov/Application/StartupError.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Win32/Locale/Locale.h"

namespace HY {

namespace {

// The low ten bits of a language identifier name the language, the rest its regional variant:
// 0x0407 and 0x0807 both give 7.
constexpr uint16_t kPrimaryLanguageMask = 0x3FF;
constexpr uint16_t kEnglish = 9;
// The code of a program without version information.
constexpr int32_t kNoVersionBlock = 902;

std::span<const VersionTranslation> g_programBlock;

} // namespace

void Version::SetProgramVersionBlock(std::span<const VersionTranslation> block)
{
    g_programBlock = block;
}

Version::Version()
{
    // This system has one locale per process: it is both the user's and the system's language.
    const auto language = static_cast<uint16_t>(GetUserDefaultLCID() & 0xFFFF);
    Choose(g_programBlock, language, language);
}

Version::Version(std::span<const VersionTranslation> block, uint16_t userLanguage, uint16_t systemLanguage)
{
    Choose(block, userLanguage, systemLanguage);
}

void Version::Choose(std::span<const VersionTranslation> block, uint16_t userLanguage, uint16_t systemLanguage)
{
    if (block.empty()) {
        const WideString text = StartupErrorText(kNoVersionBlock);
        const NarrowString narrow = text.ToNarrow();
        // Throws, so the code below can rely on at least one translation.
        ThrowError<std::runtime_error>({std::string_view(narrow.GetBuffer(), static_cast<size_t>(narrow.GetLength()))});
    }
    // Preference is the outer loop, so block order matters only within one language. For user
    // language 0x0C07, a block of 0x0409 then 0x0407 yields the second entry.
    for (const uint16_t primary : {static_cast<uint16_t>(userLanguage & kPrimaryLanguageMask),
                                   static_cast<uint16_t>(systemLanguage & kPrimaryLanguageMask), kEnglish}) {
        for (const VersionTranslation& translation : block) {
            if ((translation.language & kPrimaryLanguageMask) == primary) {
                chosen_ = &translation;
                return;
            }
        }
    }
    chosen_ = &block.front();
}

WideString Version::QueryString(std::u16string_view name) const
{
    // Names must match exactly, including case; the first of any duplicates wins.
    for (const VersionString& value : chosen_->strings)
        if (value.name == name)
            return WideString(value.value.data(), static_cast<int32_t>(value.value.size()));
    return WideString();
}

} // namespace HY
