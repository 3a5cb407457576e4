// The items of the list controls. List boxes, combo boxes and their relatives
// hold their entries as counted, taggable item objects and show, compare and
// search each entry by the item's text (ToString). Shared here: the record in
// which a list box keeps one entry, the text item made of a string, the list
// of text items made of a collection of strings, the string form of the
// controls' items setter, and the item that wraps another object and reads as
// that object's text.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

// The list of items the controls are filled from.
using LItemList = LRCPtrArray<LTaggableObject, 1, 0>;

// One entry of a list box, stored by value, one per entry in entry order (the
// list box's ItemRecord). A copy takes its own reference to the item; an
// assignment changes no count when both records hold the same item.
struct LListItemRecord {
    // The entry's item; its text is the entry's text. May be empty.
    RCPtr<LTaggableObject> item;
    // The selection value: the entry counts as selected from 0.5 up.
    double value = 0.0;
    bool alternateLook = false;
    bool disabledLook = false;
    bool hidden = false;

    bool IsSelected() const noexcept { return value >= 0.5; }
};

// out = a new text item (LStringItem) holding a copy of text, with no tag.
RCPtr<LTaggableObject>& CreateStringItem(RCPtr<LTaggableObject>& out, const WideString& text);

// out = a new list with one new text item per string, in the order of the
// strings; the list holds the only reference to each item. Equal strings give
// distinct items. Only running out of memory fails (the exception passes on,
// and what was built is released).
RCPtr<LItemList>& CreateTaggableStringList(RCPtr<LItemList>& out, const IConstIterable<WideString>& strings);

// The items setters of the list controls (list box, checked list box, popup
// menu, tree view, combo box, checked combo box), which derive from it. The
// string form is the same for all of them; a control that overrides the
// item-list form brings it back into view with `using IItemListSetter::SetItems;`.
class IItemListSetter {
public:
    // Fills the control with one text item per string through the item-list
    // form and answers its result; the temporary list is released on return,
    // so the control's entries are the items' only holders.
    virtual HRESULT SetItems(const IConstIterable<WideString>& strings);
    // E_INVALIDARG for an empty reference; otherwise the control takes the
    // list's items as its entries and answers 0.
    virtual HRESULT SetItems(const RCPtr<LItemList>& items) = 0;

protected:
    ~IItemListSetter() = default;
};

// A list item that holds another counted object (or none) and reads as that
// object's text; the designer's pages list colours and looks through it.
class LTaggableConstWrapper : public LTaggableObject {
public:
    explicit LTaggableConstWrapper(const ConstRCPtr<LRefCountedObject>& wrapped = {}) : wrapped_(wrapped) {}

    static RCPtr<LTaggableConstWrapper> Create(const ConstRCPtr<LRefCountedObject>& wrapped)
    {
        return RCPtr<LTaggableConstWrapper>(new LTaggableConstWrapper(wrapped));
    }

    const ConstRCPtr<LRefCountedObject>& GetWrapped() const noexcept { return wrapped_; }

    // A copy of the wrapped object's text; empty when there is none.
    StringableText ToString() const override;

private:
    ConstRCPtr<LRefCountedObject> wrapped_;
};

} // namespace HY
