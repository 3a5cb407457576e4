// Feeds arbitrary bytes, as text from files and the device arrives, through
// both converters, whole and in pieces, and through the string conversions.
// Checks that nothing is read or written outside the given ranges (the
// sanitizers), that the cursors stay inside them, that well-formed text
// survives a round trip, and that converting in pieces from the cursors gives
// the same text as one call.
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace HY;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Exactly sized heap copies, so any access past the end is caught.
template <class T>
std::unique_ptr<T[]> Copy(const T* data, size_t n)
{
    auto block = std::make_unique<T[]>(n);
    if (n > 0)
        std::memcpy(block.get(), data, n * sizeof(T));
    return block;
}

std::u16string Utf8To16(const char* data, size_t n, size_t chunk, ConversionResult& last)
{
    std::u16string out;
    const char* s = data;
    const char* const end = data + n;
    std::vector<char16_t> target(chunk);
    last = conversionOK;
    while (s < end) {
        char16_t* t = target.data();
        const char* before = s;
        last = ConvertUTF8toUTF16(s, end, t, target.data() + chunk, lenientConversion);
        Check(s >= before && s <= end && t >= target.data() && t <= target.data() + chunk);
        out.append(target.data(), t);
        if (last != targetExhausted)
            break;
        Check(s > before || chunk < 2);
        if (s == before)
            break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Target sizes for the piecewise runs: at least one whole character.
    const size_t chunk = 2 + data[0] % 8;
    const size_t byteChunk = 4 + data[0] % 8;
    ++data;
    --size;

    // The bytes as UTF-8.
    auto utf8 = Copy(reinterpret_cast<const char*>(data), size);
    auto wide = std::make_unique<char16_t[]>(size);
    const char* s = utf8.get();
    char16_t* t = wide.get();
    const ConversionResult whole = ConvertUTF8toUTF16(s, utf8.get() + size, t, wide.get() + size, strictConversion);
    Check(whole <= sourceIllegal && whole != targetExhausted);
    Check(s >= utf8.get() && s <= utf8.get() + size && t >= wide.get() && t <= wide.get() + size);
    Check((whole == conversionOK) == (s == utf8.get() + size));
    const std::u16string decoded(wide.get(), t);

    ConversionResult pieced = conversionOK;
    Check(Utf8To16(utf8.get(), size, chunk, pieced) == decoded && pieced == whole);

    // What decoded converts back to exactly the bytes it came from.
    {
        const size_t consumed = static_cast<size_t>(s - utf8.get());
        auto units = Copy(decoded.data(), decoded.size());
        auto back = std::make_unique<char[]>(consumed);
        const char16_t* u = units.get();
        char* b = back.get();
        Check(ConvertUTF16toUTF8(u, units.get() + decoded.size(), b, back.get() + consumed, strictConversion) ==
              conversionOK);
        Check(static_cast<size_t>(b - back.get()) == consumed && std::memcmp(back.get(), utf8.get(), consumed) == 0);
    }

    // The bytes as UTF-16 units, little-endian.
    const size_t count = size / 2;
    std::vector<char16_t> unitsIn(count);
    for (size_t i = 0; i < count; ++i)
        unitsIn[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    auto units = Copy(unitsIn.data(), count);
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        const size_t room = 3 * count;  // enough: 4 bytes only ever come from 2 units
        auto narrow = std::make_unique<char[]>(room);
        const char16_t* u = units.get();
        char* n = narrow.get();
        const ConversionResult r = ConvertUTF16toUTF8(u, units.get() + count, n, narrow.get() + room, flags);
        Check(r != targetExhausted && u >= units.get() && u <= units.get() + count);
        Check(n >= narrow.get() && n <= narrow.get() + room);
        Check(flags == strictConversion || r != sourceIllegal);

        // Small targets from the cursors give the same bytes.
        std::string piecedBytes;
        const char16_t* p = units.get();
        ConversionResult last = conversionOK;
        while (p < units.get() + count) {
            char block[16];
            char* q = block;
            const char16_t* before = p;
            last = ConvertUTF16toUTF8(p, units.get() + count, q, block + byteChunk, flags);
            piecedBytes.append(block, q);
            if (last != targetExhausted || p == before)
                break;
        }
        Check(piecedBytes == std::string(narrow.get(), n) && last == r);

        // Strictly converted text decodes back to the same units.
        if (flags == strictConversion && r == conversionOK) {
            const size_t bytes = static_cast<size_t>(n - narrow.get());
            auto again = std::make_unique<char16_t[]>(count);
            const char* from = narrow.get();
            char16_t* to = again.get();
            Check(ConvertUTF8toUTF16(from, narrow.get() + bytes, to, again.get() + count, strictConversion) ==
                  conversionOK);
            Check(static_cast<size_t>(to - again.get()) == count &&
                  std::memcmp(again.get(), units.get(), count * 2) == 0);
        }
    }

    // The string conversions: a failure keeps a prefix of the whole text.
    std::vector<char> terminated(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    terminated.push_back(0);
    WideString w;
    const HRESULT hr = WideString::ConvertFrom(w, terminated.data(), static_cast<int32_t>(size));
    Check(hr == S_OK || hr == E_FAIL);
    Check(std::u16string(w.GetBuffer()) == decoded.substr(0, w.GetLength()));
    unitsIn.push_back(0);
    NarrowString narrowString;
    // With the terminator converted too, lenient conversion never fails.
    Check(NarrowString::ConvertFrom(narrowString, unitsIn.data(), -1) == S_OK);
    return 0;
}
