// A 2-D texture with the upload rules the OpenGL renderers rely on: storage in
// powers of two (the image fills the top-left part), a proxy test that halves
// the storage until the driver accepts it and rescales the image to fit,
// optional conversion of a colour image to an alpha mask, and mipmaps.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <functional>

#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {

// Left, top, right, bottom.
struct GLQuad {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class LGLTexture : public virtual LRefCountedObject {
public:
    static constexpr uint32_t kNearest = 1;
    static constexpr uint32_t kRepeat = 2; // also rescales the image to the storage size
    static constexpr uint32_t kMipmaps = 4;

    // A description of pixels to upload.
    struct SImageData {
        GLenum format = 0;
        GLenum type = 0;
        int32_t ownsPixels = 0;
        uint8_t* pixels = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        int32_t bytesPerPixel = 0;

        SImageData() = default;
        SImageData(const SImageData&) = delete;
        SImageData& operator=(const SImageData&) = delete;
        ~SImageData() { Release(); }

        void Set(uint8_t* pixels, int32_t stride, int32_t bytesPerPixel, int32_t width, int32_t height, GLenum format,
                 GLenum type);
        void Release();
        void ScaleTo(int32_t newWidth, int32_t newHeight);
        // Blue, green, red, alpha bytes to one alpha byte: 0 for an all-zero
        // pixel, else 255 minus the luminance (dark is opaque).
        void ConvertToAlpha();
        void UploadPixels(GLenum target, GLint internalFormat, bool mipmaps) const;
        // Takes new pixels of its own in place of the current ones.
        void Adopt(uint8_t* newPixels, int32_t newStride);
    };

    LGLTexture() = default;
    ~LGLTexture() override;

    void Upload(SImageData& image, GLint internalFormat, uint32_t flags, float scale);
    // Uploads the whole image that owns the bitmap's pixels, premultiplied by their alpha: a
    // filtered texel between a pixel and a transparent neighbour then blends their colours
    // instead of darkening toward the transparent one's black. Draw it blended with GL_ONE,
    // GL_ONE_MINUS_SRC_ALPHA.
    void SetBitmap(const ConstRCPtr<LBitmap>& bitmap);
    // Source in image pixels, destination in the current coordinates.
    void Draw(const GLQuad& source, const GLQuad& destination) const;
    void Bind() const;

    GLint GetName() const { return name_; }
    float GetTextureWidth() const { return textureWidth_; }
    float GetTextureHeight() const { return textureHeight_; }
    float GetImageWidth() const { return imageWidth_; }
    float GetImageHeight() const { return imageHeight_; }

    // The smallest power of two not below the size, at most 16384; 0 for 0
    // or less.
    static int32_t NearestPowerOfTwo(int32_t size);
    // Tests stand in for a driver that refuses large storage: answers
    // whether a size is accepted. Null asks the driver through the proxy.
    static void SetSizeProbeForTesting(std::function<bool(int32_t, int32_t)> probe);

private:
    GLenum target_ = GL_TEXTURE_2D;
    GLint name_ = -1;
    float textureWidth_ = 0;
    float textureHeight_ = 0;
    float imageWidth_ = 0;
    float imageHeight_ = 0;
    float logicalWidth_ = 0;
    float logicalHeight_ = 0;
    ConstRCPtr<LBitmap> bitmap_;
};

// Drops every pending GL error.
void DrainGLErrors();

} // namespace HY
