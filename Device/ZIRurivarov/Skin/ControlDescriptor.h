// LControlDescriptor: one control as a skin describes it, the class to create,
// the identity under which the skin defines it, the skin it wears, where it
// sits, its create parameters, texts and font. A skin is a tree of them. Every
// control descriptor sits in one process-wide registry in creation order from
// construction until its last outside reference goes; equal descriptors are
// distinct objects. Copies made by Clone share the layout, create parameters,
// string table and font with their source: a caller that changes one of these
// for the copy alone takes its own first (TakeOwnLayout). UI thread only.
#pragma once

#include <cstdint>
#include <map>

#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

class LControl;
class LRootWindow;
class LAppSkin;
class LLayoutDescriptor;

// The creator of one control class (LControl::Create<T>): builds the control
// as a child of parent (or top-level for root when parent is empty), stores it
// in result and returns result.
using ControlCreateFunction = RCPtr<LControl>& (*)(RCPtr<LControl>& result, const RCPtr<LControl>& parent,
                                                   const RCPtr<LControlDescriptor>& descriptor,
                                                   const RCPtr<LRootWindow>& root);

// Orders control identifiers by their text forms, in UTF-16 code units.
struct LControlIdentifierTextLess {
    bool operator()(const RCPtr<LControlIdentifier>& a, const RCPtr<LControlIdentifier>& b) const
    {
        return a->GetText() < b->GetText();
    }
};
// The string table met first for each control identity, filled by UnifyStringTables. Identifiers
// are interned, so one identity gives one key.
using LStringTableUnificationMap = std::map<RCPtr<LControlIdentifier>, RCPtr<LStringTable>, LControlIdentifierTextLess>;
// Descriptors that an editing operation leaves alone: the very objects listed (the designer
// passes those it has already updated itself).
using LControlDescriptorExclusions = IArray<RCPtr<LControlDescriptor>>;

class LControlDescriptor : public LRegistryMember<LControlDescriptor> {
public:
    // Identified by (definingClass, definingSkin, name) when definingSkin and
    // name are not empty (and definingClass and name hold no ":").
    static RCPtr<LControlDescriptor> Create(const WideString& className, const WideString& name,
                                            const WideString& definingClass, const WideString& definingSkin);
    // A top-level control of an application skin, identified under the skin's display text.
    static RCPtr<LControlDescriptor> Create(const WideString& className, const WideString& name,
                                            const RCPtr<LAppSkin>& appSkin);

    // A registered copy named newName (empty: this name) with the same
    // identity, a skin descriptor cloned from this one's (sharing its
    // sub-control list), and this one's layout, create parameters, string table
    // and font objects.
    RCPtr<LControlDescriptor> Clone(const WideString& newName) const;

    // The name of the identifier, empty without one.
    const WideString& GetName() const;
    const WideString& GetDefiningClassName() const;
    const WideString& GetDefiningSkinName() const;
    // The application skin of a top-level descriptor, from the running
    // application's descriptor; null otherwise.
    RCPtr<LAppSkin> GetAppSkin() const;
    RCPtr<LControlDescriptor> FindDefiningDescriptor() const;
    // The first descriptor of the tree of class className wearing skinName, depth first.
    static RCPtr<LControlDescriptor> FindByClassAndSkin(const RCPtr<LControlDescriptor>& root,
                                                        const WideString& className, const WideString& skinName);
    // The entry of the same name in the list that defines the descriptor (the last of that name).
    static RCPtr<LControlDescriptor> FindInParentSkin(const RCPtr<LControlDescriptor>& descriptor);
    RCPtr<LControlDescriptor> FindByIdentifier(const LControlIdentifier* identifier) const;
    bool IsEqual(const LControlDescriptor& other) const;

