// LLookDescriptor: one entry of a skin's look list, a pooled look with
// optional overrides of its client part, non-client list and text placement.
// The no-list and no-text values, held as overrides, take the look's list or
// text away. Not pooled; its text form is its look's.
#pragma once

#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

namespace HY {

class LLookDescriptor : public LTaggableObject {
public:
    // Null without a look.
    static RCPtr<LLookDescriptor> Create(const RCPtr<LLookDescriptorBase>& look);
    RCPtr<LLookDescriptor> Clone(bool dropOverrides) const;
    HRESULT SetOverrides(const ConstRCPtr<LDockedPart>& clientPart, const ConstRCPtr<LNonClientList>& nonClientList,
                         const ConstRCPtr<LLookTextDescriptor>& text);

    const RCPtr<LLookDescriptorBase>& GetLook() const { return look_; }
    const ConstRCPtr<LDockedPart>& GetClientPartOverride() const { return clientPart_; }
    const ConstRCPtr<LNonClientList>& GetNonClientListOverride() const { return nonClientList_; }
    const ConstRCPtr<LLookTextDescriptor>& GetTextOverride() const { return text_; }

    // What a look draws: the override when there is one, else the look's;
    // null for no list and no text.
    const LDockedPart* GetEffectiveClientPart() const;
    const LNonClientList* GetEffectiveNonClientList() const;
    const LLookTextDescriptor* GetEffectiveText() const;

    StringableText ToString() const override;

private:
    explicit LLookDescriptor(const RCPtr<LLookDescriptorBase>& look) : look_(look) {}

    RCPtr<LLookDescriptorBase> look_;
    ConstRCPtr<LDockedPart> clientPart_;
    ConstRCPtr<LNonClientList> nonClientList_;
    ConstRCPtr<LLookTextDescriptor> text_;
};

} // namespace HY
