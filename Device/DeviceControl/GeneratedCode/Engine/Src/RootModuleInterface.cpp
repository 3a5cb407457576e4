/*
 * Links parameter modules into a tree and passes reads and writes of values up it by parent
 * pointer, from module to module, until an override answers or a module without a parent ends the
 * climb. SetFirstParamID has to run first, since it sets the parent that the other calls follow. A
 * leaf checks that an ID is its own or reserved before the request climbs, and sends a non-local
 * write of a reserved ID straight to the topmost module.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

void LParameterizedModule::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    parent_ = parent;
    firstParamID_ = first;
    idFlags_ = flags;
}

RCPtr<LParameterizedModule> LParameterizedModule::FindParamModule(int32_t) { return RCPtr<LParameterizedModule>(this); }

LParameterizedModule* LParameterizedModule::GetTop() noexcept
{
    LParameterizedModule* top = this;
    while (top->parent_ != nullptr)
        top = top->parent_;
    return top;
}

int32_t LParameterizedModule::SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool local)
{
    // A module without parameters of its own accepts reserved IDs only; the check comes before the
    // parent is looked at, so it throws even in an unlinked module.
    if (ownParamCount_ == 0 && !IsReservedParamID(descriptor.id))
        ThrowError<std::logic_error>();
    return parent_ != nullptr ? parent_->SetParamValue(descriptor, value, local) : -1;
}

int32_t LParameterizedModule::GetParamValueLocal(VariantFast& out, const ParamDescriptor& descriptor)
{
    if (ownParamCount_ == 0 && !IsReservedParamID(descriptor.id))
        ThrowError<std::logic_error>();
    if (parent_ == nullptr) {
        out.Clear();
        return 0;
    }
    return parent_->GetParamValue(out, descriptor);
}

int32_t LParameterizedModule::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local)
{
    return parent_ != nullptr ? parent_->SetParamValue(descriptor, value, local) : -1;
}

int32_t LParameterizedModule::GetParamValue(VariantFast& out, const ParamDescriptor& descriptor)
{
    // Without a parent a read succeeds with an empty value, whereas a write returns -1; the status
    // alone doesn't tell a caller that nobody answered.
    if (parent_ == nullptr) {
        out.Clear();
        return 0;
    }
    return parent_->GetParamValue(out, descriptor);
}

void LParameterizedModule::GetParamValueDefault(VariantFast& out, int32_t) { out.Clear(); }

void LParameterizedModule::RelayToParentA(void* a, void* b, void* c, void* d)
{
    // Only the first hop differs: from the parent on, the call climbs as RelayToParentB.
    if (parent_ != nullptr)
        parent_->RelayToParentB(a, b, c, d);
}

void LParameterizedModule::RelayToParentB(void* a, void* b, void* c, void* d)
{
    if (parent_ != nullptr)
        parent_->RelayToParentB(a, b, c, d);
}

int32_t LParameterizedModule::UpdateCachedValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    return parent_ != nullptr ? parent_->UpdateCachedValue(descriptor, value) : E_FAIL;
}

int32_t LParameterizedModule::GetCachedValue(VariantFast& out, const ParamDescriptor& descriptor)
{
    if (parent_ == nullptr) {
        out.Clear();
        return 0;
    }
    return parent_->GetCachedValue(out, descriptor);
}

void LParameterLeafModule::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    // The base call must come first, because GetTop follows the parent it stores. With the top
    // module at 1000 and an offset of 40, only 1040 passes as first ID. The ancestors must be
    // linked by then, or the offset is measured from the wrong module.
    LParameterizedModule::SetFirstParamID(parent, first, flags);
    if (GetFirstParamID() - GetTop()->GetFirstParamID() != traits_.offset)
        ThrowError<std::logic_error>({"Invalid FirstParamID", traits_.className});
}

int32_t LParameterLeafModule::SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool local)
{
    const int32_t id = descriptor.id;
    if (id >= 0) {
        if (!OwnsParamID(id))
            return -1;
        return SetParamValue(descriptor, value, local);
    }
    if (!IsReservedParamID(id))
        return -1;
    // A local write of a reserved ID counts as handled, but nothing is sent.
    if (local)
        return 1;
    // A reserved ID goes straight to the device through the root module,
    // which never caches it.
    GetTop()->SendToDevice(descriptor, value);
    return 1;
}

int32_t LParameterLeafModule::GetParamValueLocal(VariantFast& out, const ParamDescriptor& descriptor)
{
    if (!OwnsParamID(descriptor.id) && !IsReservedParamID(descriptor.id))
        ThrowError<std::logic_error>({traits_.className});
    // The answer is gathered apart, so the caller's value stays untouched if the climb throws. The
    // status of the climb is not passed on.
    VariantFast answer;
    LParameterizedModule::GetParamValueLocal(answer, descriptor);
    out = answer;
    return 0;
}

int32_t LParameterizedModule::ForwardSetHoldingParent(const ParamDescriptor& descriptor, const VariantFast& value,
                                                      bool local)
{
    if (parent_ == nullptr)
        return -1;
    // The extra reference keeps the parent alive until its call has returned, even if others
    // release it meanwhile.
    RCPtr<LParameterizedModule> hold(parent_);
    return parent_->SetParamValue(descriptor, value, local);
}

int32_t LParameterizedModule::ForwardGetHoldingParent(VariantFast& out, const ParamDescriptor& descriptor)
{
    if (parent_ == nullptr) {
        out.Clear();
        return 0;
    }
    RCPtr<LParameterizedModule> hold(parent_);
    return parent_->GetParamValue(out, descriptor);
}

void LParameterLeafModule::GetParamValueDefault(VariantFast& out, int32_t id)
{
    if (!OwnsParamID(id))
        ThrowError<std::logic_error>({traits_.className});
    // BuildDefault expects an index relative to the module: ID 1042 in a module starting at 1040
    // gives 2.
    BuildDefault(out, id - GetFirstParamID());
}

} // namespace HY
