// The control filter: the one filter of the device descriptor, the filter
// every user-mode program opens to control the driver. Each handle is one
// client with its own context (notification event, control client, MIDI control client); its
// automation table carries the private property sets (driver control, ASIO
// stream, device requests, MIDI control) and the three event sets.
#pragma once

#include "Device/Streaming/Driver/ControlClient.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/MidiControlClient.h"
#include "Platform/KS/KsObjects.h"
#include "Platform/Kernel/UserRequests.h"

inline constexpr GUID KSPROPSETID_AsioStream{0xEC564D60, 0x879D, 0x44B9, {0x8A, 0xFF, 0x9B, 0x96, 0x56, 0xA8, 0x0B, 0x36}};
inline constexpr GUID KSPROPSETID_MidiControl{0xA0634132, 0x2F7F, 0x4FDA, {0x93, 0xBA, 0xEA, 0x6D, 0x7D, 0x1B, 0xDD, 0x0D}};
inline constexpr GUID KSCATEGORY_TOPOLOGY{0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};
// The driver family's class identifier: the control filter's reference string.
inline constexpr GUID DriverFamilyClassId{0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x95}};

enum DriverControlItem : ULONG {
    KSPROPERTY_DRVCTL_DEVICE_INFO = 0,
    KSPROPERTY_DRVCTL_VERSION = 1,
    KSPROPERTY_DRVCTL_CLIENT_MODE = 2,
    KSPROPERTY_DRVCTL_SAMPLE_RATE = 4,
    KSPROPERTY_DRVCTL_BUFFER_SIZE = 5,
    KSPROPERTY_DRVCTL_NOTIFY_EVENT = 7,
    KSPROPERTY_DRVCTL_NOTIFY_EVENT_CLEAR = 8,
    KSPROPERTY_DRVCTL_STREAMING = 9,
    KSPROPERTY_DRVCTL_SYNC_STATUS = 10,
    KSPROPERTY_DRVCTL_UNSUPPORTED_C = 11,
    KSPROPERTY_DRVCTL_CLOCK_INFO = 12,
    KSPROPERTY_DRVCTL_CLOCK_SOURCE_ID = 13,
    KSPROPERTY_DRVCTL_SAMPLE_RATE_INFO = 14,
    KSPROPERTY_DRVCTL_SAMPLE_RATE_ENTRY = 15,
    KSPROPERTY_DRVCTL_UNSUPPORTED_A = 16,
    KSPROPERTY_DRVCTL_DEVICE_FLAG = 17,
    KSPROPERTY_DRVCTL_HIGH_SPEED = 18,
    KSPROPERTY_DRVCTL_RESERVED_BLOCK = 19,
    KSPROPERTY_DRVCTL_UNSUPPORTED_GET = 20,
    KSPROPERTY_DRVCTL_GAIN_MATRIX = 21,
    KSPROPERTY_DRVCTL_INPUT_PEAKS = 22,
    KSPROPERTY_DRVCTL_OUTPUT_PEAKS = 23,
    KSPROPERTY_DRVCTL_FREE_RUN = 24,
};

enum AsioStreamItem : ULONG {
    KSPROPERTY_ASIO_CLOCK_SOURCES = 0,
    KSPROPERTY_ASIO_IS_RUNNING = 1,
    KSPROPERTY_ASIO_UNSUPPORTED = 2,
    KSPROPERTY_ASIO_INPUT_BUFFERS = 3,
    KSPROPERTY_ASIO_OUTPUT_BUFFERS = 4,
    KSPROPERTY_ASIO_EVENTS = 5,
    KSPROPERTY_ASIO_RELEASE_EVENTS = 6,
    KSPROPERTY_ASIO_RELEASE_INPUT_BUFFERS = 7,
    KSPROPERTY_ASIO_RELEASE_OUTPUT_BUFFERS = 8,
    KSPROPERTY_ASIO_BUFFER_DONE = 9,
    KSPROPERTY_ASIO_START = 10,
    KSPROPERTY_ASIO_STOP = 11,
    KSPROPERTY_ASIO_NOTIFICATION_FLAGS = 12,
    KSPROPERTY_ASIO_WAIT = 13,
    KSPROPERTY_ASIO_WAIT_RELEASE = 14,
    KSPROPERTY_ASIO_SAMPLE_POSITION = 15,
    KSPROPERTY_ASIO_INPUT_CHANNEL_INFO = 16,
    KSPROPERTY_ASIO_OUTPUT_CHANNEL_INFO = 17,
    KSPROPERTY_ASIO_CAN_SAMPLE_RATE = 18,
    KSPROPERTY_ASIO_LATENCIES = 19,
    KSPROPERTY_ASIO_BUFFER_SIZES = 20,
};

