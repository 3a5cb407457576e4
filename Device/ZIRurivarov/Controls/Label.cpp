/*
 * Keeps a label's text in step with its selected look by searching the string table on each look
 * change, and keeps the label out of keyboard focus. The text is left as it is when the base
 * refuses the look, there is no table or no entry matches.
 */
#include "Device/ZIRurivarov/Controls/Label.h"

#include <string_view>

#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

namespace HY {

namespace {

constexpr std::u16string_view kLookTextPrefix = u"LABEL.LOOK.";

} // namespace

LLabel::LLabel(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

HRESULT LLabel::SetLookByIndex(uint32_t index)
{
    const HRESULT result = LControl::SetLookByIndex(index);
    if (result < 0)
        return result;
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return result;
    LStringTable::StringPairs texts;
    table->GetStringsWithPrefix(WideString(kLookTextPrefix.data()), texts);
    for (uint32_t i = 0; i < texts.GetCount(); ++i) {
        const std::u16string_view key(texts[i].first.GetBuffer());
        // The keys carry the prefix, so cutting it off stays in range: "LABEL.LOOK.3" leaves "3",
        // compared as a number with the index.
        if (ReadDecimalText(key.substr(kLookTextPrefix.size())) == static_cast<int64_t>(index))
            SetText(texts[i].second);
    }
    return result;
}

HRESULT LLabel::UpdateLayout()
{
    SetNotFocusable(true);
    return 0;
}

WideString LLabel::GetToolTipText() const
{
    return IsLabelTextCut() ? GetText() : LControl::GetToolTipText();
}

} // namespace HY
