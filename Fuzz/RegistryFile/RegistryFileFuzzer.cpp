// Feeds arbitrary bytes to the registry file reader. Whatever it accepts must come back
// unchanged through the writer: writing, reading and writing again gives the same text.
#include "Platform/Registry/RegistryFile.h"
#include "Platform/Registry/RegistryStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto top = Platform::MakeRegistryTop();
    if (Platform::ParseRegistryText(text, *top)) return 0;

    const std::string written = Platform::FormatRegistryText(*top);
    auto again = Platform::MakeRegistryTop();
    if (Platform::ParseRegistryText(written, *again)) std::abort(); // the writer produced unreadable text
    if (Platform::FormatRegistryText(*again) != written) std::abort(); // something changed on the way
    return 0;
}
