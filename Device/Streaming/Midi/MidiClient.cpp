/*
 * Guards the running flag with Lock; ResetBase goes through SetRunning, so its caller must not
 * already hold Lock.
 */
#include "Device/Streaming/Midi/MidiClient.h"

bool MidiClient::IsRunning()
{
    Midi::QueuedLockGuard guard(Lock);
    return Running != 0;
}

void MidiClient::SetRunning(bool on)
{
    Midi::QueuedLockGuard guard(Lock);
    Running = on ? 1 : 0;
}

void MidiClient::ResetBase()
{
    Next = nullptr;
    ConfigurationID.store(CONFIGURATION_ID_UNASSIGNED);
    SetRunning(false);
}
