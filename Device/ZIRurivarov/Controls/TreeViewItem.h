// The item control of a tree view: a checked list box item whose check box is the row's
// expander, moved to the right by one check-box width per level of the row. It keeps that
// indentation, so that the list keeps it whenever it lays its rows out again.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/CheckedListBoxItem.h"

namespace HY {

class LTreeViewItem : public LCheckedListBoxItem {
public:
    explicit LTreeViewItem(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The horizontal position rule's absolute offset becomes level x the indent step; the
    // result of setting the placement.
    bool SetIndentLevel(uint32_t level);
    // One level's indentation: the current width of the "checkBox" child (none: 0).
    double GetIndentStep() const;
    // The offset the last SetIndentLevel gave (0 before any).
    double GetIndent() const { return indent_; }

private:
    double indent_ = 0.0;
};

} // namespace HY
