/*
 * Builds, pools, compares and prints the value objects that describe skin parts. Each Create
 * function checks its input, builds a candidate and returns what the shared pool answers for it,
 * so callers must use the returned object and not assume it is a new one. HasSameValues and
 * HashValues define which descriptors count as the same, and IsLess orders them by the same fields
 * and then by name. Fields that take part in these must be set before a candidate goes to the
 * pool. GetVisualPart builds the drawable part on first use and keeps it in the descriptor.
 */
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

#include <cmath>
#include <limits>

#include "Device/ZIRurivarov/Skin/SkinStore.h"
#include "Device/ZIRurivarov/Skin/VisualPart.h"

namespace HY {
namespace {

// Ten times the single-precision epsilon: alpha modifiers read back from text
// compare equal to what was written.
constexpr float kAlphaTolerance = 1.1920929e-6f;

using ImageSlice = LVisualPartDescriptor::ImageSlice;

// Multiplying as unsigned keeps an overflow defined; the result wraps, so 50000 x 50000 gives
// -1794967296 and sorts before small areas.
int32_t Area(int32_t width, int32_t height)
{
    // 32-bit signed products, as the skin files were written for.
    return static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
}

// Equal sizes are not ordered; else the smaller area, then width, then height first.
bool SizeBefore(int32_t w1, int32_t h1, int32_t w2, int32_t h2)
{
    if (w1 == w2 && h1 == h2)
        return false;
    if (Area(w1, h1) != Area(w2, h2))
        return Area(w1, h1) < Area(w2, h2);
    // Reached for different sizes of equal area: 2x6 comes before 3x4, both having area 12.
    if (w1 != w2)
        return w1 < w2;
    return h1 < h2;
}

// Keeps what follows the last slash of either kind, so "Skin/Knob.png" gives "Knob.png". A path
// without a slash is kept whole, and one ending in a slash gives an empty text.
WideString FilePart(const WideString& path)
{
    const char16_t* text = path.GetBuffer();
    const char16_t* start = text;
    for (const char16_t* p = text; *p != 0; ++p)
        if (*p == u'\\' || *p == u'/')
            start = p + 1;
    return WideString(start);
}

// Handed to the pool's Find as its way to read a part from the skin store; without a store it
// yields null.
RCPtr<LVisualPartDescriptor> ReadStoredPart(const WideString& name)
{
    ISkinStore* store = ISkinStore::Get();
    return store ? store->ReadPart(name) : nullptr;
}

// Adds nothing when there is no store, leaving the caller's array as it was.
void StoredPartNames(IArray<WideString>& names)
{
    if (ISkinStore* store = ISkinStore::Get())
        store->GetPartNames(names);
}

} // namespace

bool ImageSlice::IsEqual(const ImageSlice& other) const
{
    if (!file.EqualsNoCase(other.file))
        return false;
    return file.IsEmpty() || (x == other.x && y == other.y && width == other.width && height == other.height);
}

bool ImageSlice::IsBefore(const ImageSlice& other) const
{
    const int32_t byName = file.CompareNoCase(other.file);
    if (byName != 0)
        return byName < 0;
    // Both files are empty here, so the slices are equal whatever their rectangles hold, and
    // neither comes first.
    if (file.IsEmpty())
        return false;
    // Slices of one size in the same file are ordered by position, x before y; SizeBefore could
    // not tell them apart.
    if (width == other.width && height == other.height) {
        if (x != other.x)
            return x < other.x;
        return y < other.y;
    }
    return SizeBefore(width, height, other.width, other.height);
}

WideString ImageSlice::ToText() const
{
    // The corners are written, not the size: x 10, y 20, width 30, height 40 gives
    // "Knob.png:20:10:60:40". The folder is dropped, so files of the same name in different
    // folders print alike.
    return WideString::Format(u"%s:%d:%d:%d:%d", FilePart(file).GetBuffer(), y, x, y + height, x + width);
}

LVisualPartDescriptor::LVisualPartDescriptor(const WideString& name, const ImageSlice& image, int32_t resizeType,
                                             const RCPtr<LColorizer>& colorizer, const SizeL& size,
                                             float alphaModifier, const ImageSlice& mask)
    : name_(name), image_(image), width_(size.width), height_(size.height), resizeType_(resizeType),
      colorizer_(colorizer), alphaModifier_(alphaModifier), mask_(mask)
{
    // The image rectangle overrides the size argument, so for image descriptors the two cannot
    // disagree.
    if (!image.file.IsEmpty()) {
        width_ = image.width;
        height_ = image.height;
    }
}

LVisualPartDescriptor::~LVisualPartDescriptor() = default;

DescriptorPool<LVisualPartDescriptor>& LVisualPartDescriptor::GetPool()
{
    // Never destroyed: pooled objects may be released by other statics' teardown.
    static DescriptorPool<LVisualPartDescriptor>& pool = *new DescriptorPool<LVisualPartDescriptor>();
    return pool;
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamedWithImage(const WideString& name,
                                                                         const ImageSlice& image, int32_t resizeType,
                                                                         const RCPtr<LColorizer>& colorizer,
                                                                         float alphaModifier, const ImageSlice& mask,
                                                                         NameInUse inUse)
{
    // Names that IsAnonymousName recognises are refused here, so a caller cannot claim one for a
    // named descriptor.
    if (name.IsEmpty() || image.file.IsEmpty() || IsAnonymousName(name))
        return nullptr;
    RCPtr<LVisualPartDescriptor> candidate(new LVisualPartDescriptor(
        name, image, resizeType, colorizer, {image.width, image.height}, alphaModifier, mask));
    return GetPool().AddNamed(candidate, inUse);
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamedWithColorizer(const WideString& name,
                                                                             const RCPtr<LColorizer>& colorizer,
                                                                             const SizeL& size, int32_t resizeType,
                                                                             float alphaModifier,
                                                                             const ImageSlice& mask, NameInUse inUse)
{
    if (name.IsEmpty() || !colorizer || IsAnonymousName(name))
        return nullptr;
    // The empty slice makes the constructor keep the given size, as there is no image rectangle to
    // take it from.
    RCPtr<LVisualPartDescriptor> candidate(
        new LVisualPartDescriptor(name, {}, resizeType, colorizer, size, alphaModifier, mask));
    return GetPool().AddNamed(candidate, inUse);
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateUnnamedWithImage(const ImageSlice& image,
                                                                           int32_t resizeType,
                                                                           const RCPtr<LColorizer>& colorizer,
                                                                           float alphaModifier, const ImageSlice& mask)
{
    if (image.file.IsEmpty())
        return nullptr;
    RCPtr<LVisualPartDescriptor> candidate(new LVisualPartDescriptor(
        WideString(), image, resizeType, colorizer, {image.width, image.height}, alphaModifier, mask));
    return GetPool().AddUnnamed(candidate);
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateUnnamedWithColorizer(const RCPtr<LColorizer>& colorizer,
                                                                               const SizeL& size, int32_t resizeType,
                                                                               float alphaModifier,
                                                                               const ImageSlice& mask)
{
    if (!colorizer)
        return nullptr;
    RCPtr<LVisualPartDescriptor> candidate(
        new LVisualPartDescriptor(WideString(), {}, resizeType, colorizer, size, alphaModifier, mask));
    return GetPool().AddUnnamed(candidate);
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateFromBitmap(const RCPtr<LBitmap>& bitmap, int32_t resizeType,
                                                                     float alphaModifier, const ImageSlice& mask)
{
    if (!bitmap)
        return nullptr;
    // The bitmap hands out a const interface, while descriptors hold a mutable LColorizer. If the
    // object is of another type, or there is none, the cast gives null and the descriptor has no
    // colorizer.
    RCPtr<LColorizer> colorizer(
        const_cast<LColorizer*>(dynamic_cast<const LColorizer*>(bitmap->GetColorizer().Get())));
    const WideString file = bitmap->GetFileName();
    const RectL& rect = bitmap->GetRect();
    if (!file.IsEmpty()) {
        RCPtr<LVisualPartDescriptor> result = CreateUnnamedWithImage(
            {file, rect.x, rect.y, rect.width, rect.height}, resizeType, colorizer, alphaModifier, mask);
        // Having the bitmap already spares LVisualPart::Create from loading the file. bitmapFlag_
        // stays 0, so the descriptor is still compared by file and rectangle, not by this object.
        if (result)
            result->bitmap_ = bitmap;
        return result;
    }
    RCPtr<LVisualPartDescriptor> candidate(new LVisualPartDescriptor(
        WideString(), {}, resizeType, colorizer, {rect.width, rect.height}, alphaModifier, mask));
    candidate->bitmap_ = bitmap;
    // The flag makes the bitmap's address part of the identity. Both fields must be set before
    // AddUnnamed, because hashing and comparing read the flag, and comparing reads the bitmap too.
    candidate->bitmapFlag_ = 1;
    return GetPool().AddUnnamed(candidate);
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::Find(const WideString& name, bool askApplication)
{
    return GetPool().Find(name, askApplication, &ReadStoredPart);
}

uint32_t LVisualPartDescriptor::GetNames(IArray<WideString>& names, bool includeAnonymous)
{
    return GetPool().GetNames(names, includeAnonymous, &StoredPartNames);
}

HRESULT LVisualPartDescriptor::Rename(const WideString& oldName, const WideString& newName)
{
    return GetPool().Rename(oldName, newName, &StoredPartNames);
}

RCPtr<LVisualPart> LVisualPartDescriptor::GetVisualPart()
{
    if (!cachedPart_) {
        // The part keeps a reference to this descriptor, so the two hold each other from here on.
        // The internal reference marks the cache's share; LVisualPart::ReleaseInternalReferences
        // looks for it before it empties cachedPart_.
        cachedPart_ = LVisualPart::Create(this);
        if (cachedPart_)
            cachedPart_->AddInternalReference();
    }
    return cachedPart_;
}

// The name is left out on purpose of the comparison: descriptors with different names can have the
// same values. IsIdentical adds the name.
bool LVisualPartDescriptor::HasSameValues(const LVisualPartDescriptor* other) const
{
    if (other == nullptr || !image_.IsEqual(other->image_) || width_ != other->width_ ||
        height_ != other->height_ || resizeType_ != other->resizeType_ || !mask_.IsEqual(other->mask_))
        return false;
    if (static_cast<bool>(colorizer_) != static_cast<bool>(other->colorizer_))
        return false;
    if (colorizer_ && !colorizer_->HasSameValues(other->colorizer_.Get()))
        return false;
    // Modifiers of 0.5 and 0.5000001 count as the same. Written as a negated less-than, so a NaN
    // modifier equals nothing, not even itself.
    if (!(std::fabs(alphaModifier_ - other->alphaModifier_) < kAlphaTolerance))
        return false;
    if (bitmapFlag_ != other->bitmapFlag_)
        return false;
    // For an image descriptor bitmap_ is just a loaded copy, so a difference there does not
    // matter.
    return bitmapFlag_ == 0 || bitmap_.Get() == other->bitmap_.Get();
}

size_t LVisualPartDescriptor::HashValues() const
{
    size_t hash = 0;
    for (const ImageSlice* slice : {&image_, &mask_}) {
        // The file name is hashed without regard to case because IsEqual compares it that way;
        // equal values must give equal hashes.
        PoolHash::Mix(hash, PoolHash::OfTextNoCase(slice->file));
        // Without a file the rectangle does not count.
        if (!slice->file.IsEmpty())
            for (const int32_t value : {slice->x, slice->y, slice->width, slice->height})
                PoolHash::Mix(hash, static_cast<uint32_t>(value));
    }
    for (const int32_t value : {width_, height_, resizeType_, static_cast<int32_t>(bitmapFlag_)})
        PoolHash::Mix(hash, static_cast<uint32_t>(value));
    // Adding 1 keeps a colorizer whose own hash is 0 apart from having no colorizer, which mixes
    // in 0.
    PoolHash::Mix(hash, colorizer_ ? colorizer_->HashValues() + 1 : 0);
    return hash;
}

bool LVisualPartDescriptor::IsIdentical(const LVisualPartDescriptor* other) const
{
    return HasSameValues(other) && name_.EqualsNoCase(other->name_);
}

// Compares field by field: a smaller field answers true, a larger one false, and only equal fields
// pass on to the next. A field added to HasSameValues needs its step here too, or descriptors
// differing only in it would have no order.
bool LVisualPartDescriptor::IsLess(const LVisualPartDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (image_.IsBefore(other->image_))
        return true;
    if (!image_.IsEqual(other->image_))
        return false;
    if (SizeBefore(width_, height_, other->width_, other->height_))
        return true;
    if (width_ != other->width_ || height_ != other->height_)
        return false;
    if (resizeType_ != other->resizeType_)
        return resizeType_ < other->resizeType_;
    // A descriptor without a colorizer comes before one with a colorizer; if both lack one, the
    // next field decides.
    if (!colorizer_ || !other->colorizer_) {
        if (static_cast<bool>(colorizer_) != static_cast<bool>(other->colorizer_))
            return !colorizer_;
    } else {
        if (colorizer_->IsLess(other->colorizer_.Get()))
            return true;
        if (!colorizer_->IsIdentical(other->colorizer_.Get()))
            return false;
    }
    // Compared exactly, without the tolerance of HasSameValues.
    if (alphaModifier_ != other->alphaModifier_)
        return alphaModifier_ < other->alphaModifier_;
    if (mask_.IsBefore(other->mask_))
        return true;
    if (!mask_.IsEqual(other->mask_))
        return false;
    if (bitmapFlag_ != other->bitmapFlag_)
        return bitmapFlag_ < other->bitmapFlag_;
    // Only the bitmap a descriptor was made from is part of its identity: the
    // bitmap an image descriptor loads later must not move it in the pool.
    if (bitmapFlag_ != 0 && bitmap_.Get() != other->bitmap_.Get())
        return reinterpret_cast<uintptr_t>(bitmap_.Get()) < reinterpret_cast<uintptr_t>(other->bitmap_.Get());
    // The name comes last and separates descriptors whose values are all equal.
    return name_.Compare(other->name_, true) < 0;
}

StringableText LVisualPartDescriptor::ToString() const
{
    // A descriptor keyed by its bitmap has no file to print, so the object's address in
    // hexadecimal stands in its place.
    const WideString image =
        bitmapFlag_ != 0
            ? WideString::Format(u"%I64X", static_cast<int64_t>(reinterpret_cast<uintptr_t>(bitmap_.Get())))
            : image_.ToText();
    const WideString colorizerName = colorizer_ ? colorizer_->GetName() : WideString();
    // Twenty significant digits are enough to tell any two floats apart: a modifier of 0.1f prints
    // as 0.10000000149011611938.
    return WideString::Format(u"%s:%d:%d:%d:%s:%.20g:%s", image.GetBuffer(), width_, height_, resizeType_,
                              colorizerName.GetBuffer(), static_cast<double>(alphaModifier_),
                              mask_.ToText().GetBuffer());
}

// The pool decides how the descriptor is let go, and its result is passed on unchanged.
HRESULT LVisualPartDescriptor::ReleaseInternalReferences() { return GetPool().Leave(this); }

} // namespace HY
