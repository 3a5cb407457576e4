// The value types of our GDI+ layer: status codes, colours, rectangles, pixel
// formats, lock records and the quality settings of a Graphics. Written from
// what the framework's bitmaps and renderers use, with the numeric values
// their callers and stored settings expect.
#pragma once

#include <cstdint>

#include "Platform/Base/BaseTypes.h"

namespace Gdiplus {

enum Status : int32_t {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
};

using ARGB = uint32_t;
using PixelFormat = int32_t;

// Straight (not premultiplied) alpha: the format of every framework bitmap.
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
// Premultiplied alpha, the form Cairo draws in.
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

enum ImageLockMode : uint32_t {
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
};

enum Unit : int32_t { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };

enum InterpolationMode : int32_t {
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

enum SmoothingMode : int32_t {
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};

enum PixelOffsetMode : int32_t {
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};

enum CompositingMode : int32_t { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

enum FontStyle : int32_t {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
};

enum TextRenderingHint : int32_t {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixelGridFit = 1,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5,
};

enum FillMode : int32_t { FillModeAlternate = 0, FillModeWinding = 1 };
enum MatrixOrder : int32_t { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum CombineMode : int32_t { CombineModeReplace = 0, CombineModeIntersect = 1 };
enum FlushIntention : int32_t { FlushIntentionFlush = 0, FlushIntentionSync = 1 };

enum StringFormatFlags : int32_t {
    StringFormatFlagsNoWrap = 0x00001000,
    StringFormatFlagsMeasureTrailingSpaces = 0x00000800,
};
enum StringTrimming : int32_t { StringTrimmingNone = 0, StringTrimmingCharacter = 1 };
enum StringAlignment : int32_t { StringAlignmentNear = 0 };

// A run of characters: first index and count, in UTF-16 code units.
struct CharacterRange {
    INT First = 0;
    INT Length = 0;
};

enum WrapMode : int32_t {
    WrapModeTile = 0,
    WrapModeTileFlipX = 1,
    WrapModeTileFlipY = 2,
    WrapModeTileFlipXY = 3,
    WrapModeClamp = 4,
};

class Color {
public:
    constexpr Color() = default;
    constexpr explicit Color(ARGB argb) : argb_(argb) {}
    constexpr Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}

    static constexpr ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b)
    {
        return ARGB{a} << 24 | ARGB{r} << 16 | ARGB{g} << 8 | ARGB{b};
    }

    constexpr BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
    constexpr BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
    constexpr BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
    constexpr BYTE GetB() const { return static_cast<BYTE>(argb_); }
    constexpr ARGB GetValue() const { return argb_; }
    constexpr void SetValue(ARGB argb) { argb_ = argb; }

    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    ARGB argb_ = 0xFF000000;
};

struct Point {
    INT X = 0;
    INT Y = 0;
};

struct PointF {
    float X = 0;
    float Y = 0;
};

struct Rect {
    INT X = 0;
    INT Y = 0;
    INT Width = 0;
    INT Height = 0;
};

struct RectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};

// What LockBits hands out: Scan0 is the first pixel of the locked rectangle
// and Stride the bytes from one row to the next.
struct BitmapData {
    UINT Width = 0;
    UINT Height = 0;
    INT Stride = 0;
    ::Gdiplus::PixelFormat PixelFormat = 0;
    void* Scan0 = nullptr;
    uintptr_t Reserved = 0;
};

} // namespace Gdiplus
