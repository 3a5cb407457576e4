// The kernel driver's only door to the USB stack: reads the device's
// descriptors, learns the bus speed, selects the configuration and the
// streaming alternate settings, keeps one UsbPipe per endpoint in use (with
// the class information of its descriptors), and sends every control request
// the driver needs, each as a URB in an IRP to the next lower device, waited
// for at most 5 seconds under the re-entrant ControlMutex.
// This is the configuration side; the isochronous streaming engine and the
// bulk transfers build on the pipes and fields kept here.
#pragma once

#include <atomic>

#include "Device/Streaming/Usb/StreamingInterfaceTable.h"
#include "Device/Streaming/Usb/UsbBulkTransfers.h"
#include "Device/Streaming/Usb/UsbIsoStreaming.h"
#include "Device/Streaming/Usb/UsbPipe.h"
#include "Platform/Io/Irp.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/UsbBusInterface.h"
#include "Platform/Usb/UsbDescriptors.h"

// What the transport needs of the device context that owns it.
class UsbTransportOwner {
public:
    // The device object every request is sent to (below the streaming device).
    virtual PDEVICE_OBJECT GetNextLowerDevice() = 0;
    // Held by every request from submission to the end of its wait.
    virtual PIO_REMOVE_LOCK GetRemoveLock() = 0;

protected:
    ~UsbTransportOwner() = default;
};

constexpr ULONG MaxConfigurations = 4;
constexpr ULONG DescriptorRetries = 10;
// A synchronous request not completed within this time is cancelled.
constexpr LONGLONG ControlTimeout100ns = 5 * 10'000'000LL;

enum class DescriptorRecipient : ULONG { Device = 0, Interface = 1, Endpoint = 2 };

class UsbTransport {
public:
    explicit UsbTransport(UsbTransportOwner* device);
    ~UsbTransport();
    UsbTransport(const UsbTransport&) = delete;
    UsbTransport& operator=(const UsbTransport&) = delete;

    // Descriptors. Buffers returned belong to the caller (pool tag "HUSB");
    // returned, when given, receives the bytes the device actually sent.
    NTSTATUS GetDescriptor(ULONG recipient, UCHAR type, UCHAR index, USHORT languageId, ULONG retries, ULONG length,
                           PVOID* buffer, ULONG* returned = nullptr);
    NTSTATUS ReadDeviceDescriptors();
    PUSB_CONFIGURATION_DESCRIPTOR ReadConfigurationDescriptor(ULONG index);
    PUSB_STRING_DESCRIPTOR ReadStringDescriptor(UCHAR index);
    void Shutdown();
    NTSTATUS Unconfigure();

    // Bus.
    NTSTATUS QueryBusInterface();
    NTSTATUS ResetPort();
    NTSTATUS GetTopologyAddress(PUSB_TOPOLOGY_ADDRESS address);

