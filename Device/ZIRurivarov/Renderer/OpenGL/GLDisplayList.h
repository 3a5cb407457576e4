// A block of compiled GL display lists. A failed NewList leaves GL outside
// compile mode, so the caller's commands draw at once and the EndList and
// CallLists that follow fail without effect: caching degrades to immediate
// drawing.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

class LGLDisplayList : public virtual LRefCountedObject {
public:
    // Null for a count of 0.
    static RCPtr<LGLDisplayList> Create(int32_t count);
    ~LGLDisplayList() override;

    HRESULT NewList(int32_t index);
    HRESULT EndList();
    // E_INVALIDARG when the lists [start, start + n) are not all in the block.
    HRESULT CallLists(int32_t start, int32_t n);
    int32_t GetFirst() const { return first_; }

private:
    explicit LGLDisplayList(int32_t count) : count_(count) {}
    int32_t first_ = -1;
    int32_t count_;
};

} // namespace HY
