#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"
#include "Platform/Base/Utf.h"
#include "Platform/Gdiplus/Brush.h"
#include "Platform/Gdiplus/Graphics.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {
namespace {

// Toward zero, held to the 32-bit range; not a number gives 0.
int32_t TruncateToInt32(float value)
{
    if (!(value == value))
        return 0;
    const double clamped = std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0);
    return static_cast<int32_t>(clamped);
}

using BitmapRegistry = std::map<WideString, RCPtr<LBitmap>>;

// Never destroyed: bitmaps still held at exit leave it through their own
// release, which must find it.
BitmapRegistry& Registry()
{
    static BitmapRegistry* const registry = new BitmapRegistry;
    return *registry;
}

// The key under which a name is registered, so that every form of one file's
// path finds the same bitmap. A file's key is the canonical absolute form of
// its long path (links, "." and ".." resolved) as the file layer maps it. The
// case is kept: this file system tells "a.png" from "A.png", so folding it
// would hand out one file for another. Embedded resources are named without
// regard to case, so theirs is folded.
WideString RegistryKeyOf(const WideString& name)
{
    if (IsResourceLocation(name))
        return name.ToUpper();
    const WideString longPath = File::GetLongPathName(name);
    const std::optional<std::string> path =
        Platform::Win32::ToLinuxPath(std::u16string_view(longPath.GetBuffer(), longPath.GetLength()));
    if (!path)
        return longPath;
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(*path, error);
    if (error)
        return longPath;
    // Its bytes whole: two files whose names differ past a byte that is not UTF-8 are two keys.
    const std::u16string key = Platform::NameToUtf16(canonical.string());
    return WideString(key.c_str(), static_cast<int32_t>(key.size()));
}

// The largest image file read: far beyond any skin's, and small enough that
// a wrong name cannot make us read a disk image into memory.
constexpr std::uintmax_t kMaxImageFileBytes = 256u << 20;

// Image files and "::" resources come through the framework's one whole-content
// loader; the decoder bounds the image it makes of the bytes.
bool ReadImageBytes(const WideString& name, std::vector<uint8_t>& bytes)
{
    if (!IsResourceLocation(name)) {
        const std::optional<std::string> path =
            Platform::Win32::ToLinuxPath(std::u16string_view(name.GetBuffer(), name.GetLength()));
        std::error_code error;
        if (!path || std::filesystem::file_size(*path, error) > kMaxImageFileBytes || error)
            return false;
    }
    std::vector<char> content;
    if (ReadFileToBuffer(name, WideString(u"GDIPLUS"), content) != S_OK || content.empty())
        return false;
    bytes.assign(content.begin(), content.end());
    return true;
}

Gdiplus::Rect ToGdiplusRect(const RectL& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

RGBAColor WithAlphaTimes(RGBAColor color, float alpha)
{
    color.alpha *= alpha;
    return color;
}

// (channel / 255 x (1 - m) + m x target) x 255 + 0.5, truncated, in single
// precision. A colour channel or alpha outside 0..1 could carry the value
// past a byte; it is held at the byte's ends instead of wrapping.
uint32_t TintChannel(uint32_t channel, float m, float target)
{
    const float value = (static_cast<float>(channel) / 255.0f * (1.0f - m) + m * target) * 255.0f + 0.5f;
    if (!(value > 0.0f))
        return 0;
    return value >= 255.0f ? 255u : static_cast<uint32_t>(value);
}

} // namespace

LBitmap::~LBitmap()
{
    // The image goes before the pixel data it may lie on.
    image_.reset();
}

