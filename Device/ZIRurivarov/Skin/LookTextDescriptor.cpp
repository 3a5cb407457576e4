/*
 * Compares, orders and writes out label text placements. Equality and ordering both take the
 * placement first, then the foreground part, then the font, and a later value counts only when the
 * earlier ones are equal. The text form starts from the placement's fixed byte record, so the
 * order in which the axis values are written is part of that form.
 */
#include "Device/ZIRurivarov/Skin/LookTextDescriptor.h"

#include <bit>
#include <cstring>

#include "Device/ZIRurivarov/Utilities/Storage/ByteEncoding.h"

namespace HY {
namespace {

// Writes the low byte first whatever the machine's byte order, and advances the caller's pointer
// by four. The float 1.0, bits 0x3F800000, becomes 00 00 80 3F.
void PutWord(uint8_t*& out, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        *out++ = static_cast<uint8_t>(word >> (8 * i));
}

// -1, 0 or 1 for the first differing value of an axis, in stored order.
template <class V>
int CompareValue(V a, V b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareAxis(const LLookTextDescriptor::Axis& a, const LLookTextDescriptor::Axis& b)
{
    if (int c = CompareValue(a.relOffset0, b.relOffset0))
        return c;
    if (int c = CompareValue(a.absOffset0, b.absOffset0))
        return c;
    if (int c = CompareValue(a.relOffset1, b.relOffset1))
        return c;
    if (int c = CompareValue(a.absOffset1, b.absOffset1))
        return c;
    return CompareValue(a.alignment, b.alignment);
}

bool AxisEqual(const LLookTextDescriptor::Axis& a, const LLookTextDescriptor::Axis& b)
{
    // Numeric comparison makes -0.0 equal to 0.0, although ToBytes writes different bytes for the
    // two.
    return a.relOffset0 == b.relOffset0 && a.absOffset0 == b.absOffset0 && a.relOffset1 == b.relOffset1 &&
           a.absOffset1 == b.absOffset1 && a.alignment == b.alignment;
}

bool IdenticalParts(const LVisualPartDescriptor* a, const LVisualPartDescriptor* b)
{
    // The pointer test also covers two nulls; after it, b may still be null when a is not.
    return a == b || (a != nullptr && a->IsIdentical(b));
}

} // namespace

bool LLookTextDescriptor::Placement::IsEqual(const Placement& other) const
{
    return AxisEqual(x, other.x) && AxisEqual(y, other.y);
}

bool LLookTextDescriptor::Placement::IsBefore(const Placement& other) const
{
    // The y axis matters only when the x axes tie. If the x axes differ only in alignment, 0
    // against 0.5, c is -1 and the result is true whatever y holds.
    const int c = CompareAxis(x, other.x);
    return c != 0 ? c < 0 : CompareAxis(y, other.y) < 0;
}

std::array<uint8_t, 40> LLookTextDescriptor::Placement::ToBytes() const
{
    std::array<uint8_t, 40> bytes{};
    uint8_t* out = bytes.data();
    // Two axes of five 4-byte words fill the 40 bytes exactly, with y starting at byte 20. A
    // further axis field would need a larger array here and in ToString.
    for (const Axis* axis : {&x, &y}) {
        PutWord(out, std::bit_cast<uint32_t>(axis->relOffset0));
        PutWord(out, static_cast<uint32_t>(axis->absOffset0));
        PutWord(out, std::bit_cast<uint32_t>(axis->relOffset1));
        PutWord(out, static_cast<uint32_t>(axis->absOffset1));
        PutWord(out, std::bit_cast<uint32_t>(axis->alignment));
    }
    return bytes;
}

LLookTextDescriptor::LLookTextDescriptor(const Placement& placement,
                                         const ConstRCPtr<LVisualPartDescriptor>& foreground,
                                         const LFontDescriptor* font)
    : placement_(placement), foreground_(foreground)
{
    // The clone keeps later changes to the caller's font description from reaching this object,
    // whose values are read as constant.
    RCPtr<LFontDescriptor> own = font != nullptr ? font->Clone() : LFontDescriptor::Create();
    font_ = own;
}

LLookTextDescriptor* LLookTextDescriptor::GetNoText()
{
    // Created once, on first use. LLookDescriptor recognises it by address, so another object with
    // the same empty placement would not mean "no text".
    static LLookTextDescriptor* const noText = [] {
        auto* text = new LLookTextDescriptor(Placement(), nullptr, nullptr);
        text->AddRef(); // lives to process exit
        return text;
    }();
    return noText;
}

bool LLookTextDescriptor::HasSameValues(const LLookTextDescriptor* other) const
{
    if (other == nullptr || !placement_.IsEqual(other->placement_))
        return false;
    if (!IdenticalParts(foreground_.Get(), other->foreground_.Get()))
        return false;
    // Two missing fonts are equal; a missing one never equals a present one.
    if (!font_ || !other->font_)
        return !font_ && !other->font_;
    return font_->IsEqual(other->font_.Get());
}

bool LLookTextDescriptor::IsLess(const LLookTextDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (!placement_.IsEqual(other->placement_))
        return placement_.IsBefore(other->placement_);
    const LVisualPartDescriptor* mine = foreground_.Get();
    const LVisualPartDescriptor* theirs = other->foreground_.Get();
    // A text without a foreground part orders before one that has a part.
    if ((mine == nullptr) != (theirs == nullptr))
        return mine == nullptr;
    if (mine != nullptr) {
        if (mine->IsLess(theirs))
            return true;
        // Neither less nor identical means the other part comes first; only identical parts let
        // the fonts decide.
        if (!mine->IsIdentical(theirs))
            return false;
    }
    const LFontDescriptor* myFont = font_.Get();
    const LFontDescriptor* theirFont = other->font_.Get();
    if ((myFont == nullptr) != (theirFont == nullptr))
        return myFont == nullptr;
    // With both fonts missing neither text precedes the other, so the answer is false.
    return myFont != nullptr && myFont->IsLess(theirFont);
}

StringableText LLookTextDescriptor::ToString() const
{
    const std::array<uint8_t, 40> bytes = placement_.ToBytes();
    // The extra element leaves room for the terminator after the encoded text.
    char base64[Base64Length(40) + 1] = {};
    EncodeBase64(bytes, base64);
    // A placement without a foreground part (the no-text value, or a text that
    // draws nothing) has an empty part name rather than no text form at all.
    const WideString part = foreground_ ? foreground_->GetName() : WideString();
    WideString text = WideString(base64) + WideString(u":") + part;
    // With the default font and no foreground part the text ends in a single ":"; another font
    // then adds a second ":" and its own text, leaving the part's field empty between them.
    if (!font_->IsEqual(LFontDescriptor::GetDefault()))
        text.Append(WideString(u":") + WideString(font_->ToString()));
    return text;
}

} // namespace HY
