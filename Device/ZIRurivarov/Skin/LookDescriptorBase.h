// LLookDescriptorBase: how one visual state of a control is drawn, the docked
// part that fills the client area, the non-client list around it and the
// label text placement. Pooled by name; anonymous looks are keyed by their
// text form.
#pragma once

#include "Device/ZIRurivarov/Skin/LookTextDescriptor.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"

namespace HY {

class LLookDescriptorBase : public virtual LRefCountedObject {
public:
    LLookDescriptorBase(const WideString& name, const ConstRCPtr<LDockedPart>& clientPart,
                        const ConstRCPtr<LNonClientList>& nonClientList, const ConstRCPtr<LLookTextDescriptor>& text);

    // Null for an empty name, a name beginning with "*", no client part, or a
    // name pooled with other values (unless inUse keeps the new one beside it).
    static RCPtr<LLookDescriptorBase> CreateNamed(const WideString& name, const ConstRCPtr<LDockedPart>& clientPart,
                                                  const ConstRCPtr<LNonClientList>& nonClientList,
                                                  const ConstRCPtr<LLookTextDescriptor>& text,
                                                  NameInUse inUse = NameInUse::Refuse);
    // Null without a client part.
    static RCPtr<LLookDescriptorBase> CreateUnnamed(const ConstRCPtr<LDockedPart>& clientPart,
                                                    const ConstRCPtr<LNonClientList>& nonClientList,
                                                    const ConstRCPtr<LLookTextDescriptor>& text);
    static RCPtr<LLookDescriptorBase> Find(const WideString& name, bool askApplication);
    static uint32_t GetNames(IArray<WideString>& names, bool includeAnonymous);
    static HRESULT Rename(const WideString& oldName, const WideString& newName);

    // The name does not count; lists compare ignoring the case of their names.
    bool HasSameValues(const LLookDescriptorBase* other) const;
    bool IsIdentical(const LLookDescriptorBase* other) const;
    bool IsLess(const LLookDescriptorBase* other) const;
    // The client part's text, then ":" and the list's name, then ":" and the
    // text placement's text, each when present.
    StringableText ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return name_; }
    void SetPoolName(const WideString& name) { name_ = name; }
    const ConstRCPtr<LDockedPart>& GetClientPart() const { return clientPart_; }
    const ConstRCPtr<LNonClientList>& GetNonClientList() const { return nonClientList_; }
    const ConstRCPtr<LLookTextDescriptor>& GetText() const { return text_; }

    static DescriptorPool<LLookDescriptorBase>& GetPool();

private:
    WideString name_;
    ConstRCPtr<LDockedPart> clientPart_;
    ConstRCPtr<LNonClientList> nonClientList_;
    ConstRCPtr<LLookTextDescriptor> text_;
};

} // namespace HY
