// The MIDI side of one control-filter handle: direct access for a user-mode
// program to the device's hidden MIDI ports (those without a MIDI filter).
// It opens hidden ports as clients of the MIDI port manager, reads incoming
// messages into the program's buffers (a read waits until data arrives),
// sends the program's buffers to render ports and tells it that a buffer is
// done by inverting the buffer's first byte; an optional event is signalled
// on data and on finished writes.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Midi/MidiClientCallbacks.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/UserRequests.h"

class DeviceContext;

class MidiControlClient final : public MidiCaptureCallbacks, public MidiRenderCallbacks {
public:
    static constexpr ULONG MaxPorts = 32;
    static constexpr ULONG WriteSlots = 16;
    // A read never locks more of the program's buffer than this.
    static constexpr ULONG MaxReadBytes = 4096;

    explicit MidiControlClient(DeviceContext* device);
    ~MidiControlClient();
    MidiControlClient(const MidiControlClient&) = delete;
    MidiControlClient& operator=(const MidiControlClient&) = delete;

    // Passive-level operations (property requests).
    NTSTATUS SetDataEvent(ULONGLONG handle);
    void ClearDataEvent();
    NTSTATUS OpenRenderPort(ULONG port);
    NTSTATUS OpenCapturePort(ULONG port);
    void CloseRenderPort(ULONG port);
    void CloseCapturePort(ULONG port);
    void CloseAllPorts();
    ULONG OpenRenderMask();
    ULONG OpenCaptureMask();
    ULONG DataMask();
    // Reads one message into the program's buffer (`result` is the request's
    // 16-byte reply): success with it, STATUS_PENDING until data arrives, or
    // STATUS_UNSUCCESSFUL.
    NTSTATUS Read(PIRP irp, ULONG port, ULONGLONG address, ULONG size, void* result);
    NTSTATUS Write(ULONG port, ULONGLONG address, ULONG size);
    // Closes every port, tells the device and lets the event go.
    void Teardown();

    // MidiCaptureCallbacks and MidiRenderCallbacks: called by the port manager,
    // possibly at DISPATCH_LEVEL, with its list lock held.
    LONG IsCallable(MidiCaptureClient* client, int64_t timestamp, const uint8_t* bytes, uint32_t length,
                    bool complete) override;
    void OnCaptureData(MidiCaptureClient* client) override;
    void OnCaptureLayout(MidiCaptureClient* client, ULONG configurationID) override;
    void OnWriteDone(MidiRenderClient* client, const uint8_t* buffer) override;
    void OnRenderLayout(MidiRenderClient* client, ULONG configurationID) override;

private:
    struct ReadBuffer {
        PMDL Mdl = nullptr;
        ULONG Size = 0;
        PIRP Irp = nullptr;
    };
    struct WriteBuffer {
        PMDL Mdl = nullptr;
        uint8_t* Address = nullptr;
        bool Reserved = false;
    };

    // Re-reads the engine's layout when it has none yet or it changed; a change
    // closes every port first (the engine's callbacks only mark it).
    void RefreshLayout();
    // The capture or render port index of hidden port `port`; -1 when there is none.
    LONG HiddenPortIndex(bool capture, ULONG port) const;
    void SignalDataEvent(); // under Lock
    void ReleaseWriteSlots(ULONG port);
    // Completes the port's pending read when its client has data.
    void CompletePendingRead(ULONG port, MidiCaptureClient* client);
    // Fills a read's reply from the port client; the bytes read, 0 on failure.
    static void ReadInto(MidiCaptureClient* client, uint8_t* buffer, ULONG size, void* result);
    static void CancelRead(PDEVICE_OBJECT deviceObject, PIRP irp);

    DeviceContext* Device;
    // Serialises the passive-level operations.
    KMUTEX Mutex{};
    // Guards the ports, the buffers and the event against the engine's
    // callbacks, which come at DISPATCH_LEVEL. The engine is never called with
    // it held: its callbacks take it under the engine's own list lock.
    KSPIN_LOCK Lock = 0;
    std::array<MidiCaptureClient*, MaxPorts> CapturePorts{};
    std::array<MidiRenderClient*, MaxPorts> RenderPorts{};
    std::array<LONG, MaxPorts> CaptureIndex{};
    std::array<KSIRP_QUEUE, MaxPorts> ReadQueues{};
    std::array<KSPIN_LOCK, MaxPorts> ReadQueueLocks{};
    std::array<ReadBuffer, MaxPorts> ReadBuffers{};
    // A render port's write slots exist while it is open: a handle carries
    // no 12 KiB of them for ports it never opens.
    using WriteSlotArray = std::array<WriteBuffer, WriteSlots>;
    std::array<std::unique_ptr<WriteSlotArray>, MaxPorts> WriteBuffers{};
    ULONGLONG DataEventHandle = 0;
    PKEVENT DataEvent = nullptr;
    // Owned by the mutex.
    MidiStreamerConfiguration Layout;
    std::atomic<bool> LayoutStale{false};
};
