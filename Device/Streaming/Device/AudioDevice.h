// The audio device object: the one door through which the kernel-streaming
// front end reaches the USB streaming core. It owns the driver configuration
// and the MIDI render port publisher, answers from the configuration, forwards
// streaming operations to the USB device core and its streamer, and runs the
// device's start sequence with this product's profile. AudioDevice is the
// hardware-independent part; the concrete device supplies the core.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/Device/DeviceCoreOperations.h"
#include "Device/Streaming/Device/DeviceEventSink.h"
#include "Device/Streaming/Device/DeviceRecords.h"
#include "Device/Streaming/Publisher/MidiRenderPortPublisher.h"
#include "Device/Streaming/Usb/StreamingInterfaceTable.h"
#include "Device/Streaming/Utilities/DeviceTimer.h"
#include "Platform/Kernel/Kernel.h"

// Known here only by name: the class hands out pointers to it and makes its own calls through
// DeviceCoreOperations, so this header does not pull in the core's definition.
class UsbDeviceCore;

// The rate nearest to `rate` in an ascending list: the first or last outside
// the list's span, the lower of two equally near neighbours. Its index; 0 for
// an empty list.
ULONG NearestRateIndex(std::span<const ULONG> rates, ULONG rate);

// An abstract base: a concrete device must supply Core() and the capture and render cores. The
// profile selectors, configuration IDs, rate list and interface table are held per object, so two
// devices started side by side do not disturb each other.
class AudioDevice {
public:
    static constexpr ULONG SyncPeriodMs = 750;
    // Sizes PortReferences, so indexes 0 to 15 have a counter. AddPortReference(16) still answers
    // 1 but routes nothing.
    static constexpr ULONG PortReferenceSlots = 16;
    // Passed as the rate index of ApplyAudioConfiguration in place of a real one; as the largest
    // ULONG it lies far beyond any index into a rate list.
    static constexpr ULONG KeepRate = 0xFFFFFFFF;
    // The USB configuration index the device asks for: the core limits it to the last one.
    static constexpr ULONG LastUsbConfiguration = 0xFFFFFFFF;
    // The first argument the core's Configure receives during the start, where the tests see it
    // logged as "Configure 1 0 0".
    static constexpr ULONG CoreMode = 1;
    static constexpr ULONG StartupSettlingMs = 15;

    // The timer owner is kept as a plain pointer and not owned, so it must outlive the device; the
    // test fixture declares its owner before the device for that reason.
    AudioDevice(TimerOwner* lockHolder, PCWSTR registryPath);
    // When this body runs the derived part is already destroyed, so Core() can no longer be called
    // from here; whatever needs the core has to end in the derived destructor.
    virtual ~AudioDevice();
    // Copying is barred because callers hold pointers into one particular object, such as its
    // interface table, and because Config has a single owner.
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Device state.
    virtual void SetEventSink(DeviceEventSink* sink);                                  // 0
    // The trailing numbers count the virtual operations in declaration order, and other comments
    // refer to them ("operation 54"); an operation inserted in the middle would shift all that
    // follow.
    virtual NTSTATUS PrepareHardware();                                                // 1
    // Selects the USB configuration, then the interfaces, then configures the core, and reports to
    // the sink last. Calling it on a started device answers STATUS_SUCCESS and repeats none of
    // these steps.
    virtual NTSTATUS StartDevice();                                                    // 2
    // The reason is handed through to the core's StopAll unchanged, and IsStarted answers false
    // afterwards. It must also accept a device that was never started, as the test fixture stops
    // every device it built.
    virtual void StopDevice(ULONG reason);                                             // 3
    virtual bool IsStarted();                                                          // 4
    // Fails with STATUS_UNSUCCESSFUL until the device has a configuration to answer from.
    virtual NTSTATUS GetStreamSupport(bool* hasAudio, bool* hasMidi);                  // 5
    virtual NTSTATUS GetCaptureChannelCount(ULONG* a, ULONG* b);                       // 6
    virtual NTSTATUS GetMidiSchedulerSizes(ULONG* first, ULONG* second);               // 7
    virtual NTSTATUS GetStreamCaps(AudioStreamerConfiguration& record);                // 8
    virtual NTSTATUS GetMidiPortLayout(MidiStreamerConfiguration& layout);             // 9
    virtual ULONGLONG GetInterruptTime();                                              // 10
    // Before the descriptors are read this and GetProductId answer the identifiers fixed in the
    // product profile.
    virtual USHORT GetVendorId();                                                      // 11
    virtual USHORT GetProductId();                                                     // 12
    virtual std::u16string GetProductNameW();                                          // 13
    virtual const char* GetProductNameA();                                             // 14
    virtual ULONG GetDeviceInfoLimit();                                                // 15
    virtual ULONG GetDeviceInfoValue();                                                // 16

