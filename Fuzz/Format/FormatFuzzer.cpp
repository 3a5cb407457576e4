// Feeds arbitrary text, as device and file strings arrive, through the
// formatter's string conversions and bounded forms and checks that the output
// is well formed and that a cut result is a prefix of the whole one.
#include "Platform/Format/Format.h"
#include "Platform/Format/RtlString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t bound = data[0];
    ++data;
    --size;

    // First half: narrow text; second half: wide text, both terminated.
    size_t half = size / 2;
    std::string narrow(reinterpret_cast<const char*>(data), half);
    narrow = narrow.c_str();
    std::u16string wide;
    for (size_t i = half; i + 1 < size; i += 2)
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    wide = wide.c_str();

    std::string n = Platform::Format("%s|%S|%.7S|%-9.3s|%5C", narrow.c_str(), wide.c_str(), wide.c_str(),
                                     narrow.c_str(), wide.empty() ? 0 : wide[0]);
    std::u16string w = Platform::Format(u"%s|%S|%.5S|%9s|%C", wide.c_str(), narrow.c_str(), narrow.c_str(),
                                        wide.c_str(), narrow.empty() ? 0 : narrow[0]);

    // Converted text is well formed, so it survives a round trip unchanged.
    std::string utf8 = Platform::Format("%S", wide.c_str());
    if (Platform::Format("%S", Platform::Format(u"%S", utf8.c_str()).c_str()) != utf8)
        std::abort();
    std::u16string utf16 = Platform::Format(u"%S", narrow.c_str());
    if (Platform::Format(u"%S", Platform::Format("%S", utf16.c_str()).c_str()) != utf16)
        std::abort();

    // The bounded forms give a terminated prefix of the full result.
    std::vector<char> a(bound + 1, '#');
    NTSTATUS status = RtlStringCbPrintfA(a.data(), bound, "%s|%S|%.7S|%-9.3s|%5C", narrow.c_str(), wide.c_str(),
                                         wide.c_str(), narrow.c_str(), wide.empty() ? 0 : wide[0]);
    if (bound == 0) {
        if (status != STATUS_INVALID_PARAMETER || a[0] != '#')
            std::abort();
    } else {
        size_t cut = std::min(n.size(), bound - 1);
        if (std::memcmp(a.data(), n.data(), cut) != 0 || a[cut] != 0 || a[bound] != '#')
            std::abort();
        if ((status == STATUS_BUFFER_OVERFLOW) != (n.size() > bound - 1))
            std::abort();
    }
    std::vector<char16_t> b(bound / 2 + 1, u'#');
    status = RtlStringCbPrintfW(b.data(), bound, u"%s|%S|%.5S|%9s|%C", wide.c_str(), narrow.c_str(), narrow.c_str(),
                                wide.c_str(), narrow.empty() ? 0 : narrow[0]);
    if (bound / 2 != 0) {
        size_t cut = std::min(w.size(), bound / 2 - 1);
        if (std::memcmp(b.data(), w.data(), cut * 2) != 0 || b[cut] != 0 || b[bound / 2] != u'#')
            std::abort();
        if ((status == STATUS_BUFFER_OVERFLOW) != (w.size() > bound / 2 - 1))
            std::abort();
    } else if (status != STATUS_INVALID_PARAMETER) {
        std::abort();
    }
    return 0;
}