    // Configuration and pipes.
    NTSTATUS Configure(ULONG configIndex, const StreamingInterfaceTable& streamingTable, USHORT controlInterface,
                       bool selectNow);
    NTSTATUS SelectConfiguration();
    NTSTATUS SelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting);
    NTSTATUS SelectStreamingAltSettings(bool active);
    NTSTATUS SetStreamingInterfaces(const StreamingInterfaceTable& streamingTable);
    NTSTATUS ParseEndpointClassInfo(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                    PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, ULONG endpointIndex,
                                    EndpointClassInfo* info);
    void QueryStreamingPresence(bool* hasAudioData, bool* hasMidi);
    UsbPipe* FindCapturePipe();
    UsbPipe* FindRenderPipe();
    UsbPipe* FindFeedbackPipe();
    UsbPipe* FindMasterPipe();
    // Resumable walk over the pipe list; pipes may be removed between steps.
    bool NextPipe(UsbPipe** cursor, ULONG* index);

    // Sample rate and clock.
    NTSTATUS SetSampleRateEndpoint(ULONG rate, bool force);
    NTSTATUS SetSampleRateClock(ULONG rate, bool force);
    NTSTATUS SetClockFrequency(ULONG rate);
    NTSTATUS SetClockSelector(ULONG value);
    NTSTATUS GetClockRange(PVOID buffer, ULONG* length);
    NTSTATUS EndpointSamplingFrequency(UsbPipe* pipe, PVOID buffer, bool set);

    // Generic requests; each waits for completion.
    NTSTATUS ClassInterfaceRequest(USHORT value, USHORT index, PVOID buffer, ULONG length, bool hostToDevice);
    NTSTATUS ClassInterfaceGetRange(USHORT value, USHORT index, PVOID buffer, ULONG* length);
    NTSTATUS ClassInterfaceTransfer(bool hostToDevice, UCHAR request, USHORT value, USHORT index, PVOID buffer,
                                    ULONG length);
    NTSTATUS SendClassRequest(ULONG transferFlags, const ControlSetup* setup, PVOID buffer);
    NTSTATUS SendClassCommand(USHORT value, USHORT index, bool vendorFlag);
    NTSTATUS SendInterfaceCommand(bool resetAfter, USHORT value, USHORT index, bool vendorFlag);
    NTSTATUS ResetPipe(USBD_PIPE_HANDLE pipeHandle, bool clearStall);
    NTSTATUS SubmitUrbSync(PURB urb);

    // --- configuration side -------------------------------------------------
    LONGLONG MaxSafetyFrames = 12;
    LONGLONG DefaultSafetyFrames = 5;
    UsbTransportOwner* Device;
    KMUTEX ControlMutex;
    KEVENT IsoCompletionEvent;
    std::atomic<LONGLONG> LastIsoCompletionTime{0}; // 100-ns interrupt time of the last clock-master completion
    bool HighSpeed = false;
    ULONG BufferMilliseconds = 2;
    ULONG MaxPacketsPerUrb = 2;
    // Streaming runs: set at start and by the stop (passive level), cleared by
    // a completion that ends the stream; read by completions and requests
    // on any processor.
    std::atomic<bool> Running{false};
    bool MidiInStarted = false;
    bool HidInStarted = false;
    PUSB_STRING_DESCRIPTOR ManufacturerString = nullptr;
    PUSB_STRING_DESCRIPTOR ProductString = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigDescriptors[MaxConfigurations] = {};
    ULONG ConfigIndex = 0;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle = nullptr;
    PUSB_DEVICE_DESCRIPTOR DeviceDescriptor = nullptr;
    USB_BUS_INTERFACE_USBDI_V1 BusInterface{};
    UsbPipe* Pipes[MaxPipes] = {};
    ULONG PipeCount = 0;
    ULONG RenderPipeCount = 0;
    ULONG CapturePipeCount = 0;
    PipeBufferCacheEntry BufferCache[MaxPipes] = {};
    ULONG BufferCacheCount = 0;
    bool FeedbackEnabled = false;
    bool TolerateFeedbackLoss = false;
    ULONG FeedbackRestarts = 0;
    ULONG FeedbackFailures = 0;
    bool FeedbackValid = false;
    bool SelectAltSettingsAtStart = false;
    StreamingInterfaceTable StreamingInterfaces{};
    bool EndpointRateControl = true;
    bool AltSettingsActive = false;
    KSPIN_LOCK PipeListLock = 0;
    USHORT ControlInterface = 0;
    USHORT ClockSourceId = 0;
    bool ClockFixed = false;
    USHORT ClockSelectorId = 0;

    // --- streaming side: the fields the configuration side reads or sets ----
    ULONG SampleRate = 1;           // nominal rate in Hz; 1 until a rate is set
    ULONG EffectiveRate = 0;        // rate the schedule follows
    ULONG FramesPerTransfer = 1;    // 1-ms frames per isochronous transfer
    ULONG RequestedTransferSamples = 1;
    LONGLONG MaxLatency = 1;
    LONGLONG MinLatency = 1;
    LONGLONG SafetyFrames = 0;
    // The isochronous streaming engine and its state (UsbIsoStreaming.cpp).
    UsbIsoStreaming Iso{*this};
    // Frees a pipe that is out of the list and no longer busy: its idle
    // transfers, the buffers it holds, itself.
    void FreePipe(UsbPipe* pipe);

private:
    NTSTATUS CallLowerDriver(PIRP irp, bool paced);
    NTSTATUS ControlTransfer(USHORT function, ULONG transferFlags, UCHAR request, USHORT value, USHORT index,
                             PVOID buffer, ULONG* length);
    PUSB_CONFIGURATION_DESCRIPTOR CurrentConfiguration() const;
    USHORT BcdUsb() const;
    void DetectEndpointRateControl();
    void ParseAudioControlClocks();
    void AssignChannelOffsets();
    void SetPacketsPerMs(UsbPipe* pipe);
    NTSTATUS PrepareDataBuffers(UsbPipe* pipe);
    void DropCachedBuffers(ULONG interfaceNumber);
    // Takes the pipe out of use; it is freed now, or by the streaming engine
    // once the USB stack gives back the last transfer it still owns.
    void DeletePipe(UsbPipe* pipe, bool freeBuffers);
    void RemoveAllPipes();
    UsbPipe* NewPipe(const USBD_PIPE_INFORMATION& info, ULONG interfaceNumber, UCHAR alternateSetting,
                     const EndpointClassInfo& classInfo);
    UsbPipe* FindPipe(bool (*match)(const UsbPipe&));
    void FreeDescriptors();