    // Latency, clock and rate.
    virtual HRESULT GetLatencies(ULONG rate, ULONG bufferFrames, ULONG* input, ULONG* output); // 17
    // Counted in packets by GetLatencies. At 48000 with 256 buffer frames and a delay of 3, the
    // input latency is 256 + 96 + 3 * 50 + 25 = 527 frames; a delay of 0 is charged like 1. The
    // output latency does not depend on it.
    virtual ULONG GetCallbackDelay();                                                  // 18
    virtual void SetCallbackDelay(ULONG value);                                        // 19
    virtual NTSTATUS GetClockInfo(ClockInfo* info);                                    // 20
    // Distinguishes two failures: STATUS_NOT_IMPLEMENTED before the descriptors are known, and
    // STATUS_UNSUCCESSFUL for an index past the last source. The internal source of a one-clock
    // device answers GUID_NULL with success.
    virtual NTSTATUS GetClockSourceId(ULONG index, GUID* identifier);                  // 21
    virtual bool IsExternalClock();                                                    // 22
    // The caller provides the whole list, which has room for 12 entries; Count tells how many of
    // them are filled.
    virtual ULONGLONG GetClockSources(ClockSourceList* list);                          // 23
    virtual NTSTATUS SetClockSource(ULONGLONG index);                                  // 24
    // Polls the clock, with side effects. The answer is 0 when unlocked, 1 when locked at the rate
    // in use and 2 when locked at another one. An idle streamer then follows to the nearest
    // supported rate, so the next poll answers 1, and changes are reported to the sink.
    virtual ULONG GetSyncStatus();                                                     // 25
    // Answers the previous poll's result without polling again: after a poll that answered 2 and
    // moved the rate it still says 2, where a new poll would say 1.
    virtual ULONG GetLastSyncStatus();                                                 // 26
    virtual ULONG GetSampleRate();                                                     // 27
    virtual ULONG GetCurrentRateIndex(ULONG* configurationID);                         // 28
    // While the core streams only the rate in use answers 1, even if the list holds others; when
    // idle any listed rate does.
    virtual ULONG CanSampleRate(ULONG rate);                                           // 29
    // Returns the index and stores the configuration it belongs to. With 44100 and 48000 listed,
    // 46050 lies exactly between them and gives index 0, while 46051 gives 1.
    virtual ULONG FindNearestRate(ULONG rate, ULONG* configurationID);                 // 30
    virtual LONG GetPreferredBufferFrames(ULONG rateIndex);                            // 31
    virtual ULONG GetNameLimit();                                                      // 32

