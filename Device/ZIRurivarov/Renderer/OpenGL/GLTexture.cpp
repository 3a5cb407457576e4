/*
 * Turns a bitmap or a raw pixel description into an OpenGL texture and draws parts of it as
 * textured quads. SetBitmap premultiplies the pixels into a temporary buffer and passes them to
 * Upload, which names and binds the texture, settles its storage size, rescales or converts the
 * image where needed and sends the pixels. Draw then relies on the sizes Upload recorded, so it
 * draws nothing before a first upload. GL calls act on the calling thread's current context, so
 * one must be current throughout, including at destruction.
 */
#include "Device/ZIRurivarov/Renderer/OpenGL/GLTexture.h"

#include <GL/glu.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Graphics/BitmapData.h"

#ifndef GL_BGRA_EXT
#define GL_BGRA_EXT 0x80E1
#endif

namespace HY {
namespace {

// One probe shared by all textures, returned by reference so that the setter can replace it. It
// starts empty, which makes Upload ask the driver.
std::function<bool(int32_t, int32_t)>& SizeProbe()
{
    static std::function<bool(int32_t, int32_t)> probe;
    return probe;
}

// The smallest power of two above `remainder` (1 when it is 0): the row
// alignment that a stride with that remainder allows.
GLint AlignmentFor(int32_t stride, int32_t bytesPerPixel)
{
    // With a stride of 8 and 3 bytes per pixel the remainder is 2, so the alignment becomes 4. The
    // callers pass a row length of 8 / 3 = 2 pixels, and GL pads those 6 bytes back to 8.
    const int32_t remainder = bytesPerPixel > 0 ? stride % bytesPerPixel : 0;
    GLint alignment = 1;
    while (alignment <= remainder)
        alignment <<= 1;
    return alignment;
}

// 5 bytes become 8, and 8 stay 8. The sum is made in 64 bits so that adding 3 cannot overflow.
int32_t RoundUpTo4(int64_t bytes) { return static_cast<int32_t>((bytes + 3) / 4 * 4); }

} // namespace

void DrainGLErrors()
{
    // A lost context reports an error forever; a bound keeps this finite.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void LGLTexture::SetSizeProbeForTesting(std::function<bool(int32_t, int32_t)> probe)
{
    SizeProbe() = std::move(probe);
}

int32_t LGLTexture::NearestPowerOfTwo(int32_t size)
{
    if (size <= 0)
        return 0;
    int32_t power = 1;
    while (power < size && power < 16384)
        power <<= 1;
    return power;
}

// Borrows the pixels: ownsPixels stays 0, so the caller frees them and must keep them alive while
// they are in use. Whatever was owned before is freed first, so newPixels must not be the buffer
// this object already owns.
void LGLTexture::SImageData::Set(uint8_t* newPixels, int32_t newStride, int32_t newBytesPerPixel, int32_t newWidth,
                                 int32_t newHeight, GLenum newFormat, GLenum newType)
{
    Release();
    pixels = newPixels;
    stride = newStride;
    bytesPerPixel = newBytesPerPixel;
    width = newWidth;
    height = newHeight;
    format = newFormat;
    type = newType;
}

void LGLTexture::SImageData::Release()
{
    if (ownsPixels != 0)
        std::free(pixels);
    format = type = 0;
    ownsPixels = 0;
    pixels = nullptr;
    width = height = stride = bytesPerPixel = 0;
}

void LGLTexture::SImageData::ScaleTo(int32_t newWidth, int32_t newHeight)
{
    // GL pads packed rows to 4 bytes under the pack alignment set below, so the new stride has to
    // be rounded the same way.
    const int32_t newStride = RoundUpTo4(int64_t{newWidth} * bytesPerPixel);
    auto* scaled = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(newStride) * newHeight + 1, 1));
    if (scaled == nullptr)
        return;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytesPerPixel > 0 ? stride / bytesPerPixel : 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, AlignmentFor(stride, bytesPerPixel));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gluScaleImage(format, width, height, type, pixels, newWidth, newHeight, type, scaled);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    DrainGLErrors();
    // Only now may the old pixels go, since gluScaleImage read them; the old width and height were
    // needed until then too.
    Adopt(scaled, newStride);
    width = newWidth;
    height = newHeight;
}

// The buffer must come from malloc or calloc, because it is released with free. Size and format
// are left for the caller to update.
void LGLTexture::SImageData::Adopt(uint8_t* newPixels, int32_t newStride)
{
    if (ownsPixels != 0)
        std::free(pixels);
    pixels = newPixels;
    ownsPixels = 1;
    stride = newStride;
}

