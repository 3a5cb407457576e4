// The framework's static text: shows the control text through its looks and never takes the
// keyboard focus. Its text can follow its look: selecting look n shows the text of the string
// table's "LABEL.LOOK.n" entry. A label whose text is cut off offers the whole text as tooltip.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LLabel : public LControl {
public:
    explicit LLabel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The base's look change; when it succeeds, the text of the "LABEL.LOOK." entry that names
    // the look (the last in key order when several do) becomes the label's text. The base's result.
    HRESULT SetLookByIndex(uint32_t index) override;
    // Marks the label not focusable, whatever its create parameters say. 0.
    HRESULT UpdateLayout() override;
    // The whole text while it is cut off, else the tooltip text.
    WideString GetToolTipText() const override;
};

} // namespace HY