    // Device requests, peaks and routing.
    virtual void GetFirmwareVersions(ULONG* major, ULONG* minor, ULONG* sub, ULONG* extra); // 33
    virtual NTSTATUS GetDeviceRequest(PVOID request, PVOID data);                      // 34
    virtual NTSTATUS SetDeviceRequest(PVOID request, PVOID data);                      // 35
    virtual NTSTATUS SetUnsupportedA(ULONG value);                                     // 36
    virtual NTSTATUS SetUnsupportedB(ULONG value);                                     // 37
    virtual bool GetDeviceFlag();                                                      // 38
    virtual bool IsHighSpeed();                                                        // 39
    virtual HRESULT SetUnsupportedC(ULONG value);                                      // 40
    virtual HRESULT GetUnsupported(ULONG* value);                                      // 41
    virtual NTSTATUS GetBlock1024(PVOID buffer);                                       // 42
    // The request block is `length` bytes; anything shorter than a whole block is refused.
    virtual NTSTATUS ReadGainMatrixRows(PVOID request, ULONG length);                  // 43
    // Follows the same refusal rules as ReadGainMatrixRows, so a null block or a short one gives
    // STATUS_INVALID_PARAMETER.
    virtual NTSTATUS WriteGainMatrixRows(PVOID request, ULONG length);                 // 44
    // Room for 64 values.
    virtual NTSTATUS ReadPeakLevelsA(ULONG* buffer);                                   // 45
    virtual NTSTATUS ReadPeakLevelsB(ULONG* buffer);                                   // 46
    virtual NTSTATUS GetCoreSetting(UCHAR* value);                                     // 47
    virtual NTSTATUS SetCoreSetting(ULONG value);                                      // 48
    // Gives out a pointer to read from and not a copy, so the caller has nothing to free.
    virtual void GetRateList(ULONG* count, const ULONG** rates);                       // 49
    // Only the first reference to a spy port switches its route on. The answer is a plain 1 and
    // not the count; it is 0 while no configuration exists.
    virtual ULONG AddPortReference(ULONG index);                                       // 50
    // The last reference switches the route off. Releasing a port that has none leaves its count
    // at 0, so the next AddPortReference routes again.
    virtual ULONG ReleasePortReference(ULONG index);                                   // 51
    virtual void EmptyCallback();                                                      // 52

