/*
 * Passes incoming MIDI events to the owner's callback or into Fifo, from which ReadMessage later
 * takes them. DeliverPacket sends raw bytes to Parser and other kinds to DeliverMessage, then
 * notifies the owner if the FIFO went from nothing to read to something.
 */
#include "Device/Streaming/Midi/MidiCaptureClient.h"

MidiCaptureClient::MidiCaptureClient(MidiPortManager* manager, MidiCaptureCallbacks* callbacks, ULONG port)
    : MidiClient(manager, port), Callbacks(callbacks), Parser(this)
{
}

HRESULT MidiCaptureClient::ReadMessage(int64_t& timestamp, uint8_t* buffer, uint32_t length, bool& complete)
{
    HRESULT result = Fifo.Pop(timestamp, buffer, length, complete);
    if (result == E_FAIL) { // empty
        timestamp = 0;
        complete = false;
        result = 0;
    }
    return result;
}

void MidiCaptureClient::DeliverMessage(int64_t timestamp, const uint8_t* bytes, uint32_t length, bool complete)
{
    // A return of 0 means the owner took the message, so it is not queued too.
    if (Fifo.IsEmpty() && Callbacks && Callbacks->IsCallable(this, timestamp, bytes, length, complete) == 0)
        return;
    Fifo.Push(timestamp, bytes, length, complete);
}

void MidiCaptureClient::DeliverPacket(int64_t timestamp, const MidiEvent& event)
{
    const uint8_t n = UsbMidiPacketLength(event.Kind);
    if (n == 0)
        return;
    // The count keeps its change after DeliveriesInProgress is back to 0, so a delivery that began
    // and ended between two looks still shows.
    InterlockedIncrement(&DeliveryCount);
    InterlockedIncrement(&DeliveriesInProgress);
    const bool hadData = Fifo.HasData();

    if (event.Kind >= MidiKind::Raw1 && event.Kind <= MidiKind::Raw3) {
        Parser.Parse(timestamp, event.Bytes.data(), n);
    } else {
        // Kinds 4 to 7 are pieces of a SysEx message, except a lone single
        // byte other than F7 (tune request).
        const bool sysExPiece = event.Kind >= MidiKind::SysExContinue && event.Kind <= MidiKind::SysExEnd3 &&
                                !(event.Kind == MidiKind::SysExEnd1 && event.Bytes[0] != 0xF7);
        // A SysExEnd1 event holding F6 goes out as complete; one holding F7 goes out as a piece,
        // though it ends the SysEx.
        DeliverMessage(timestamp, event.Bytes.data(), n, !sysExPiece);
    }

    if (!hadData && Fifo.HasData() && Callbacks)
        Callbacks->OnCaptureData(this);
    InterlockedDecrement(&DeliveriesInProgress);
}

void MidiCaptureClient::Teardown()
{
    Callbacks = nullptr;
    Fifo.Clear();
    ResetBase();
}
