// LNonClientList: a named set of docked parts drawn around a control's client
// area (borders, corners, title pieces), kept in docked-part order, which is
// also the order of layout, drawing and hit-testing. Pooled by name.
#pragma once

#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConstRCPtrArray.h"

namespace HY {

class LNonClientList : public virtual LRefCountedObject {
public:
    using DockedParts = ConstRCPtrArray<LDockedPart>;

    // Null entries are dropped; the rest are stored in docked-part order,
    // whatever order they come in.
    LNonClientList(const WideString& name, const DockedParts& parts);

    // Null for a name beginning with "*", a name pooled with other parts
    // (unless inUse keeps the new one beside it), or an empty name with parts;
    // the no-list value for an empty name without.
    static RCPtr<LNonClientList> CreateNamed(const WideString& name, const DockedParts& parts,
                                             NameInUse inUse = NameInUse::Refuse);
    static RCPtr<LNonClientList> CreateUnnamed(const DockedParts& parts);
    static RCPtr<LNonClientList> Find(const WideString& name, bool askApplication);
    static uint32_t GetNames(IArray<WideString>& names, bool includeAnonymous);
    static HRESULT Rename(const WideString& oldName, const WideString& newName);

    // The list that stands for "no list" in a look-list entry (compared by
    // identity); never pooled.
    static LNonClientList* GetNoList();

    bool HasSameValues(const LNonClientList* other) const;
    bool IsIdentical(const LNonClientList* other) const;
    bool IsLess(const LNonClientList* other) const;
    // The docked parts' texts sorted by code units and joined; no name.
    StringableText ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return name_; }
    void SetPoolName(const WideString& name) { name_ = name; }
    const DockedParts& GetDockedParts() const { return parts_; }

    static DescriptorPool<LNonClientList>& GetPool();

private:
    WideString name_;
    DockedParts parts_;
};

} // namespace HY