    // Streaming interfaces. The returned table is rebuilt by each call.
    virtual StreamInterfaces GetStreamInterfaces(ULONG rate);                          // 53
    // Without an audio configuration this is the very pointer GetEmptyInterfaceTable returns, so
    // callers can compare addresses to detect it.
    virtual const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG rate);     // 54
    virtual ULONG ReturnZero55() { return 0; }                                         // 55
    virtual const StreamingInterfaceTable* GetEmptyInterfaceTable();                   // 56

    // Start sequence steps.
    virtual NTSTATUS SelectUsbConfiguration();                                         // 57
    virtual NTSTATUS InitializeConfiguration();                                        // 58
    virtual NTSTATUS ConfigureStreaming();                                             // 59
    virtual void UpdateRateList();                                                     // 60
    virtual NTSTATUS StartCore();                                                      // 61
    // Sends the streamer's current configuration ID and rate index to the core as a rate request,
    // and leaves the clock source on the internal clock.
    virtual NTSTATUS RestoreSettings();                                                // 62
    virtual NTSTATUS PrepareStop();                                                    // 63
    // The four profile setters accept one change, from 1 to 0. Any other value, and a second 0,
    // gives STATUS_UNSUCCESSFUL.
    virtual NTSTATUS SetBaseProfile(ULONG value);                                      // 64
    virtual NTSTATUS SetRateProfile(ULONG value);                                      // 65
    virtual NTSTATUS SetOutputProfile(ULONG value);                                    // 66
    virtual NTSTATUS SetMidiProfile(ULONG value);                                      // 67
    virtual ULONG GetCoreMode();                                                       // 68
    // Answers 1, without telling the sink, when the record's configuration is already in use. A
    // new one moves the old ID to PreviousAudioConfigurationID and raises the format event. A
    // record with more rates than the device's rate list gives E_INVALIDARG.
    virtual HRESULT ApplyAudioConfiguration(const AudioStreamerConfiguration& record, ULONG rateIndex); // 69
    virtual HRESULT ApplyMidiConfiguration(const MidiStreamerConfiguration& record);   // 70
    virtual UsbDeviceCore* GetCaptureCore() = 0;                                       // 71
    virtual UsbDeviceCore* GetRenderCore() = 0;                                        // 72
    // Answers 0 on the internal clock, where GetSyncStatus answers 1.
    virtual ULONG GetSyncStatusIfExternal();                                           // 73
    // Shares its name with the free function of MediaCategories.h, and this member hides it inside
    // the class; a call to that function from here needs the leading "::".
    virtual NTSTATUS RegisterMediaCategories();                                        // 74
    virtual NTSTATUS SelectAudioConfiguration(ULONG count, const ULONG* list);         // 75
    // Slots this device does not use: they answer 0.
    virtual ULONG ReturnZero76() { return 0; }                                         // 76
    virtual ULONG ReturnZero77() { return 0; }                                         // 77
    virtual ULONG ReturnZero78() { return 0; }                                         // 78

    // Configuration setters, forwarded to the driver configuration.
    virtual NTSTATUS SetSampleRates(ULONG count, const ULONG* rates);                  // 79
    // One value per rate, in the order of the rate list: the profile pairs 46 with 44100 and 50
    // with 48000.
    virtual NTSTATUS SetMaxPacketFrames(ULONG count, const LONG* values);              // 80
    virtual NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values);              // 81
    virtual NTSTATUS SetPreferredBufferFrames(ULONG count, const LONG* values);        // 82
    virtual NTSTATUS SetLatencyOffsets(ULONG count, const ULONG* table);               // 83
    virtual ULONG ReturnZero84() { return 0; }                                         // 84
    virtual NTSTATUS SetCaptureChannelNames(ULONG count, const PCWSTR* names);         // 85
    virtual NTSTATUS SetCaptureChannelTypes(ULONG count, const ULONG* types);          // 86
    virtual NTSTATUS SetRenderChannelNames(ULONG count, const PCWSTR* names);          // 87
    virtual NTSTATUS SetRenderChannelTypes(ULONG count, const ULONG* types);           // 88
    // The indexes are rows of the ChannelGroupNames table, one per group.
    virtual NTSTATUS SetCaptureChannelGroups(ULONG count, const ULONG* nameIndexes);   // 89
    virtual ULONG ReturnZero90() { return 0; }                                         // 90
    virtual NTSTATUS SetRenderChannelGroups(ULONG count, const ULONG* nameIndexes);    // 91
    virtual ULONG ReturnZero92() { return 0; }                                         // 92
    virtual ULONG ReturnZero93() { return 0; }                                         // 93
    virtual ULONG ReturnZero94() { return 0; }                                         // 94
    virtual NTSTATUS SetRenderFormats(ULONG count, const StreamFormatEntry* entries);  // 95
    virtual NTSTATUS SetCaptureFormats(ULONG count, const StreamFormatEntry* entries); // 96
    virtual NTSTATUS SetMaxBufferFrames(const ULONG* value);                           // 97
    virtual NTSTATUS SetRingThresholdFrames(const ULONG* value);                       // 98
    virtual ULONG ReturnZero99() { return 0; }                                         // 99
    virtual ULONG ReturnZero100() { return 0; }                                        // 100
    virtual NTSTATUS SetAuxiliaryValue(const ULONGLONG* value);                        // 101
    virtual NTSTATUS SetMidiRenderPortNames(ULONG count, const PCWSTR* names);         // 102
    virtual NTSTATUS SetMidiCapturePortNames(ULONG count, const PCWSTR* names);        // 103
    virtual NTSTATUS SetMidiRenderGroupIDs(ULONG count, const LONG* values);           // 104
    virtual NTSTATUS SetMidiRenderMaxBytesPerSec(ULONG count, const ULONG* values);    // 105
    virtual NTSTATUS HideMidiCapturePorts(ULONG count, const ULONG* indices);          // 106
    virtual NTSTATUS SetMidiCaptureGroupIDs(ULONG count, const LONG* values);          // 107
    virtual NTSTATUS HideMidiRenderPorts(ULONG count, const ULONG* indices);           // 108

    // Product profile.
    virtual NTSTATUS ApplyBaseProfile(ULONG profile);                                  // 109
    // Not applied when a class 2 clock offers a single rate or no ranges, so that the clock's own
    // rate stands; RateProfile then stays 1.
    virtual NTSTATUS ApplyRateProfile(ULONG profile);                                  // 110
    // Not applied on a device without audio, where OutputProfile stays 1 after a successful start.
    virtual NTSTATUS ApplyOutputProfile(ULONG profile);                                // 111
    virtual NTSTATUS ApplyMidiProfile(ULONG profile);                                  // 112

    IDriverConfig* GetConfigInterface() { return ConfigInterface; }
    DriverConfig& GetConfig() { return *Config; }
    ULONG GetBaseProfile() const { return BaseProfile; }
    ULONG GetRateProfile() const { return RateProfile; }
    ULONG GetOutputProfile() const { return OutputProfile; }
    ULONG GetMidiProfile() const { return MidiProfile; }
    LONG GetAudioConfigurationID() const { return AudioConfigurationID; }
    LONG GetPreviousAudioConfigurationID() const { return PreviousAudioConfigurationID; }
    LONG GetMidiConfigurationID() const { return MidiConfigurationID; }
    MidiRenderPortPublisher& GetPortPublisher() { return PortPublisher; }

