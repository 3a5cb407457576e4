// The IRPs the kernel-streaming layer makes for the requests it dispatches to
// a driver: one stack location, current, naming the object the request is
// addressed to in the last driver-context slot (KsGetFilterFromIrp reads it).
#pragma once

#include "Platform/Io/Irp.h"

namespace Platform::Ks {

class LayerIrp {
public:
    explicit LayerIrp(UCHAR majorFunction, PVOID object = nullptr) : LayerIrp(majorFunction, object, IoAllocateIrp(1, FALSE))
    {
    }
    // Takes an IRP made ahead by IoAllocateIrp(1, FALSE) and not sent since (null: none): a
    // request that must not wait on the pool when it is sent, as a close, is made with its object.
    LayerIrp(UCHAR majorFunction, PVOID object, PIRP made) : irp_(made)
    {
        if (irp_ == nullptr)
            return;
        IoSetNextIrpStackLocation(irp_);
        IoGetCurrentIrpStackLocation(irp_)->MajorFunction = majorFunction;
        irp_->Tail.Overlay.DriverContext[ObjectSlot] = object;
        irp_->IoStatus.Status = STATUS_SUCCESS;
        irp_->IoStatus.Information = 0;
    }
    ~LayerIrp()
    {
        if (irp_ != nullptr)
            IoFreeIrp(irp_);
    }
    LayerIrp(const LayerIrp&) = delete;
    LayerIrp& operator=(const LayerIrp&) = delete;

    // Null when the pool refused the IRP.
    PIRP Get() const { return irp_; }

    static constexpr size_t ObjectSlot = 3;

private:
    PIRP irp_;
};

} // namespace Platform::Ks
