// Key-combination texts come from string tables in skins. Parsing any text must stay inside it,
// and the stored form of whatever it gives must parse back to a key with the same key.
#include "Device/ZIRurivarov/System/KeyCode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit != 0)
            text += unit;
    }
    const HY::KeyCode key = HY::KeyCode::Parse(HY::WideString(text.c_str()));
    const uint32_t word = key.GetKeyWord();
    HY::KeyCode::ToString(word);
    const HY::WideString stored = HY::KeyCode::ToNameString(word);
    const uint32_t again = HY::KeyCode::Parse(stored).GetKeyWord();
    // The stored text writes "Cmd+" (read back as nothing) and a name holding "SHIFT" reads
    // back with Shift; the key itself always survives.
    if ((word & HY::KeyCode::kNoKey) == 0 && (again & 0x00FFFFFF) != (word & 0x00FFFFFF))
        std::abort();
    return 0;
}