RCPtr<LBitmap> LBitmap::LoadNamedBitmap(const WideString& name)
{
    try {
        if (name.IsEmpty())
            return nullptr;
        const WideString key = RegistryKeyOf(name);
        BitmapRegistry& registry = Registry();
        if (auto found = registry.find(key); found != registry.end())
            return found->second;

        std::vector<uint8_t> bytes;
        if (!ReadImageBytes(name, bytes))
            return nullptr;
        std::unique_ptr<Gdiplus::Bitmap> image = Gdiplus::Bitmap::FromMemory(bytes);
        Gdiplus::Color first;
        if (image->GetLastStatus() != Gdiplus::Ok || image->GetPixel(0, 0, &first) != Gdiplus::Ok)
            return nullptr;
        RCPtr<LBitmap> bitmap(new LBitmap);
        bitmap->rect_ = {0, 0, static_cast<int32_t>(image->GetWidth()), static_cast<int32_t>(image->GetHeight())};
        bitmap->image_ = std::move(image);
        bitmap->name_ = name;
        bitmap->registryKey_ = key;
        if (static_cast<int32_t>(bitmap->image_->GetWidth()) != bitmap->rect_.width ||
            static_cast<int32_t>(bitmap->image_->GetHeight()) != bitmap->rect_.height)
            return nullptr;
        registry.emplace(key, bitmap);
        bitmap->AddInternalReference();
        return bitmap;
    } catch (...) {
        // Loading reports failure as a null bitmap, whatever went wrong.
        return nullptr;
    }
}

RCPtr<LBitmap> LBitmap::CreateOwningRoot(int32_t width, int32_t height)
{
    RCPtr<LPixelBuffer<int32_t>> buffer(new LPixelBuffer<int32_t>(width, height, 0));
    RCPtr<LBitmap> bitmap(new LBitmap);
    bitmap->rect_ = {0, 0, width, height};
    bitmap->pixelData_ = RCPtr<LBitmapData>(new LBitmapData(buffer));
    bitmap->image_ = std::make_unique<Gdiplus::Bitmap>(width, height, buffer->GetStride(),
                                                       Gdiplus::PixelFormat32bppARGB,
                                                       static_cast<BYTE*>(buffer->GetData()));
    if (bitmap->image_->GetLastStatus() != Gdiplus::Ok)
        ThrowError<std::runtime_error>();
    return bitmap;
}

RCPtr<LBitmap> LBitmap::CreateFilledBitmap(const SizeL& size, const RGBAColor& color)
{
    if (size.width <= 0 || size.height <= 0)
        ThrowError<std::runtime_error>();
    RCPtr<LBitmap> bitmap = CreateOwningRoot(size.width, size.height);
    const uint32_t argb = color.ToARGB();
    Gdiplus::Bitmap& image = *bitmap->image_;
    for (int32_t y = 0; y < size.height; ++y)
        std::fill_n(image.Row(y), size.width, argb);
    return bitmap;
}

RCPtr<LBitmap> LBitmap::CreateGradientFilledBitmap(const SizeL& size, const RGBAColor& startColor,
                                                   const RGBAColor& endColor, const PointL& start, const PointL& end,
                                                   bool radial)
{
    if (radial)
        ThrowError<std::domain_error>();
    // Filled with the start colour through the colorizer pool, so that the
    // bitmap names its colorizer; without a pool the fill is the same.
    RCPtr<IColorizer> solid = IColorizer::CreateUnnamed(startColor, kColorizerSolid, RGBAColor{}, 0, 0, 0, 0);
    RCPtr<LBitmap> bitmap = solid ? ApplyColorizer(solid, 1.0f, size, nullptr, nullptr)
                                  : CreateFilledBitmap(size, startColor);
    Gdiplus::Graphics graphics(bitmap->image_.get());
    Gdiplus::LinearGradientBrush brush(Gdiplus::Point{start.x, start.y}, Gdiplus::Point{end.x, end.y},
                                       Gdiplus::Color(startColor.ToARGB()), Gdiplus::Color(endColor.ToARGB()));
    brush.SetWrapMode(Gdiplus::WrapModeTile);
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    // Two equal points make no gradient; GDI+ refuses the brush and the
    // bitmap keeps its start colour.
    graphics.FillRectangle(&brush, 0, 0, size.width, size.height);
    return bitmap;
}

