// The splitter that moves along the x axis (a vertical bar, sizing cursor west-east).
#pragma once

#include "Device/ZIRurivarov/Controls/SplitterBase.h"

namespace HY {

class LSplitterV : public LSplitterBase {
public:
    explicit LSplitterV(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});
};

} // namespace HY
