/*
 * Settles what one look-list entry draws: each getter prefers the entry's own override and
 * otherwise falls back to the look it shares with other holders.
 */
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"

namespace HY {

RCPtr<LLookDescriptor> LLookDescriptor::Create(const RCPtr<LLookDescriptorBase>& look)
{
    return look ? RCPtr<LLookDescriptor>(new LLookDescriptor(look)) : nullptr;
}

RCPtr<LLookDescriptor> LLookDescriptor::Clone(bool dropOverrides) const
{
    // The copy points at the same look and the same override objects; nothing beneath the entry is
    // duplicated.
    RCPtr<LLookDescriptor> copy = Create(look_);
    if (copy && !dropOverrides)
        copy->SetOverrides(clientPart_, nonClientList_, text_);
    return copy;
}

// Replaces all three together, so a null argument clears that override and the look's own value
// shows again.
HRESULT LLookDescriptor::SetOverrides(const ConstRCPtr<LDockedPart>& clientPart,
                                      const ConstRCPtr<LNonClientList>& nonClientList,
                                      const ConstRCPtr<LLookTextDescriptor>& text)
{
    clientPart_ = clientPart;
    nonClientList_ = nonClientList;
    text_ = text;
    return S_OK;
}

const LDockedPart* LLookDescriptor::GetEffectiveClientPart() const
{
    return clientPart_ ? clientPart_.Get() : look_->GetClientPart().Get();
}

const LNonClientList* LLookDescriptor::GetEffectiveNonClientList() const
{
    // Null here means "inherit", so removal needs its own marker, recognised by address and turned
    // into null for the caller.
    if (nonClientList_)
        return nonClientList_.Get() == LNonClientList::GetNoList() ? nullptr : nonClientList_.Get();
    return look_->GetNonClientList().Get();
}

const LLookTextDescriptor* LLookDescriptor::GetEffectiveText() const
{
    if (text_)
        return text_.Get() == LLookTextDescriptor::GetNoText() ? nullptr : text_.Get();
    return look_->GetText().Get();
}

StringableText LLookDescriptor::ToString() const { return look_->ToString(); }

} // namespace HY
