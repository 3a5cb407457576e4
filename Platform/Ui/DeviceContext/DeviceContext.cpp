/*
 * Keeps a device's pixels in one row-major array and copies into it the part of a rectangle that
 * lies on both device and image. Negative sizes become 0, which leaves a device no copy can reach.
 */
#include "Platform/Ui/DeviceContext/DeviceContext.h"

#include <algorithm>

namespace Platform::Ui {

OffscreenDeviceContext::OffscreenDeviceContext(int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0)
{
}

bool OffscreenDeviceContext::BitBlt(const BlitRect& rect, const uint32_t* image, int32_t imageWidth,
                                    int32_t imageHeight, int32_t stride)
{
    // Noted before the checks, so refused rectangles are listed too.
    blits_.push_back(rect);
    if (image == nullptr || stride < imageWidth)
        return false;
    // Both the device and the image bound the copy; 64-bit sums so that no
    // rectangle can overflow them.
    const int64_t left = std::max<int64_t>(rect.x, 0);
    const int64_t top = std::max<int64_t>(rect.y, 0);
    // With device and image 10 wide, x -5 and width 20 give left 0 and right min(15, 10, 10) = 10.
    const int64_t right = std::min<int64_t>({int64_t{rect.x} + rect.width, width_, imageWidth});
    const int64_t bottom = std::min<int64_t>({int64_t{rect.y} + rect.height, height_, imageHeight});
    if (right <= left || bottom <= top)
        return false;
    for (int64_t y = top; y < bottom; ++y)
        std::copy(image + y * stride + left, image + y * stride + right, pixels_.begin() + y * width_ + left);
    return true;
}

} // namespace Platform::Ui