public:
    // --- bulk and interrupt transfers: MIDI and HID (UsbBulkTransfers.cpp) ---
    // Only the USB device core calls these. Start and stop run at passive
    // level; the MIDI output calls come from the core's MIDI output routine
    // (at dispatch level, one caller at a time: MidiOutTransfer has no lock).

    // Registers the callback; the first call starts two reads on every MIDI
    // input pipe and waits 10 ms. A second call only replaces the callback.
    NTSTATUS StartMidiIn(MidiInCallback midiIn, PVOID context);
    // Cancels the MIDI reads, drains the MIDI output in flight (1 s, then an
    // abort and 1 s more) and drops a buffer still being gathered.
    NTSTATUS StopMidi();
    // As StartMidiIn for the HID input pipes, with 1 or 2 reads each.
    NTSTATUS StartHidIn(HidInCallback hidIn, ULONG readsPerPipe, PVOID context);
    NTSTATUS StopHidIn();
    // Gathers one USB-MIDI packet (packet: 4 bytes, the code index number and
    // three MIDI bytes) on cable 0 to 15. Returns 0 when gathered, 1 when it
    // filled the buffer and the buffer was sent, else a failure:
    // STATUS_DEVICE_BUSY when every MIDI output transfer is in flight and the
    // packet was not taken (MidiOutPacketRoom tells beforehand).
    NTSTATUS QueueMidiOutPacket(const UCHAR* packet, ULONG cable);
    // The packets QueueMidiOutPacket gathers before the last of them sends the buffer (those
    // of a new buffer when none is being gathered); 0 without a MIDI output pipe, or while
    // every MIDI output transfer is in flight. The same caller rules as QueueMidiOutPacket.
    ULONG MidiOutPacketRoom();
    // Whether the configuration has a MIDI output pipe (looked up once per configuration).
    bool HasMidiOutPipe();
    // Looks up the MIDI output pipe and makes every transfer slot with its IRP (as far as
    // the pool allows; a slot not made is made when first needed). At passive level, before
    // the MIDI output routine runs: it shares the slot table without a lock.
    void PrepareMidiOut();
    // Sends what is gathered (0 when nothing is). At passive level a pending
    // transfer is waited for up to 500 ms (STATUS_IO_TIMEOUT after it).
    NTSTATUS FlushMidiOut();
    // MIDI output transfers in flight.
    LONG GetMidiOutPending();
    // Sends one report of at most the HID output pipe's maximum packet size
    // without waiting.
    NTSTATUS SendHidOut(const UCHAR* report, ULONG length);

    UsbBulkTransfer* MidiOutTransfer = nullptr; // the MIDI output buffer being gathered (one of MidiOut's)
    MidiOutSlotTable MidiOut{};
    MidiInCallback MidiIn = nullptr;
    PVOID MidiInContext = nullptr;
    HidInCallback HidIn = nullptr;
    PVOID HidInContext = nullptr;
    BulkReadSet BulkReads[MaxPipes] = {}; // the reads of every started input pipe

private:
    UsbPipe* FindLastPipe(bool (*match)(const UsbPipe&));
    BulkReadSet* FindBulkReads(UsbPipe* pipe, bool claim);
    NTSTATUS SubmitBulkIn(UsbPipe* pipe, ULONG index);
    bool StartBulkInPipes(bool (*match)(const UsbPipe&), ULONG readsPerPipe);
    // Cancels the reads of one pipe and frees them once every one has ended.
    void CancelBulkIn(UsbPipe* pipe);
    // Asks the reads of a set to end (marks them stopping, cancels them, takes
    // back a re-arm timer); waits for nothing, and may be asked again.
    void CancelBulkReads(BulkReadSet& reads);
    // Waits until every read of the set has ended, then frees its transfers
    // and forgets the pipe. Passive level.
    void ReleaseBulkReads(BulkReadSet& reads);
    // CancelBulkReads for every input pipe that has reads.
    void CancelAllBulkReads();
    // Ends and frees the reads of every input pipe: MIDI and HID input count
    // as stopped. Every pipe deletion of the whole list comes after this.
    void EndAllBulkReads();
    NTSTATUS SubmitMidiOut(UsbBulkTransfer* transfer);
    // The MIDI output pipe, looked up when none is known yet; null without one.
    UsbPipe* MidiOutPipe();
    // A free slot's transfer, made when the slot has none yet; null with the reason in status.
    UsbBulkTransfer* TakeMidiOutSlot(UsbPipe* pipe, NTSTATUS& status);
    // Lets go of the pipe and every slot (see MidiOutSlotTable).
    void ReleaseMidiOutSlots();
};
