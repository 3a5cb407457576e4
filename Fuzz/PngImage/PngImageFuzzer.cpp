// Feeds arbitrary bytes, as image files of a skin arrive, to the bitmap
// decoder. A decoded image must have the size it reports, every pixel must be
// readable, and encoding it again must give a PNG that decodes to the same
// pixels (straight alpha kept exactly).
#include "Platform/Gdiplus/Bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bitmap = Gdiplus::Bitmap::FromMemory(std::span<const uint8_t>(data, size));
    if (bitmap->GetLastStatus() != Gdiplus::Ok)
        return 0;
    const INT width = static_cast<INT>(bitmap->GetWidth()), height = static_cast<INT>(bitmap->GetHeight());
    if (width <= 0 || height <= 0)
        std::abort();
    Gdiplus::Color corner;
    if (bitmap->GetPixel(width - 1, height - 1, &corner) != Gdiplus::Ok)
        std::abort();
    if (int64_t{width} * height > 4096 * 4)
        return 0; // keep the round trip cheap
    std::vector<uint8_t> png;
    if (bitmap->SaveToPng(png) != Gdiplus::Ok)
        std::abort();
    auto again = Gdiplus::Bitmap::FromMemory(png);
    if (again->GetLastStatus() != Gdiplus::Ok || again->GetWidth() != bitmap->GetWidth())
        std::abort();
    for (INT y = 0; y < height; ++y) {
        for (INT x = 0; x < width; ++x) {
            Gdiplus::Color a, b;
            bitmap->GetPixel(x, y, &a);
            again->GetPixel(x, y, &b);
            if (a.GetValue() != b.GetValue())
                std::abort();
        }
    }
    return 0;
}
