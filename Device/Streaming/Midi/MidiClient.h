// The common part of MIDI capture and render port clients: the port, the
// configuration the client was set up for, whether it runs, and its link in
// the port manager's lists.
#pragma once

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Midi/MidiKernel.h"

#include <atomic>

class MidiPortManager;

class MidiClient {
public:
    MidiClient(MidiPortManager* manager, ULONG port) : Port(port), Manager(manager) { KeInitializeSpinLock(&Lock); }
    MidiClient(const MidiClient&) = delete;
    MidiClient& operator=(const MidiClient&) = delete;

    // The owner sets the new identifier once it has handled a layout callback.
    void SetLayoutId(ULONG configurationID) { ConfigurationID.store(configurationID); }
    ULONG GetLayoutId() const { return ConfigurationID.load(); }
    ULONG GetPort() const { return Port; }

    bool IsRunning();
    void SetRunning(bool on);

    MidiClient* GetNext() const { return Next; }
    void SetNext(MidiClient* next) { Next = next; }

protected:
    ~MidiClient() = default;
    // Back to the state of a constructed client, before it is freed.
    void ResetBase();

    std::atomic<ULONG> ConfigurationID{CONFIGURATION_ID_UNASSIGNED};
    ULONG Port;
    uint8_t Running = 0; // under Lock
    KSPIN_LOCK Lock;
    MidiPortManager* Manager;
    MidiClient* Next = nullptr;

    // Whether the manager counted the client among the hidden ports when it
    // opened and when it started it, so the counts come back down by the same
    // amount even if the configuration changed in between.
    friend class MidiPortManager;
    bool CountedHiddenOpen = false;
    bool CountedHiddenRunning = false;
};
