/*
 * Builds the display name of a MIDI port from the jack, manufacturer and product strings.
 * MidiPortName picks the form by mode; for a qualified name it cleans the strings, then compares
 * normalized copies to see whether the jack name already starts with the device name. The
 * normalized copies serve that comparison and are not returned, so case and underscores survive in
 * the result. The functions share no state.
 */
#include "Device/Streaming/Configuration/MidiPortNames.h"

#include "Platform/Format/Format.h"

namespace {

bool IsSpace(char16_t c, bool underscoreToo)
{
    return c == u' ' || (c >= 9 && c <= 13) || (underscoreToo && c == u'_');
}

std::u16string Collapse(std::u16string_view text, bool normalize)
{
    std::u16string out;
    bool pendingSpace = false;
    for (char16_t c : text) {
        if (IsSpace(c, normalize)) {
            // A space is owed only once something has been written, which drops leading ones; an
            // owed space at the end is not written. With normalize, "  DIN__In " becomes "din in".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        if (normalize && c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        out += c;
    }
    return out;
}

// Names are formatted into a buffer of 64 wide characters (63 and the terminator);
// a surrogate pair is never split at the cut.
std::u16string FitNameBuffer(std::u16string name)
{
    constexpr size_t maxUnits = 63;
    if (name.size() > maxUnits) {
        size_t cut = maxUnits;
        // If unit 62 is a high surrogate, 62 units are kept instead of 63.
        if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF)
            --cut;
        name.resize(cut);
    }
    return name;
}

} // namespace

std::u16string CleanName(std::u16string_view text) { return Collapse(text, false); }

std::u16string NormalizeName(std::u16string_view text) { return Collapse(text, true); }

bool BeginsWithWord(std::u16string_view text, std::u16string_view prefix)
{
    // An empty prefix would otherwise match any text.
    if (prefix.empty() || !text.starts_with(prefix))
        return false;
    if (text.size() == prefix.size())
        return true;
    // The prefix has to end at a word boundary: "keys 49 in" begins with "keys 49", but "keys 490"
    // does not.
    switch (text[prefix.size()]) {
    case u' ': case u'(': case u'-': case u'/': case u':': case u'[': return true;
    default: return false;
    }
}

std::u16string MidiPortName(LONG mode, bool capture, ULONG port, std::u16string_view jackName,
                            std::u16string_view manufacturer, std::u16string_view product)
{
    if (mode == PORT_NAMING_JACK && !jackName.empty())
        return std::u16string(jackName);
    if (mode != PORT_NAMING_JACK && mode != PORT_NAMING_QUALIFIED) {
        const std::u16string productText(product);
        return FitNameBuffer(Platform::Format(capture ? u"MIDIIN%d (%s)" : u"MIDIOUT%d (%s)",
                                              static_cast<int>(port + 1), productText.c_str()));
    }

    const std::u16string cleanProduct = CleanName(product);
    const std::u16string cleanMaker = CleanName(manufacturer);
    std::u16string device = !cleanProduct.empty() ? cleanProduct
                            : !cleanMaker.empty() ? cleanMaker
                                                  : std::u16string(u"USB MIDI Device");
    std::u16string portName = CleanName(jackName);
    if (portName.empty())
        portName = Platform::Format(u"Port %u", static_cast<unsigned>(port + 1));

    const std::u16string normalizedPort = NormalizeName(portName);
    bool alreadyQualified = BeginsWithWord(normalizedPort, NormalizeName(device));
    // A jack name may start with maker and product together; without this second test the product
    // would be put in front again.
    if (!alreadyQualified && !cleanMaker.empty() && !cleanProduct.empty())
        alreadyQualified = BeginsWithWord(normalizedPort, NormalizeName(cleanMaker + u" " + cleanProduct));
    if (alreadyQualified)
        return portName;
    return device + u" " + portName;
}