// Expects 4 bytes per pixel. The source alpha counts only in the test for an all-zero pixel:
// opaque black gives 255, while pure red has luminance 76 (0.3 * 255, truncated) and gives 179.
void LGLTexture::SImageData::ConvertToAlpha()
{
    const int32_t newStride = RoundUpTo4(width);
    auto* alpha = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(newStride) * height + 1, 1));
    if (alpha == nullptr)
        return;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            uint32_t word;
            std::memcpy(&word, p, 4);
            if (word == 0)
                continue;
            const double luminance = 0.59 * p[1] + 0.3 * p[2] + 0.11 * p[0];
            alpha[static_cast<size_t>(y) * newStride + x] =
                static_cast<uint8_t>(~static_cast<uint8_t>(static_cast<int32_t>(luminance)));
        }
    }
    Adopt(alpha, newStride);
    format = GL_ALPHA;
    type = GL_UNSIGNED_BYTE;
    bytesPerPixel = 1;
}

void LGLTexture::SImageData::UploadPixels(GLenum target, GLint internalFormat, bool mipmaps) const
{
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytesPerPixel > 0 ? stride / bytesPerPixel : 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, AlignmentFor(stride, bytesPerPixel));
    // gluBuild2DMipmaps defines the levels itself, whereas glTexSubImage2D writes into level 0,
    // which must already have been allocated.
    if (mipmaps)
        gluBuild2DMipmaps(target, internalFormat, width, height, format, type, pixels);
    else
        glTexSubImage2D(target, 0, 0, 0, width, height, format, type, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    DrainGLErrors();
}

LGLTexture::~LGLTexture()
{
    if (name_ != -1 && glIsTexture(static_cast<GLuint>(name_))) {
        const GLuint name = static_cast<GLuint>(name_);
        glDeleteTextures(1, &name);
    }
    name_ = -1;
}

void LGLTexture::Bind() const { glBindTexture(target_, name_ == -1 ? 0 : static_cast<GLuint>(name_)); }

void LGLTexture::Upload(SImageData& image, GLint internalFormat, uint32_t flags, float scale)
{
    // Keeps a name that is still a live texture, so a repeated upload replaces the contents
    // instead of leaking a second texture.
    auto generate = [this] {
        if (name_ == -1 || !glIsTexture(static_cast<GLuint>(name_))) {
            GLuint name = 0;
            glGenTextures(1, &name);
            name_ = static_cast<GLint>(name);
        }
        glBindTexture(target_, static_cast<GLuint>(name_));
    };
    generate();

    // Decided from the requested format before the probe below, which may replace internalFormat
    // with the one the driver reports.
    const bool toAlpha = internalFormat == GL_ALPHA8 || internalFormat == GL_ALPHA4;
    const GLenum uploadFormat = toAlpha ? GL_ALPHA : image.format;
    const GLenum uploadType = toAlpha ? GL_UNSIGNED_BYTE : image.type;

    imageWidth_ = static_cast<float>(image.width);
    imageHeight_ = static_cast<float>(image.height);
    logicalWidth_ = imageWidth_ / scale;
    logicalHeight_ = imageHeight_ / scale;
    int32_t storageWidth = NearestPowerOfTwo(image.width);
    int32_t storageHeight = NearestPowerOfTwo(image.height);

    const bool nearest = (flags & kNearest) != 0, mipmaps = (flags & kMipmaps) != 0;
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER,
                    nearest ? (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                            : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    const GLint wrap = (flags & kRepeat) != 0 ? GL_REPEAT : GL_CLAMP;
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, wrap);
    DrainGLErrors();
    generate();

    // Drivers refuse a proxy size by answering width 0 (some also raise an
    // error); either way the storage is halved until it is accepted.
    int32_t reduction = 1;
    // An image of 300 by 100 starts with storage of 512 by 128; one refusal makes it 256 by 64
    // with a reduction of 2. The loop ends once either side is 1, and that size is taken without
    // asking.
    while (storageWidth > 1 && storageHeight > 1) {
        bool accepted;
        if (SizeProbe()) {
            accepted = SizeProbe()(storageWidth, storageHeight);
        } else {
            // An error left over from earlier calls would otherwise be read as a refusal of this
            // size.
            DrainGLErrors();
            glTexImage2D(GL_PROXY_TEXTURE_2D, 0, internalFormat, storageWidth, storageHeight, 0, uploadFormat,
                         uploadType, nullptr);
            const bool error = glGetError() != GL_NO_ERROR;
            GLint width = 0, height = 0, format = 0;
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            if (format != 0 && format != internalFormat)
                internalFormat = format;
            accepted = !error && width == storageWidth && height == storageHeight;
        }
        if (accepted)
            break;
        storageWidth /= 2;
        storageHeight /= 2;
        reduction *= 2;
    }
    textureWidth_ = static_cast<float>(storageWidth);
    textureHeight_ = static_cast<float>(storageHeight);

    DrainGLErrors();
    // Allocates level 0 without contents; the pixels follow in UploadPixels.
    glTexImage2D(target_, 0, internalFormat, storageWidth, storageHeight, 0, uploadFormat, uploadType, nullptr);
    DrainGLErrors();

    // Repeating wraps at the edge of the storage, not of the image, so the image must then fill
    // it. Otherwise an accepted 512 by 128 storage keeps a 300 by 100 image unscaled in its
    // corner.
    if ((reduction > 1 || (flags & kRepeat) != 0) && (image.width != storageWidth || image.height != storageHeight)) {
        image.ScaleTo(storageWidth, storageHeight);
        imageWidth_ = static_cast<float>(storageWidth);
        imageHeight_ = static_cast<float>(storageHeight);
    }
    // Runs after the scaling, which works on the colour pixels in their original format.
    if (toAlpha && image.format != GL_ALPHA)
        image.ConvertToAlpha();
    image.UploadPixels(target_, internalFormat, mipmaps);
}