enum MidiControlItem : ULONG {
    KSPROPERTY_MIDICTL_RENDER_PORT_COUNT = 0,
    KSPROPERTY_MIDICTL_CAPTURE_PORT_COUNT = 1,
    KSPROPERTY_MIDICTL_SET_EVENT = 2,
    KSPROPERTY_MIDICTL_CLEAR_EVENT = 3,
    KSPROPERTY_MIDICTL_OPEN_RENDER_PORT = 4,
    KSPROPERTY_MIDICTL_OPEN_CAPTURE_PORT = 5,
    KSPROPERTY_MIDICTL_CLOSE_RENDER_PORT = 6,
    KSPROPERTY_MIDICTL_CLOSE_CAPTURE_PORT = 7,
    KSPROPERTY_MIDICTL_CLOSE_ALL = 8,
    KSPROPERTY_MIDICTL_OPEN_RENDER_MASK = 9,
    KSPROPERTY_MIDICTL_OPEN_CAPTURE_MASK = 10,
    KSPROPERTY_MIDICTL_DATA_MASK = 11,
    KSPROPERTY_MIDICTL_READ = 12,
    KSPROPERTY_MIDICTL_WRITE = 13,
    KSPROPERTY_MIDICTL_RENDER_PORT_INFO = 14,
    KSPROPERTY_MIDICTL_CAPTURE_PORT_INFO = 15,
    // Every port of a direction, published or hidden (`MidiPortEntry`), for
    // tools that show the whole MIDI layout.
    KSPROPERTY_MIDICTL_RENDER_PORT_ENTRY = 16,
    KSPROPERTY_MIDICTL_CAPTURE_PORT_ENTRY = 17,
};

// `MidiPortEntry` (140 bytes): the name as UTF-16 at 0 (128 bytes, zero-filled),
// the group identifier at 128, the flags at 132 and, for a hidden port, its
// number among the hidden ports of its direction (what the open items take)
// at 136, else 0xFFFFFFFF.
constexpr ULONG MidiPortEntrySize = 140;
constexpr ULONG MidiPortHidden = 0x1; // group below 0: reached only through the control filter
constexpr ULONG MidiPortSpy = 0x2;    // a capture port that mirrors a render port

// The request block of a MIDI read: the property, port, buffer address and size.
constexpr ULONG MidiReadRequestSize = 48;

constexpr ULONG KSPROPERTY_DEVREQ_TRANSFER = 0;
// The transfer buffer of a device request, and the marker its request carries.
constexpr ULONG DeviceRequestDataSize = 128;
constexpr ULONG DeviceRequestMarker = 0x1000;

// One open handle of the control filter (pool, tag "PcNw"; freed by the filter's bag).
class ControlFilterContext final : public ControlFilterClient {
public:
    explicit ControlFilterContext(PKSFILTER filter, DeviceContext* device);
    ~ControlFilterContext();

    static ControlFilterContext* FromIrp(PIRP irp);

    // Registers the user's notification event; the reference's status.
    NTSTATUS SetNotifyEvent(ULONGLONG handle);
    void ClearNotifyEvent();

    // ControlFilterClient
    PKEVENT NotificationEvent() override;
    bool IsEndpointRunning() override { return Client.IsRunning(); }
    void ApplyBufferFlags(ULONG bits) override { Client.AddNotificationFlags(bits); }
    void OnSampleRateChanged(ULONG rate) override { Client.OnSampleRateBroadcast(rate); }

    PKSFILTER Filter;
    DeviceContext* Device;
    DeviceContext::FilterNode* ListNode = nullptr; // its place in the device's list of control filters
    ControlClient Client;
    MidiControlClient MidiClient;

private:
    // Guards the notification fields: the device reads them at dispatch level.
    KSPIN_LOCK NotifyLock = 0;
    ULONGLONG NotifyEventHandle = 0;
    PKEVENT NotifyEvent = nullptr;
    PFILE_OBJECT NotifyFileObject = nullptr;
};

// The descriptor the device descriptor lists.
const KSFILTER_DESCRIPTOR& ControlFilterDescriptor();
