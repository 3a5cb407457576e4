/*
 * Builds pooled colour and gradient values and supplies what the pool needs to share them:
 * equality of values, a hash that agrees with it, an ordering and a text form. Both creation
 * functions construct a candidate first and hand it to the pool, and callers use whatever object
 * the pool returns. Solid colorizers leave the end colour and the coordinates out of comparison,
 * hash, order and text. Static initialisation also registers a factory with IColorizer, so
 * anonymous colorizers requested there come from the same pool.
 */
#include "Device/ZIRurivarov/Skin/Colorizer.h"

namespace HY {
namespace {

bool Differs(const RGBAColor& a, const RGBAColor& b) { return !(a == b); }

// The pool of anonymous colorizers that bitmaps ask for.
RCPtr<IColorizer> CreateUnnamedForBitmaps(const RGBAColor& color, int32_t type, const RGBAColor& endColor,
                                          float startX, float startY, float endX, float endY)
{
    return RCPtr<IColorizer>(LColorizer::CreateUnnamed(color, type, endColor, startX, startY, endX, endY).Get());
}

// Initialised for its side effect: the factory is set when the program's statics are constructed,
// and the bool only gives the lambda something to return.
const bool g_bitmapHookInstalled = [] {
    IColorizer::SetUnnamedFactory(&CreateUnnamedForBitmaps);
    return true;
}();

} // namespace

LColorizer::LColorizer(const WideString& name, int32_t type, const RGBAColor& color, const RGBAColor& endColor,
                       float startX, float startY, float endX, float endY)
    : name_(name), type_(type), color_(color)
{
    // A solid colorizer drops the end colour and coordinates it is given: the coordinates become
    // zero and the end colour keeps its default-constructed value.
    if (type != kColorizerSolid) {
        endColor_ = endColor;
        startX_ = startX;
        startY_ = startY;
        endX_ = endX;
        endY_ = endY;
    } else {
        startX_ = startY_ = endX_ = endY_ = 0.0f;
    }
}

DescriptorPool<LColorizer>& LColorizer::GetPool()
{
    // Never destroyed: pooled objects may be released by other statics' teardown.
    static DescriptorPool<LColorizer>& pool = *new DescriptorPool<LColorizer>();
    (void)g_bitmapHookInstalled;
    return pool;
}

RCPtr<LColorizer> LColorizer::CreateNamed(const WideString& name, const RGBAColor& color, int32_t type,
                                          const RGBAColor& endColor, float startX, float startY, float endX,
                                          float endY, NameInUse inUse)
{
    if (name.IsEmpty() || IsAnonymousName(name))
        return nullptr;
    RCPtr<LColorizer> candidate(new LColorizer(name, type, color, endColor, startX, startY, endX, endY));
    return GetPool().AddNamed(candidate, inUse);
}

RCPtr<LColorizer> LColorizer::CreateUnnamed(const RGBAColor& color, int32_t type, const RGBAColor& endColor,
                                            float startX, float startY, float endX, float endY)
{
    RCPtr<LColorizer> candidate(new LColorizer(WideString(), type, color, endColor, startX, startY, endX, endY));
    return GetPool().AddUnnamed(candidate);
}

bool LColorizer::HasSameValues(const LColorizer* other) const
{
    // The name is not compared, so two colorizers with different names can have the same values;
    // IsIdentical adds the name.
    if (other == nullptr || type_ != other->type_ || Differs(color_, other->color_))
        return false;
    if (type_ == kColorizerSolid)
        return true;
    return !Differs(endColor_, other->endColor_) && startX_ == other->startX_ && startY_ == other->startY_ &&
           endX_ == other->endX_ && endY_ == other->endY_;
}

size_t LColorizer::HashValues() const
{
    // Mixes the same fields HasSameValues compares. A field added to one must be added to the
    // other, and the name must stay out, or equal values could hash differently.
    size_t hash = static_cast<size_t>(type_);
    auto mixColor = [&hash](const RGBAColor& c) {
        for (const float channel : {c.red, c.green, c.blue, c.alpha})
            PoolHash::Mix(hash, PoolHash::OfFloat(channel));
    };
    mixColor(color_);
    if (type_ != kColorizerSolid) {
        mixColor(endColor_);
        for (const float coordinate : {startX_, startY_, endX_, endY_})
            PoolHash::Mix(hash, PoolHash::OfFloat(coordinate));
    }
    return hash;
}

bool LColorizer::IsIdentical(const LColorizer* other) const
{
    return HasSameValues(other) && name_.Compare(other->name_, true) == 0;
}

bool LColorizer::IsLess(const LColorizer* other) const
{
    if (other == nullptr)
        return false;
    if (type_ != other->type_)
        return type_ < other->type_;
    // Packed colours as signed words: opaque colours (alpha byte >= 0x80) come first.
    const auto packed = [](const RGBAColor& c) { return static_cast<int32_t>(c.ToARGB()); };
    // Each key returns true when smaller; the inequality test after it then stops with false when
    // larger. Only equal keys reach the next one.
    if (packed(color_) < packed(other->color_))
        return true;
    if (Differs(color_, other->color_))
        return false;
    if (type_ != kColorizerSolid) {
        if (packed(endColor_) < packed(other->endColor_))
            return true;
        if (Differs(endColor_, other->endColor_))
            return false;
        // The first differing pair decides: with equal startX and startY of 0.0 against 0.5 the
        // result is true, whatever the end coordinates are.
        for (const auto& [mine, theirs] : {std::pair{startX_, other->startX_}, std::pair{startY_, other->startY_},
                                           std::pair{endX_, other->endX_}, std::pair{endY_, other->endY_}}) {
            if (mine < theirs)
                return true;
            if (mine != theirs)
                return false;
        }
    }
    // The name is the last key, compared in the same way as in IsIdentical.
    return name_.Compare(other->name_, true) < 0;
}

StringableText LColorizer::ToString() const
{
    WideString text = WideString::Format(u"%d:%s", type_, color_.ToHexString().GetBuffer());
    if (type_ != kColorizerSolid) {
        text.Append(WideString::Format(u":%s:%f:%f:%f:%f", endColor_.ToHexString().GetBuffer(),
                                       static_cast<double>(startX_), static_cast<double>(startY_),
                                       static_cast<double>(endX_), static_cast<double>(endY_)));
    }
    return text;
}

HRESULT LColorizer::ReleaseInternalReferences() { return GetPool().Leave(this); }

} // namespace HY
