// The splitter that moves along the y axis (a horizontal bar, sizing cursor north-south).
#pragma once

#include "Device/ZIRurivarov/Controls/SplitterBase.h"

namespace HY {

class LSplitterH : public LSplitterBase {
public:
    explicit LSplitterH(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});
};

} // namespace HY