protected:
    // The USB device core as the device object uses it.
    virtual DeviceCoreOperations& Core() = 0;
    // A derived device calls this first in its destructor: the sync timer's
    // expiry reaches the core, which the derived device destroys before this base.
    void DestroySyncTimer() { SyncTimer.Destroy(); }

private:
    // Static, so that its address fits a plain callback pointer; the context argument takes the
    // place of the object. SyncTimerRoutine has the same shape.
    static std::vector<uint8_t> FetchStringThunk(void* context, UCHAR index);
    static void SyncTimerRoutine(PVOID context);
    static NTSTATUS ProfileGate(ULONG& selector, ULONG value);
    bool ConfigHasAudio();
    bool ConfigHasMidi();
    NTSTATUS BuildChannelGroups(bool render);
    NTSTATUS SetChannelGroups(bool render, ULONG count, const ULONG* nameIndexes);
    // The write flag picks the direction for one shared routine. Rows are handled in turn, so a
    // request that fails at a later row has already copied the earlier ones.
    NTSTATUS CopyGainMatrixRows(PVOID request, ULONG length, bool write);
    void SetPortFilter(ULONG index, bool on);
    ULONG PollSyncStatus();

    std::unique_ptr<DriverConfig> Config;
    // For each selector 1 means that the profile is still to be applied and 0 that it has been.
    ULONG BaseProfile = 1;
    ULONG RateProfile = 1;
    ULONG OutputProfile = 1;
    ULONG MidiProfile = 1;
    TimerOwner* LockHolder = nullptr;
    // -1 stands for no configuration; on a MIDI-only device the audio ID keeps it after the start.
    LONG AudioConfigurationID = -1;
    LONG PreviousAudioConfigurationID = -1;
    LONG MidiConfigurationID = -1;
    std::atomic<ULONGLONG> ClockSource{0};
    std::atomic<LONG> SyncPollBusy{0};
    ULONG SyncStatus = 0;
    ULONG LockedRate = 0;
    ULONG DetectedRate = 0;
    bool WasStreaming = false;
    KSPIN_LOCK FormatLock = 0;
    DeviceTimer SyncTimer;
    DeviceEventSink* EventSink = nullptr;
    std::vector<ULONG> RateList;
    // One counter per port, starting at zero: a route changes only as a counter leaves zero or
    // returns to it.
    std::array<ULONG, PortReferenceSlots> PortReferences{};
    // Rebuilt by each call of operation 54; one per device.
    StreamingInterfaceTable InterfaceTable{};
    // Kept apart from InterfaceTable, so its address stays distinct and its contents survive a
    // rebuild of the other.
    const StreamingInterfaceTable EmptyInterfaceTable{};
    std::atomic<bool> Started{false};
    IDriverConfig* ConfigInterface = nullptr;
    MidiRenderPortPublisher PortPublisher;
};
