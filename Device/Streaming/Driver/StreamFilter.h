// The context of every open audio filter: the filter's pins in two lists
// (capture and render) that the device context asks whether anything runs.
#pragma once

#include <cstddef>

#include "Device/Streaming/Driver/ContextAllocation.h"
#include "Platform/KS/KsObjects.h"
#include "Platform/Kernel/Kernel.h"

// What a filter asks of each of its pins' contexts.
class StreamPin : public ContextAllocation<NonPagedPool> {
public:
    virtual bool IsRunning() = 0;
    // Holds the device's rate: runs, or has been told to run and is about to.
    virtual bool HoldsRate() { return IsRunning(); }

protected:
    ~StreamPin() = default;

    // Puts a new pin context in the pin's object bag (freed with the bag) and
    // makes it the pin's context; a context that could not be made or bagged
    // is gone when this fails.
    template <class Context>
    static NTSTATUS AttachToPin(PKSPIN pin, Context* object)
    {
        if (object == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        KsAcquireControl(pin);
        const NTSTATUS bagged =
            KsAddItemToObjectBag(pin->Bag, object, [](PVOID item) { delete static_cast<Context*>(item); });
        KsReleaseControl(pin);
        if (!NT_SUCCESS(bagged)) {
            delete object;
            return bagged;
        }
        pin->Context = object;
        return STATUS_SUCCESS;
    }
};

class StreamFilter : public ContextAllocation<> {
public:
    struct PinNode {
        PinNode* Next;
        StreamPin* Pin;
    };

    // The audio filter's dispatch: create registers the filter with the device context, close unregisters it.
    static NTSTATUS CreateAudioFilter(PKSFILTER filter, PIRP irp);
    static NTSTATUS CloseAudioFilter(PKSFILTER filter, PIRP irp);
    // The MIDI filter's: the same context, registered in the device's MIDI filter list.
    static NTSTATUS CreateMidiFilter(PKSFILTER filter, PIRP irp);
    static NTSTATUS CloseMidiFilter(PKSFILTER filter, PIRP irp);
    static StreamFilter* FromFilter(PKSFILTER filter) { return static_cast<StreamFilter*>(filter->Context); }

    explicit StreamFilter(PKSFILTER filter);
    virtual ~StreamFilter();
    StreamFilter(const StreamFilter&) = delete;
    StreamFilter& operator=(const StreamFilter&) = delete;

    // Nothing is added when no node can be allocated.
    void AddCapturePin(StreamPin* pin) { Push(CapturePins, pin); }
    void AddRenderPin(StreamPin* pin) { Push(RenderPins, pin); }
    void RemoveCapturePin(StreamPin* pin) { Unlink(CapturePins, pin); }
    void RemoveRenderPin(StreamPin* pin) { Unlink(RenderPins, pin); }
    // Callable at DISPATCH_LEVEL.
    bool IsAnyPinRunning();
    // Some pin other than `except` holds the device's rate; callable at DISPATCH_LEVEL.
    bool HoldsRate(const StreamPin* except);
    bool HasCapturePin(const StreamPin* pin);


    PKSFILTER Filter;

    static void FreeFromBag(PVOID object);

private:
    void Push(PinNode*& head, StreamPin* pin);
    void Unlink(PinNode*& head, StreamPin* pin);

    PinNode* CapturePins = nullptr;
    PinNode* RenderPins = nullptr;
    KSPIN_LOCK PinLock = 0;
};
