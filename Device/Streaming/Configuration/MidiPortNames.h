// Friendly names of MIDI ports, built from the device's product and manufacturer
// strings and the jack's own name in one of three naming modes, so that ports
// read well in applications ("Keys 49 DIN In" rather than "DIN In").
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/BaseTypes.h"

enum MidiPortNamingMode : LONG {
    PORT_NAMING_NUMBERED = 0,  // "MIDIIN1 (product)" / "MIDIOUT1 (product)"
    PORT_NAMING_JACK = 1,      // the jack's name as it stands, else as mode 2
    PORT_NAMING_QUALIFIED = 2, // the jack's name qualified by the device name
};

// Runs of spaces and control characters 9 to 13 become one space; the ends are trimmed.
std::u16string CleanName(std::u16string_view text);

// CleanName that also treats '_' as a space and folds A-Z to a-z: the form names are compared in.
std::u16string NormalizeName(std::u16string_view text);

// True when `text` begins with `prefix` followed by the end, a space, or one of "(-/:[".
bool BeginsWithWord(std::u16string_view text, std::u16string_view prefix);

// The name of port `port` (0-based) of one direction. Modes other than 1 and 2 give numbered names.
std::u16string MidiPortName(LONG mode, bool capture, ULONG port, std::u16string_view jackName,
                            std::u16string_view manufacturer, std::u16string_view product);
