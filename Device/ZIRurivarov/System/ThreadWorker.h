// One unit of work that a worker thread runs each time it is woken.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

class LThreadWorker : public virtual LRefCountedObject {
public:
    // One pass of work; the parameter is the threader's, cast by the worker to what it expects.
    virtual HRESULT DoWork(RCPtr<LRefCountedObject>& parameter) = 0;
    // Once on the worker thread before the first pass, and once after the last.
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
};

} // namespace HY
