// What a window's device context is to the renderers: the place a finished
// frame is copied to, a rectangle at a time (GDI's BitBlt with SRCCOPY).
// The program's windows provide one; OffscreenDeviceContext keeps the
// copied pixels in memory for tests and for programs without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform::Ui {

struct BlitRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const BlitRect&, const BlitRect&) = default;
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    // Copies the rectangle from the same position of an opaque 0xAARRGGBB
    // image (rows of stride pixels) to the device; the part outside the
    // device is dropped. false when nothing could be copied.
    virtual bool BitBlt(const BlitRect& rect, const uint32_t* image, int32_t imageWidth, int32_t imageHeight,
                        int32_t stride) = 0;
};

class OffscreenDeviceContext : public DeviceContext {
public:
    OffscreenDeviceContext(int32_t width, int32_t height);

    bool BitBlt(const BlitRect& rect, const uint32_t* image, int32_t imageWidth, int32_t imageHeight,
                int32_t stride) override;

    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    // 0 (never copied) until a blit reaches the pixel.
    uint32_t Pixel(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    const std::vector<uint32_t>& GetPixels() const { return pixels_; }
    // Every rectangle asked for, in order.
    const std::vector<BlitRect>& GetBlits() const { return blits_; }
    void ClearBlits() { blits_.clear(); }

private:
    int32_t width_;
    int32_t height_;
    std::vector<uint32_t> pixels_;
    std::vector<BlitRect> blits_;
};

} // namespace Platform::Ui
