/*
 * Copies, merges, compares and prints font requests whose fields may be left unset. ApplyOverrides
 * builds on Clone, and Clone, IsEqual, IsLess and ToString each go through the fields by hand, so
 * a new field has to be added to all four.
 */
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"

namespace HY {

RCPtr<LFontDescriptor> LFontDescriptor::Create() { return RCPtr<LFontDescriptor>(new LFontDescriptor()); }

const LFontDescriptor* LFontDescriptor::GetDefault()
{
    // Built on the first call; the initialisation of a function-local static runs once even if
    // several threads arrive together.
    static const LFontDescriptor* const defaults = [] {
        auto* font = new LFontDescriptor();
        font->AddRef(); // lives to process exit
        return font;
    }();
    return defaults;
}

RCPtr<LFontDescriptor> LFontDescriptor::Clone() const
{
    RCPtr<LFontDescriptor> copy = Create();
    copy->family = family;
    copy->style = style;
    copy->size = size;
    copy->sizeIsRelative = sizeIsRelative;
    copy->textDecoration = textDecoration;
    copy->xOverflow = xOverflow;
    copy->yOverflow = yOverflow;
    return copy;
}

RCPtr<LFontDescriptor> LFontDescriptor::ApplyOverrides(const LFontDescriptor& base) const
{
    // Working on a clone leaves base unchanged, and a field not given here keeps base's value.
    RCPtr<LFontDescriptor> result = base.Clone();
    if (!family.IsEmpty())
        result->family = family;
    if (style != -1)
        result->style = style;
    // Size 1.5 with the relative flag over a base of 12 gives 18; size 10 without the flag gives
    // 10 whatever the base. If base's own size is relative, the product stays relative because
    // base's flag is kept.
    if (size != 0.0f)
        result->size = sizeIsRelative ? size * base.size : size;
    if (xOverflow != kOverflowUnset)
        result->xOverflow = xOverflow;
    if (yOverflow != kOverflowUnset)
        result->yOverflow = yOverflow;
    return result;
}

bool LFontDescriptor::IsEqual(const LFontDescriptor* other) const
{
    if (other == nullptr)
        return false;
    // Two descriptions with size 0 and different relative flags are equal, since there is no size
    // for the flag to act on.
    return family == other->family && style == other->style && size == other->size &&
           (size == 0.0f || sizeIsRelative == other->sizeIsRelative) && textDecoration == other->textDecoration &&
           xOverflow == other->xOverflow && yOverflow == other->yOverflow;
}

bool LFontDescriptor::IsLess(const LFontDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (family != other->family)
        return family < other->family;
    if (style != other->style)
        return style < other->style;
    if (size != other->size)
        return size < other->size; // false for unordered sizes
    // Reached only with equal sizes, so one size test serves both sides; an absolute size orders
    // before a relative one.
    if (size != 0.0f && sizeIsRelative != other->sizeIsRelative)
        return !sizeIsRelative;
    if (textDecoration != other->textDecoration)
        return textDecoration < other->textDecoration;
    if (xOverflow != other->xOverflow)
        return xOverflow < other->xOverflow;
    return yOverflow < other->yOverflow;
}

StringableText LFontDescriptor::ToString() const
{
    // Twenty digits keep close float sizes apart in the text. The relative flag is printed even
    // for size 0, where IsEqual ignores it.
    return WideString::Format(u"%s:%d:%.20g:%d:%s:%d:%d", family.GetBuffer(), style, static_cast<double>(size),
                              sizeIsRelative ? 1 : 0, textDecoration.GetBuffer(), xOverflow, yOverflow);
}

} // namespace HY
