// LSkinDescriptor: one skin of one control class, the look list by visual
// state and the sub-controls a control of that class creates inside itself.
// Every skin descriptor sits in one process-wide registry in creation order
// from construction until its last outside reference goes. Copies made by
// Clone share the sub-control list object with their source, so a change to
// the list shows through every copy, and are stored as their source is. UI
// thread only.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/RegistryMembership.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LControlDescriptor;

using LLookDescriptorList = LRCPtrArray<LLookDescriptor, 1, 0>;
// The list type is complete wherever ControlDescriptor.h is included.
using LControlDescriptorList = LRCPtrArray<LControlDescriptor, 1, 0>;

class LSkinDescriptor : public LRegistryMember<LSkinDescriptor> {
public:
    // Registered; an empty look list and a new, empty sub-control list.
    static RCPtr<LSkinDescriptor> Create(const WideString& skinName, const WideString& className,
                                         const RCPtr<LControlIdentifier>& owner = nullptr);

    // A new registered skin under skinName (empty: this one's), the same class
    // and owner; its look list holds clones of this one's entries (overrides
    // kept unless dropOverrides), its sub-control list is this one's object.
    RCPtr<LSkinDescriptor> Clone(const WideString& skinName, bool dropOverrides) const;
    // The index of the last sub-control of that name, -1 when none.
    int32_t FindSubControl(const WideString& name) const;
    // The largest lOrder, tabStop and zOrder of the sub-controls' layouts:
    // orders 0 without sub-controls, tab stop 0 when negative.
    HRESULT GetMaxOrders(int32_t& layoutOrder, int32_t& tabStop, int32_t& zOrder) const;
    // Empties this list, then appends the same descriptor objects.
    HRESULT SetSubControls(const LControlDescriptorList& list);
    HRESULT SetControlIdentifier(const RCPtr<LControlIdentifier>& owner);
    // Every entry takes the other list's overrides at the same index (none past
    // its end); empty entries stay as they are.
    HRESULT CopyLookOverrides(const RCPtr<LLookDescriptorList>& other);
    // A clone of the registered skin descriptor of that class and skin; null when none is.
    static RCPtr<LSkinDescriptor> CloneForClassAndSkin(const WideString& className, const WideString& skinName);
    // The sub-control of that name (the last one) takes the three orders in a layout of its
    // own, and the list is sorted again in layout order. E_FAIL when none has the name.
    HRESULT SetSubControlOrders(const WideString& name, int32_t zOrder, int32_t layoutOrder, int32_t tabStop);
    // The distinct non-empty skin names registered for the class, ascending.
    static uint32_t GetSkinNamesForClass(const WideString& className, IArray<WideString>& names);

    const RCPtr<LSkinIdentifier>& GetSkinIdentifier() const { return skinIdentifier_; }
    void SetSkinIdentifier(const RCPtr<LSkinIdentifier>& identifier) { skinIdentifier_ = identifier; }
    // Empty without a skin identifier.
    const WideString& GetClassName() const;
    const WideString& GetSkinName() const;
    const RCPtr<LControlIdentifier>& GetOwnerIdentifier() const { return owner_; }
    const RCPtr<LLookDescriptorList>& GetLookList() const { return lookList_; }
    void SetLookList(const RCPtr<LLookDescriptorList>& list) { lookList_ = list; }
    const RCPtr<LControlDescriptorList>& GetSubControls() const { return subControls_; }
    // Gives this descriptor a list object of its own (or shares another's).
    void SetSubControlList(const RCPtr<LControlDescriptorList>& list) { subControls_ = list; }
    uint32_t GetSubControlCount() const;

    bool external = false;
    // Carried for the storage; nothing in the skin model reads it.
    StringArray texts;

    static LiveRegistry<LSkinDescriptor>& GetRegistry();

protected:
    ~LSkinDescriptor() override;

private:
    LSkinDescriptor(const WideString& skinName, const WideString& className, const RCPtr<LControlIdentifier>& owner);

    RCPtr<LSkinIdentifier> skinIdentifier_;
    RCPtr<LControlIdentifier> owner_;
    RCPtr<LLookDescriptorList> lookList_;
    RCPtr<LControlDescriptorList> subControls_;
};

} // namespace HY