RCPtr<LBitmap> LBitmap::CreateColorizedBitmap(const ConstRCPtr<IColorizer>& colorizer, float alpha, const SizeL& size)
{
    if (size.width <= 0 || size.height <= 0 || !colorizer)
        ThrowError<std::runtime_error>();
    const RGBAColor color = WithAlphaTimes(colorizer->GetColor(), alpha);
    const RGBAColor endColor = WithAlphaTimes(colorizer->GetEndColor(), alpha);
    const int32_t type = colorizer->GetColorizerType();
    RCPtr<LBitmap> bitmap;
    if (type == kColorizerSolid || colorizer->GetEndColor() == colorizer->GetColor()) {
        bitmap = CreateFilledBitmap(size, color);
    } else {
        // The gradient's points are whole pixels, the fractions of the size cut toward zero.
        const float width = static_cast<float>(size.width), height = static_cast<float>(size.height);
        const PointL start{TruncateToInt32(width * colorizer->GetStartX()), TruncateToInt32(height * colorizer->GetStartY())};
        const PointL end{TruncateToInt32(width * colorizer->GetEndX()), TruncateToInt32(height * colorizer->GetEndY())};
        bitmap = CreateGradientFilledBitmap(size, color, endColor, start, end, type == kColorizerRadial);
    }
    bitmap->colorizer_ = colorizer;
    return bitmap;
}

RCPtr<LBitmap> LBitmap::ApplyColorizer(const ConstRCPtr<IColorizer>& colorizer, float alpha, const SizeL& size,
                                       const ConstRCPtr<LBitmap>& bitmap, const ConstRCPtr<LBitmap>& mask)
{
    if (!bitmap && !mask)
        return CreateColorizedBitmap(colorizer, alpha, size);
    if (bitmap && mask)
        ThrowError<std::domain_error>();
    if (!colorizer)
        ThrowError<std::runtime_error>();
    RCPtr<LBitmap> target = (bitmap ? bitmap : mask)->GetWriteable();
    target->colorizer_ = colorizer;
    const RGBAColor color = colorizer->GetColor();
    Gdiplus::Bitmap& image = *target->image_;

    if (colorizer->GetColorizerType() == kColorizerSolid || colorizer->GetEndColor() == color) {
        const float m = alpha * color.alpha;
        const Gdiplus::Rect area{0, 0, target->rect_.width, target->rect_.height};
        Gdiplus::BitmapData data;
        if (image.LockBits(&area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                           Gdiplus::PixelFormat32bppARGB, &data) != Gdiplus::Ok)
            ThrowError<std::runtime_error>();
        // A channel's result depends on its own byte only, so each channel's
        // 256 results are computed once, by the same arithmetic, and looked up.
        uint32_t red[256], green[256], blue[256];
        for (uint32_t v = 0; v < 256; ++v) {
            red[v] = TintChannel(v, m, color.red) << 16;
            green[v] = TintChannel(v, m, color.green) << 8;
            blue[v] = TintChannel(v, m, color.blue);
        }
        for (uint32_t y = 0; y < data.Height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(data.Scan0) + static_cast<intptr_t>(y) * data.Stride);
            for (uint32_t x = 0; x < data.Width; ++x) {
                const uint32_t p = row[x];
                row[x] = (p & 0xFF000000) | red[p >> 16 & 0xFF] | green[p >> 8 & 0xFF] | blue[p & 0xFF];
            }
        }
        image.UnlockBits(&data);
        return target;
    }

    RCPtr<LBitmap> overlay = CreateColorizedBitmap(colorizer, alpha, SizeL{target->rect_.width, target->rect_.height});
    Gdiplus::Graphics graphics(&image);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    graphics.DrawImage(overlay->image_.get(), Gdiplus::Rect{0, 0, target->rect_.width, target->rect_.height}, 0, 0,
                       target->rect_.width, target->rect_.height, Gdiplus::UnitPixel);
    return target;
}

