// The item control of a popup menu: a checked list item whose check box shows the entry's check
// mark and whose child label "hotKeyLabel" shows the entry's shortcut text.
#pragma once

#include "Device/ZIRurivarov/Controls/CheckedListBoxItem.h"

namespace HY {

class LMenuListBoxItem : public LCheckedListBoxItem {
public:
    explicit LMenuListBoxItem(const RCPtr<LControl>& parent = nullptr, const WideString& name = {})
        : LCheckedListBoxItem(parent, name)
    {
    }

    // The "hotKeyLabel" child; empty when there is none.
    RCPtr<LControl> GetHotKeyLabel() const { return GetChild(WideString(u"hotKeyLabel")); }
    // A disabled entry disables its row as a separator does.
    void SetEntryEnabled(bool enabled)
    {
        if (entryEnabled_ == enabled)
            return;
        entryEnabled_ = enabled;
        UpdateItemState();
    }
    bool IsRecordEnabled() const override { return entryEnabled_ && LCheckedListBoxItem::IsRecordEnabled(); }

private:
    bool entryEnabled_ = true;
};

} // namespace HY
