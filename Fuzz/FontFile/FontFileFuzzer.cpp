// Feeds arbitrary bytes, as font files arrive in the fonts folder, to the
// name reader. Every name it returns must be non-empty, and no subfamily may
// keep an upper-case ASCII letter; the sanitizers catch any read outside the
// bytes.
#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileNames.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HY::MemoryFontBytes bytes(std::span<const uint8_t>(data, size));
    for (const HY::FontFileName& name : HY::ReadFontFileNames(bytes)) {
        if (name.family.empty() || name.subfamily.empty())
            std::abort();
        for (char16_t c : name.subfamily) {
            if (c >= u'A' && c <= u'Z')
                std::abort();
        }
    }
    return 0;
}