RCPtr<LBitmap> LBitmap::CreateSubBitmap(const RectL& rect) const
{
    RCPtr<LBitmap> sub(new LBitmap);
    if (rect.width <= 0 || rect.height <= 0)
        sub->rect_ = rect_;
    else
        sub->rect_ = {rect_.x + rect.x, rect_.y + rect.y, rect.width, rect.height};
    sub->parent_ = parent_ ? parent_ : RCPtr<LBitmap>(const_cast<LBitmap*>(this));
    return sub;
}

RCPtr<LBitmap> LBitmap::GetWriteable() const
{
    Gdiplus::Bitmap* image = GetGdiplusBitmap();
    const Gdiplus::Rect area = ToGdiplusRect(rect_);
    Gdiplus::BitmapData source;
    if (image == nullptr ||
        image->LockBits(&area, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &source) != Gdiplus::Ok)
        ThrowError<std::runtime_error>();
    // The lock is given back whether or not the copy can be made.
    struct Unlock {
        Gdiplus::Bitmap* image;
        Gdiplus::BitmapData* data;
        ~Unlock() { image->UnlockBits(data); }
    } unlock{image, &source};
    RCPtr<LBitmap> copy = CreateOwningRoot(rect_.width, rect_.height);
    for (int32_t y = 0; y < rect_.height; ++y)
        std::memcpy(copy->image_->Row(y),
                    static_cast<const char*>(source.Scan0) + static_cast<intptr_t>(y) * source.Stride,
                    static_cast<size_t>(rect_.width) * 4);
    return copy;
}

RGBAColor LBitmap::GetPixel(int32_t x, int32_t y) const
{
    Gdiplus::Bitmap* image = GetGdiplusBitmap();
    const int64_t px = int64_t{rect_.x} + x, py = int64_t{rect_.y} + y;
    Gdiplus::Color color;
    if (image == nullptr || px < 0 || py < 0 || px > INT32_MAX || py > INT32_MAX ||
        image->GetPixel(static_cast<INT>(px), static_cast<INT>(py), &color) != Gdiplus::Ok)
        return RGBAColor{};
    return {color.GetR() / 255.0f, color.GetG() / 255.0f, color.GetB() / 255.0f, color.GetA() / 255.0f};
}

RCPtr<LBitmapData> LBitmap::LockBitmapData() const
{
    const LBitmap* root = parent_ ? parent_.Get() : this;
    return RCPtr<LBitmapData>(
        new LBitmapData(RCPtr<LBitmap>(const_cast<LBitmap*>(root)), Gdiplus::ImageLockModeRead));
}

WideString LBitmap::GetFileName() const { return parent_ ? parent_->name_ : name_; }

Gdiplus::Bitmap* LBitmap::GetGdiplusBitmap() const
{
    for (const LBitmap* bitmap = this; bitmap != nullptr; bitmap = bitmap->parent_.Get()) {
        if (bitmap->image_)
            return bitmap->image_.get();
    }
    return nullptr;
}

StringableText LBitmap::ToString() const
{
    const WideString name = GetFileName();
    if (name.IsEmpty() && colorizer_)
        return colorizer_->GetName();
    return name;
}

HRESULT LBitmap::ReleaseInternalReferences()
{
    if (!name_.IsEmpty()) {
        BitmapRegistry& registry = Registry();
        auto entry = registry.find(registryKey_);
        if (entry != registry.end() && entry->second.Get() == this) {
            name_ = WideString();
            DropInternalReference();
            // The entry's reference is released after the entry is gone, so
            // the registry is consistent if that release ends the bitmap.
            RCPtr<LBitmap> held = std::move(entry->second);
            registry.erase(entry);
        }
    }
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

size_t LBitmap::GetRegisteredCount() { return Registry().size(); }

} // namespace HY
