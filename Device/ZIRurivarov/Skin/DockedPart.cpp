/*
 * Holds the value logic of a docked part: equality, order and text for its placement record, then
 * for the record together with its part. Create passes a fresh object to one process-wide pool,
 * which bisects with IsLess and IsIdentical and hands back an equal pooled object if it finds one.
 * Equality and order therefore have to agree on which fields count, or the pool looks in the wrong
 * place.
 */
#include "Device/ZIRurivarov/Skin/DockedPart.h"

namespace HY {

bool LDockedPart::DockingRecord::IsEqual(const DockingRecord& o) const
{
    // The two flags are compared first, so testing this side's flag is enough to decide whether
    // the width or height counts for both.
    return flags == o.flags && offsetLeft == o.offsetLeft && offsetTop == o.offsetTop &&
           offsetRight == o.offsetRight && offsetBottom == o.offsetBottom && widthSet == o.widthSet &&
           heightSet == o.heightSet && (!widthSet || width == o.width) && (!heightSet || height == o.height);
}

bool LDockedPart::DockingRecord::IsBefore(const DockingRecord& o) const
{
    // Fields are compared in a fixed order and the first difference decides: flags 1 with
    // offsetLeft 9 comes before flags 2 with offsetLeft 0.
    for (const auto& [mine, theirs] : {std::pair{flags, o.flags}, std::pair{offsetLeft, o.offsetLeft},
                                       std::pair{offsetTop, o.offsetTop}, std::pair{offsetRight, o.offsetRight},
                                       std::pair{offsetBottom, o.offsetBottom}}) {
        if (mine != theirs)
            return mine < theirs;
    }
    // A record without a width comes before one with it; the widths themselves matter only when
    // both are set, which matches IsEqual.
    if (widthSet != o.widthSet)
        return !widthSet;
    if (widthSet && width != o.width)
        return width < o.width;
    if (heightSet != o.heightSet)
        return !heightSet;
    if (heightSet && height != o.height)
        return height < o.height;
    return false;
}

WideString LDockedPart::DockingRecord::ToText() const
{
    WideString text = WideString::Format(u"%d:%d:%d:%d:%d", flags, offsetLeft, offsetTop, offsetRight, offsetBottom);
    if (widthSet)
        text.Append(WideString::Format(u":W%d", width));
    if (heightSet)
        text.Append(WideString::Format(u":H%d", height));
    return text;
}

LDockedPart::LDockedPart(const ConstRCPtr<LVisualPartDescriptor>& part, const DockingRecord& record)
    : part_(part), record_(record)
{
}

DescriptorPool<LDockedPart>& LDockedPart::GetPool()
{
    // Never destroyed: pooled objects may be released by other statics' teardown.
    static DescriptorPool<LDockedPart>& pool = *new DescriptorPool<LDockedPart>();
    return pool;
}

RCPtr<LDockedPart> LDockedPart::Create(const ConstRCPtr<LVisualPartDescriptor>& part, const DockingRecord& record)
{
    // The candidate is built before the lookup because the pool compares whole objects; callers
    // must use the returned reference, which may be an older equal object.
    return GetPool().AddByValue(RCPtr<LDockedPart>(new LDockedPart(part, record)));
}

bool LDockedPart::HasSameValues(const LDockedPart* other) const
{
    // Parts are compared by address, records by value.
    return other != nullptr && part_.Get() == other->part_.Get() && record_.IsEqual(other->record_);
}

bool LDockedPart::IsLess(const LDockedPart* other) const
{
    if (other == nullptr)
        return false;
    const LVisualPartDescriptor* mine = part_.Get();
    const LVisualPartDescriptor* theirs = other->part_.Get();
    // A missing part orders before a present one. When both are missing, the records below decide.
    if (mine == nullptr || theirs == nullptr) {
        if (mine != theirs)
            return mine == nullptr;
    } else {
        if (mine->IsLess(theirs))
            return true;
        // Neither less nor identical means this part orders after the other, so the record must
        // not be consulted.
        if (!mine->IsIdentical(theirs))
            return false;
    }
    return record_.IsBefore(other->record_);
}

StringableText LDockedPart::ToString() const
{
    const WideString name = part_ ? part_->GetName() : WideString();
    return WideString::Format(u"%s:%s", record_.ToText().GetBuffer(), name.GetBuffer());
}

HRESULT LDockedPart::ReleaseInternalReferences() { return GetPool().Leave(this); }

} // namespace HY
