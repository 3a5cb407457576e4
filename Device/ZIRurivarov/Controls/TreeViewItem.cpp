/*
 * Turns a row's level into its control's horizontal offset, using the check box's width at the
 * moment of the call.
 */
#include "Device/ZIRurivarov/Controls/TreeViewItem.h"

namespace HY {

LTreeViewItem::LTreeViewItem(const RCPtr<LControl>& parent, const WideString& name) : LCheckedListBoxItem(parent, name) {}

bool LTreeViewItem::SetIndentLevel(uint32_t level)
{
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(0, position, size);
    const double offset = static_cast<double>(level) * GetIndentStep();
    // Stored before the early return, so GetIndent agrees even when the placement already has this
    // offset; level 3 with a box 16 wide gives 48.
    indent_ = offset;
    if (position.absOffset == offset)
        return true;
    position.absOffset = static_cast<decltype(position.absOffset)>(offset);
    return SetPlacement(0, position, size);
}

double LTreeViewItem::GetIndentStep() const
{
    const RCPtr<LButton> box = GetCheckBox();
    return box ? box->GetWidth() : 0.0;
}

} // namespace HY