    HRESULT SetIdentifier(const RCPtr<LControlIdentifier>& identifier);
    void SetAppSkin(const RCPtr<LAppSkin>& appSkin);
    // E_INVALIDARG for none; 1 when equal to the current one (kept); else S_OK.
    HRESULT SetLayout(const RCPtr<LLayoutDescriptor>& layout);
    // Replaces a layout shared with other descriptors by a private copy and
    // returns it, so that a change to it reaches this descriptor only (a
    // tooltip that puts itself last, for example). Null without a layout.
    const RCPtr<LLayoutDescriptor>& TakeOwnLayout();
    HRESULT SetSkinDescriptor(const RCPtr<LSkinDescriptor>& skin);
    // Inserts a copy of sub, re-identified under this class and skin, at its
    // place in layout order; the sub-control list's InsertAt result.
    int32_t AddSubControl(const RCPtr<LControlDescriptor>& sub);
    int32_t InsertSubControlSorted(const RCPtr<LControlDescriptor>& descriptor);
    int32_t RemoveSubControl(uint32_t index, RCPtr<LControlDescriptor>& removed);
    static bool IsLessInLayoutOrder(const LControlDescriptor& a, const LControlDescriptor& b);
    // The distinct non-empty class names of the registry, ascending.
    static uint32_t GetAllClassNames(IArray<WideString>& names);
    // Sub-controls first, depth first, then this descriptor's own string table. 0.
    int32_t SetStringTableLanguages(int32_t current, int32_t fallback);

    // The designer's editing operations over every registered descriptor, in registry order.
    // Each covers the descriptors registered when it starts, skips the excluded ones and
    // changes the descriptors in place.
    //
    // Descriptors of class oldClass take newClass (and so do their skin descriptors' skin
    // identifiers); descriptors defined in a skin of oldClass are re-identified under newClass.
    // An empty newClass renames nothing and re-identifies those defined under oldClass as
    // application-level identities. The number of descriptors of oldClass found; 0 and nothing
    // changed when newClass cannot name an identifier.
    static int32_t RenameClassReferences(const WideString& oldClass, const WideString& newClass,
                                         const LControlDescriptorExclusions& exclusions);
    // Skin descriptors wearing oldSkin move to the skin newSkinName of the same class, and
    // descriptors defined in oldSkin are re-identified under it. The number of descriptors
    // whose worn skin moved (a skin descriptor worn by two counts twice, and moves once).
    static int32_t RenameSkinReferences(const RCPtr<LSkinIdentifier>& oldSkin, const WideString& newSkinName,
                                        const LControlDescriptorExclusions& exclusions);
    // Every descriptor identified by id takes source's definition: one shared copy of its
    // string table and of its create parameters, one shared clone of its layout (an equal
    // layout stays) and of its skin (overrides kept), and a font clone of its own. The
    // number of descriptors updated.
    static int32_t PropagateDefinition(const RCPtr<LControlIdentifier>& id, const RCPtr<LControlDescriptor>& source,
                                       const LControlDescriptorExclusions& exclusions);
    // Every skin descriptor worn under skinId takes source's looks (the entries keep the
    // overrides they had at the same index) and shares source's sub-control list. The number
    // of descriptors updated.
    static int32_t PropagateSkinDefinition(const RCPtr<LSkinIdentifier>& skinId, const RCPtr<LSkinDescriptor>& source,
                                           const LControlDescriptorExclusions& exclusions);
    // Every skin descriptor worn under skinId takes source's looks only (the entries keep the
    // overrides they had at the same index); its sub-controls stay its own. The number of
    // descriptors updated.
    static int32_t PropagateLookList(const RCPtr<LSkinIdentifier>& skinId, const RCPtr<LSkinDescriptor>& source,
                                     const LControlDescriptorExclusions& exclusions);
    // A skin stored in a file of its own is one definition, however many documents use it:
    // every other skin descriptor stored by itself under source's class, skin name and
    // suffixes takes source's looks, overrides included, and shares its sub-control list.
    // Nothing for a source not stored by itself. The number of descriptors updated.
    static int32_t PropagateStoredSkin(const RCPtr<LSkinDescriptor>& source,
                                       const LControlDescriptorExclusions& exclusions);
    // Follows a path of names (application skin display text, top-level control, then
    // sub-controls) through the running application's descriptor, appending each descriptor
    // found to out. E_INVALIDARG for fewer than two names, E_FAIL at the first name not found
    // (out keeps the chain found so far), else S_OK.
    static HRESULT ResolvePath(const IArray<WideString>& path, IArray<RCPtr<LControlDescriptor>>& out);
    // Records this descriptor's string table under its identity unless one is recorded, then
    // does the same for the sub-controls, depth first. Each table met under an identity that
    // already has another table object counts; with apply, a table equal in content to the
    // recorded one is replaced by it, so that one identity shares one table.
    void UnifyStringTables(LStringTableUnificationMap& map, int32_t& count, bool apply);

