/*
 * Formats text from printf formats that may not fit their arguments, by checking first and
 * printing second. Parse cuts a format into literal and conversion pieces or refuses it whole;
 * GetConversions and Accepts reduce the pieces to their kinds, and Format compares those with the
 * arguments before it prints. Each conversion then gets its own Platform::Format call, with a
 * length modifier picked here to fit the type passed. On a refusal Format hands the format back
 * unchanged.
 */
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"

#include <string>
#include <string_view>

#include "Platform/Format/Format.h"

namespace HY::SkinTextFormat {
namespace {

// One piece of a format: literal text, or one conversion with its flags, width and precision
// (the length modifier dropped: the formatter supplies its own for the argument's type).
struct Piece {
    std::u16string literal;
    bool isConversion = false;
    std::u16string spec; // "%-08.3"
    char16_t conversion = 0;
    Kind kind = Kind::Integer;
};

std::optional<Kind> KindOf(char16_t c)
{
    switch (c) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
        return Kind::Integer;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        return Kind::Real;
    case u's': case u'S':
        return Kind::Text;
    default:
        return std::nullopt;
    }
}

// Walks the format once from left to right and gives up on the whole of it at the first conversion
// it cannot take. "Look %02ld:" becomes the literal "Look ", a conversion with spec "%02" and
// letter d, and the literal ":".
std::optional<std::vector<Piece>> Parse(std::u16string_view text)
{
    std::vector<Piece> pieces;
    Piece literal;
    const auto flushLiteral = [&] {
        if (!literal.literal.empty())
            pieces.push_back(std::move(literal));
        // A moved-from string has no guaranteed content, so the collector starts anew.
        literal = Piece();
    };
    for (size_t at = 0; at < text.size();) {
        if (text[at] != u'%') {
            literal.literal += text[at++];
            continue;
        }
        // Only an adjacent pair is a percent sign; "%5%" goes on as a conversion and is refused at
        // its last character.
        if (at + 1 < text.size() && text[at + 1] == u'%') {
            literal.literal += u'%';
            at += 2;
            continue;
        }
        Piece conversion;
        conversion.isConversion = true;
        conversion.spec = u"%";
        ++at;
        while (at < text.size() && std::u16string_view(u"-+ #0").find(text[at]) != std::u16string_view::npos)
            conversion.spec += text[at++];
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            conversion.spec += text[at++];
        if (at < text.size() && text[at] == u'.') {
            conversion.spec += text[at++];
            while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
                conversion.spec += text[at++];
        }
        // Length modifiers, C and MSVC: they say nothing the argument's own type does not.
        static constexpr std::u16string_view kModifiers[] = {u"I64", u"I32", u"hh", u"ll", u"h", u"l", u"L",
                                                             u"j", u"z", u"t", u"w", u"I"};
        // Runs until no modifier matches. "I64" stands before "I" in the list for a reason: with
        // "I" taken first, "%I64d" would leave "64d", and '6' is no conversion.
        for (bool found = true; found;) {
            found = false;
            for (std::u16string_view modifier : kModifiers) {
                if (text.substr(at).starts_with(modifier)) {
                    at += modifier.size();
                    found = true;
                    break;
                }
            }
        }
        if (at >= text.size())
            return std::nullopt;
        const std::optional<Kind> kind = KindOf(text[at]);
        if (!kind)
            return std::nullopt; // "*", "%n", "%p", "%c" and unknown letters
        conversion.conversion = text[at++];
        conversion.kind = *kind;
        // The literal collected so far goes in ahead of the conversion, which keeps the pieces in
        // the order of the text.
        flushLiteral();
        pieces.push_back(std::move(conversion));
    }
    flushLiteral();
    return pieces;
}

std::u16string View(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

bool IsSignedConversion(char16_t c)
{
    return c == u'd' || c == u'i';
}

} // namespace

int64_t Argument::GetSigned() const
{
    // A uint32_t was widened without a sign, so 4294967295 stays that number under "%d" and does
    // not turn into -1.
    return wide_ || signed_ ? integer_ : static_cast<int64_t>(static_cast<uint32_t>(integer_));
}

uint64_t Argument::GetUnsigned() const
{
    // A negative 32-bit value printed unsigned reads as printf shows it: modulo 2^32.
    return wide_ ? static_cast<uint64_t>(integer_) : static_cast<uint64_t>(static_cast<uint32_t>(integer_));
}

std::optional<std::vector<Kind>> GetConversions(const WideString& format)
{
    const std::optional<std::vector<Piece>> pieces = Parse(View(format));
    if (!pieces)
        return std::nullopt;
    std::vector<Kind> kinds;
    for (const Piece& piece : *pieces)
        if (piece.isConversion)
            kinds.push_back(piece.kind);
    return kinds;
}

bool Accepts(const WideString& format, const std::vector<Kind>& kinds)
{
    const std::optional<std::vector<Kind>> conversions = GetConversions(format);
    // A refused format matches nothing, not even an empty list; a format of plain text matches
    // only the empty list.
    return conversions && *conversions == kinds;
}

WideString Format(const WideString& format, std::initializer_list<Argument> arguments)
{
    const std::optional<std::vector<Piece>> pieces = Parse(View(format));
    if (!pieces)
        return format;
    std::vector<const Piece*> conversions;
    for (const Piece& piece : *pieces)
        if (piece.isConversion)
            conversions.push_back(&piece);
    // Must come before the loop below, which indexes conversions by argument; it also keeps the
    // argument pointer further down within the list.
    if (conversions.size() != arguments.size())
        return format;
    size_t index = 0;
    for (const Argument& argument : arguments)
        if (conversions[index++]->kind != argument.GetKind())
            return format;

    std::u16string result;
    const Argument* argument = arguments.begin();
    for (const Piece& piece : *pieces) {
        if (!piece.isConversion) {
            result += piece.literal;
            continue;
        }
        const std::u16string conversion(1, piece.conversion);
        switch (piece.kind) {
        case Kind::Integer:
            // The getters return 64 bits, hence I64: "%02d" with 7 is printed through "%02I64d" as
            // "07". The other letters take GetUnsigned, so an int32_t of -1 under "%x" gives
            // ffffffff.
            result += IsSignedConversion(piece.conversion)
                          ? Platform::Format((piece.spec + u"I64" + conversion).c_str(), argument->GetSigned())
                          : Platform::Format((piece.spec + u"I64" + conversion).c_str(), argument->GetUnsigned());
            break;
        case Kind::Real:
            result += Platform::Format((piece.spec + conversion).c_str(), argument->GetReal());
            break;
        case Kind::Text:
            // In a wide format "%s" takes a wide text.
            result += Platform::Format((piece.spec + u"s").c_str(), argument->GetText().GetBuffer());
            break;
        }
        ++argument;
    }
    return WideString(result.c_str(), static_cast<int32_t>(result.size()));
}

} // namespace HY::SkinTextFormat
