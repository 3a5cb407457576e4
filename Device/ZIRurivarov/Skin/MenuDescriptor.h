// Menus as data: LMenuDescriptor is a node with an ordered list of items, and
// LMenuItemDescriptor is an item that is itself a node, its own items forming
// its sub-menu. Menu controls take a copy of such a tree and show it; choosing
// a leaf item sends its notification id.
//
// A parent holds its items by counted references and every item refers back
// to its parent, so each parent-item pair is a cycle. The item's link is
// counted on the parent both as an ordinary reference and as an internal one;
// when only internal references remain besides the last outside holder, the
// node detaches its items (ReleaseInternalReferences), which breaks the cycles
// and lets the tree go.
#pragma once

#include <cstdint>
#include <map>

#include "Device/ZIRurivarov/ControlBase/ControlMenuServices.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LMenuItemDescriptor;

// The state a menu control reads of one item, and that the control owning the menu may change
// before it shows (LControl::UpdateMenuItem).
struct LMenuItemInfo {
    uint8_t enabled = 0;
    uint8_t checked = 0;
    WideString text;
};

// A menu is what a control hands the control base as its context menu: the base sees its leaf
// commands.
class LMenuDescriptor : public virtual LTaggableObject, public IContextMenuDescriptor {
public:
    using ItemList = RCPtrArray<LMenuItemDescriptor, 1, 0>;
    // (path or name, value): the value is the label, optionally followed by
    // "|" and a further text.
    using Entry = Pair<WideString, WideString>;
    using EntryList = Array<Entry>;
    // The entries of each sub-menu by its name, names compared by code unit
    // (case-sensitive).
    using MenusByName = std::map<WideString, EntryList>;

    // Bounds of a tree built from paths (BuildTree): items in all, and
    // levels of sub-menus below the node being built.
    static constexpr uint32_t kMaxMenuItems = 65536;
    static constexpr size_t kMaxMenuDepth = 32;

    using ItemInfo = LMenuItemInfo;

    LMenuDescriptor() = default;
    LMenuDescriptor(const LMenuDescriptor&) = delete;
    LMenuDescriptor& operator=(const LMenuDescriptor&) = delete;

    static RCPtr<LMenuDescriptor> Create() { return RCPtr<LMenuDescriptor>(new LMenuDescriptor()); }

    const ItemList& GetItems() const noexcept { return items_; }
    uint32_t GetItemCount() const noexcept { return items_.GetCount(); }
    // Unchecked: the caller keeps the index below the count.
    const RCPtr<LMenuItemDescriptor>& GetItem(uint32_t index) const { return items_[index]; }
    const RCPtr<LMenuDescriptor>& GetParent() const noexcept { return parent_; }

    // Inserts the item at index and makes this node its parent. Answers the
    // array's result (the index, or a negative code, and then the item is
    // not inserted and gets no parent). An empty item, or one that is this
    // node or one of its ancestors (the tree would own itself), is refused
    // with E_INVALIDARG.
    int32_t InsertItem(uint32_t index, const RCPtr<LMenuItemDescriptor>& item);
    // A new item (text, notification id, enabled, checked, no separator)
    // inserted as InsertItem does.
    int32_t InsertNewItem(uint32_t index, const WideString& text, const WideString& notificationId, bool enabled,
                          bool checked);
    // A separator: empty text and id, enabled, not checked.
    int32_t InsertSeparator(uint32_t index);

    // info is reset to {0, 0, empty} first; E_INVALIDARG for an index not
    // below the count, else the item's enabled, checked and text, and 0.
    HRESULT GetItemInfo(uint32_t index, ItemInfo& info) const;

    // Every item, last first, loses its parent and leaves the list; then this
    // node's own parent link is cut. Answers 0.
    HRESULT DetachAllItems();
    // Replaces the parent link, keeping the parent's internal count in step.
    void SetParent(const RCPtr<LMenuDescriptor>& parent);

    // A deep copy of this node as a new root (no parent, the same tag object)
    // whose items share nothing with this tree. Stored in out; answers out.
    RCPtr<LMenuDescriptor>& Clone(RCPtr<LMenuDescriptor>& out) const;

    // Builds a tree from (dotted path, value) entries, the form in which
    // menus are written in string tables:
    //   order "." name              a top-level entry
    //   menu "." order "." name     an entry of the sub-menu called menu
    // order counts from 0 and must be the next number of its list, otherwise
    // the entry is dropped; a name ending in "." makes a sub-menu item filled
    // from the menu of that name, "-" makes a separator, any other name is the
    // notification id of a leaf. Malformed entries are dropped silently.
    static RCPtr<LMenuDescriptor> CreateFromItemPaths(const EntryList& entries);
    // The recursive step: fills node (created when empty, else emptied first,
    // keeping its own parent) with the items of list, filling each sub-menu
    // item from menus. A sub-menu whose name is already being built further
    // up the same branch yields no item, so data that names a menu inside
    // itself ("Loop.0.Loop.") cannot recurse without end; nor does a sub-menu
    // below kMaxMenuDepth levels, nor any item past kMaxMenuItems. Answers 0.
    static HRESULT BuildTree(const EntryList& list, const MenusByName& menus, RCPtr<LMenuDescriptor>& node);

    HRESULT ReleaseInternalReferences() override;
    // The notification ids of the leaf items, depth first in item order (empty ids left out).
    void GetLeafCommands(std::vector<WideString>& out) const override;

protected:
    ~LMenuDescriptor() override;

    // Every item, last first, loses its parent and leaves the list.
    void RemoveAllItems();
    // Appends deep copies of this node's items to target.
    void CloneItemsInto(LMenuDescriptor& target) const;

private:
    struct BuildChain;
    static void BuildInto(const EntryList& list, const MenusByName& menus, LMenuDescriptor& node, BuildChain& chain);
    bool IsSelfOrAncestor(const LMenuDescriptor* node) const noexcept;

    ItemList items_;
    RCPtr<LMenuDescriptor> parent_;
};

class LMenuItemDescriptor : public LMenuDescriptor {
public:
    LMenuItemDescriptor(const WideString& text, const WideString& notificationId, bool enabled, bool checked,
                        bool separator);

    static RCPtr<LMenuItemDescriptor> Create(const WideString& text, const WideString& notificationId, bool enabled,
                                             bool checked, bool separator)
    {
        return RCPtr<LMenuItemDescriptor>(new LMenuItemDescriptor(text, notificationId, enabled, checked, separator));
    }

    // The item's text is its label.
    StringableText ToString() const override { return text; }
    HRESULT ReleaseInternalReferences() override;

    // A deep copy with its own sub-items and no parent; the tag object is shared.
    RCPtr<LMenuItemDescriptor> CloneItem() const;

    // The label shown in the menu.
    WideString text;
    // The key combination a menu control shows beside the label; set by the
    // control, copied by Clone.
    WideString auxText;
    // The text after the first "|" of the entry's value when built from paths.
    WideString extraText;
    // What choosing the item sends; empty for sub-menu items and separators.
    WideString notificationId;
    bool enabled = false;
    bool checked = false;
    bool separator = false;

protected:
    ~LMenuItemDescriptor() override = default;
};

} // namespace HY