void LGLTexture::SetBitmap(const ConstRCPtr<LBitmap>& bitmap)
{
    // A null bitmap drops the reference to the former image but leaves the uploaded texture as it
    // was.
    bitmap_ = bitmap;
    if (!bitmap)
        return;
    RCPtr<LBitmapData> data = bitmap->LockBitmapData();
    if (!data || data->GetWidth() <= 0 || data->GetHeight() <= 0)
        return;
    const int32_t width = data->GetWidth(), height = data->GetHeight();
    std::vector<uint8_t> premultiplied(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const uint8_t*>(data->GetPixelAddress(0, y));
        uint8_t* to = &premultiplied[static_cast<size_t>(y) * width * 4];
        for (int32_t x = 0; x < width * 4; x += 4) {
            const unsigned alpha = from[x + 3];
            // Adding 127 rounds to the nearest value: a colour of 200 at alpha 128 becomes 25727 /
            // 255 = 100. Alpha 255 leaves colours unchanged and alpha 0 makes them 0.
            for (int32_t c = 0; c < 3; ++c)
                to[x + c] = static_cast<uint8_t>((from[x + c] * alpha + 127) / 255);
            to[x + 3] = static_cast<uint8_t>(alpha);
        }
    }
    SImageData image;
    // The vector keeps ownership and is declared before the image, so it outlives it. If Upload
    // rescales, the image adopts a buffer of its own and leaves the vector alone.
    image.Set(premultiplied.data(), width * 4, 4, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE);
    Upload(image, GL_RGBA8, 0, 1.0f);
}

void LGLTexture::Draw(const GLQuad& source, const GLQuad& destination) const
{
    if (textureWidth_ <= 0 || textureHeight_ <= 0)
        return;
    // The fraction of the storage that the image covers: for a 300 pixel wide image in 512 wide
    // storage, a source right edge of 300 gives u1 = 300 / 512, about 0.586.
    const float uScale = imageWidth_ / textureWidth_, vScale = imageHeight_ / textureHeight_;
    const float u0 = imageWidth_ > 0 ? source.left / imageWidth_ * uScale : 0;
    const float u1 = imageWidth_ > 0 ? source.right / imageWidth_ * uScale : 0;
    const float v0 = imageHeight_ > 0 ? source.top / imageHeight_ * vScale : 0;
    const float v1 = imageHeight_ > 0 ? source.bottom / imageHeight_ * vScale : 0;
    glEnable(target_);
    Bind();
    glBegin(GL_QUADS);
    // A vertex takes the texture coordinate current when it is issued, so each coordinate has to
    // precede its vertex.
    glTexCoord2f(u0, v0);
    glVertex2f(destination.left, destination.top);
    glTexCoord2f(u0, v1);
    glVertex2f(destination.left, destination.bottom);
    glTexCoord2f(u1, v1);
    glVertex2f(destination.right, destination.bottom);
    glTexCoord2f(u1, v0);
    glVertex2f(destination.right, destination.top);
    glEnd();
    // Texturing goes off again so that shapes drawn afterwards are not textured; the texture
    // itself stays bound.
    glDisable(target_);
}

} // namespace HY