    const RCPtr<LControlIdentifier>& GetIdentifier() const { return identifier_; }
    const WideString& GetClassName() const { return className_; }
    // E_INVALIDARG for an empty name, 1 when it is the class already. Otherwise the class, and
    // the skin descriptor's identifier moves to the new class under its skin name. 0.
    HRESULT SetClassName(const WideString& className);
    // E_INVALIDARG for an empty name, 1 when it is the name already, E_FAIL without an identity
    // or for a name no identifier can hold. Otherwise the descriptor and its skin descriptor
    // take the identifier of that name in the same defining skin. 0.
    HRESULT SetName(const WideString& name);
    // The sub-control of that name (the last one) takes the three orders in a layout of its
    // own, and the sub-controls are sorted again. E_FAIL when none has the name.
    HRESULT SetSubControlOrders(const WideString& name, int32_t zOrder, int32_t layoutOrder, int32_t tabStop);
    const RCPtr<LSkinDescriptor>& GetSkinDescriptor() const { return skin_; }
    // The skin descriptor's sub-controls, empty without one.
    uint32_t GetSubControlCount() const { return skin_ ? skin_->GetSubControlCount() : 0; }
    const RCPtr<LControlDescriptor>& GetSubControl(uint32_t index) const { return skin_->GetSubControls()->GetAt(index); }
    const RCPtr<LLayoutDescriptor>& GetLayout() const { return layout_; }
    const RCPtr<LCreateParamTable>& GetCreateParams() const { return createParams_; }
    void SetCreateParams(const RCPtr<LCreateParamTable>& params) { createParams_ = params; }
    const RCPtr<LStringTable>& GetStringTable() const { return stringTable_; }
    void SetStringTable(const RCPtr<LStringTable>& table) { stringTable_ = table; }
    const RCPtr<LFontDescriptor>& GetFont() const { return font_; }
    void SetFont(const RCPtr<LFontDescriptor>& font) { font_ = font; }
    bool GetFontInheritsFromParent() const { return fontInheritsFromParent_; }
    void SetFontInheritsFromParent(bool inherits) { fontInheritsFromParent_ = inherits; }
    // The creator the control factory found for the class, cached at first use.
    ControlCreateFunction GetCreateFunction() const { return createFunction_; }
    void SetCreateFunction(ControlCreateFunction function) { createFunction_ = function; }

    static LiveRegistry<LControlDescriptor>& GetRegistry();

protected:
    ~LControlDescriptor() override;

private:
    LControlDescriptor(const WideString& className, const RCPtr<LControlIdentifier>& identifier);
    static RCPtr<LControlDescriptor> Register(LControlDescriptor* descriptor);
    uint32_t LayoutInsertPosition(const LControlDescriptor& descriptor) const;

    RCPtr<LControlIdentifier> identifier_;
    WideString className_;
    RCPtr<LSkinDescriptor> skin_;
    RCPtr<LLayoutDescriptor> layout_;
    RCPtr<LCreateParamTable> createParams_;
    RCPtr<LStringTable> stringTable_;
    ControlCreateFunction createFunction_ = nullptr;
    RCPtr<LFontDescriptor> font_;
    bool fontInheritsFromParent_ = false;
};

} // namespace HY
