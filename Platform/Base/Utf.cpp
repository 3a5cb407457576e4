#include "Platform/Base/Utf.h"

#include <cstdint>

namespace Platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at text[pos]. Returns the number of bytes consumed, or 0 with
// `bad` set to the length of the maximal ill-formed subpart (at least 1).
size_t DecodeOne(std::string_view text, size_t pos, char32_t& out, size_t& bad)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    const uint8_t lead = byte(0);
    bad = 1;
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    char32_t value = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) {
            bad = i;
            return 0;
        }
        const uint8_t b = byte(i);
        const uint8_t lo = i == 1 ? low : 0x80;
        const uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            bad = i;
            return 0;
        }
        value = (value << 6) | (b & 0x3F);
    }
    out = value;
    return length;
}

void Append(std::u16string& out, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// What becomes of a byte sequence that is not UTF-8, and of the user's "\".
enum class Decoding {
    Strict,   // refused
    Replace,  // U+FFFD for each maximal ill-formed subpart
    Bytes,    // each byte as U+DC00 + byte, and so each byte of a character of the name range
    Name,     // as Bytes, and "\" carried as kNameBackslash
    Wtf8,     // an encoded unpaired surrogate is that surrogate; any other ill-formed byte as Bytes
};

bool InNameRange(char32_t c) { return c >= kNameRangeFirst && c <= kNameRangeLast; }

// An unpaired surrogate written as if it were a character (ED A0 80 - ED BF BF): its unit, or 0.
char16_t EncodedSurrogate(std::string_view text, size_t pos)
{
    if (pos + 2 >= text.size() || static_cast<uint8_t>(text[pos]) != 0xED)
        return 0;
    const uint8_t second = static_cast<uint8_t>(text[pos + 1]);
    const uint8_t third = static_cast<uint8_t>(text[pos + 2]);
    if (second < 0xA0 || second > 0xBF || third < 0x80 || third > 0xBF)
        return 0;
    return static_cast<char16_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F));
}

void AppendEscapedBytes(std::u16string& out, std::string_view bytes)
{
    for (const char b : bytes)
        out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(b)));
}

// Replaces out's text, keeping its room (a string kept for the purpose allocates nothing once it
// has held a text that long).
bool DecodeInto(std::string_view text, Decoding decoding, std::u16string& out)
{
    out.clear();
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        size_t bad = 0;
        const size_t used = DecodeOne(text, pos, c, bad);
        if (used == 0 && decoding == Decoding::Wtf8) {
            if (const char16_t unit = EncodedSurrogate(text, pos); unit != 0) {
                out.push_back(unit);
                pos += 3;
                continue;
            }
        }
        if (used == 0) {
            switch (decoding) {
            case Decoding::Strict:
                return false;
            case Decoding::Replace:
                Append(out, kReplacement);
                break;
            case Decoding::Bytes:
            case Decoding::Name:
            case Decoding::Wtf8:
                AppendEscapedBytes(out, text.substr(pos, bad));
                break;
            }
            pos += bad;
            continue;
        }
        if (decoding == Decoding::Name && c == u'\\')
            out.push_back(kNameBackslash);
        else if ((decoding == Decoding::Bytes || decoding == Decoding::Name) && InNameRange(c))
            AppendEscapedBytes(out, text.substr(pos, used)); // so that it never comes back as "\"
        else
            Append(out, c);
        pos += used;
    }
    return true;
}

// What becomes of a surrogate that has no partner, and of the two backslashes.
enum class Encoding {
    Replace,  // U+FFFD
    Bytes,    // U+DC80-U+DCFF its byte; any other refused
    Name,     // as Bytes, "\" as "/" and kNameBackslash as "\"
    NameText, // as Name, "\" kept and any other unpaired surrogate U+FFFD
    Wtf8,     // an unpaired surrogate written as if it were a character
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool EncodeInto(std::u16string_view text, Encoding encoding, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (encoding != Encoding::Replace && encoding != Encoding::Wtf8 && c >= 0xDC80 && c <= 0xDCFF) {
                out.push_back(static_cast<char>(c - 0xDC00));
                continue;
            }
            if (encoding == Encoding::Bytes || encoding == Encoding::Name)
                return false;
            if (encoding != Encoding::Wtf8)
                c = kReplacement;
        } else if (encoding == Encoding::Name && c == u'\\') {
            c = u'/';
        } else if ((encoding == Encoding::Name || encoding == Encoding::NameText) && c == kNameBackslash) {
            c = u'\\';
        }
        AppendUtf8(out, c);
    }
    return true;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    DecodeInto(text, Decoding::Replace, out);
    return out;
}

void Utf8ToUtf16(std::string_view text, std::u16string& out) { DecodeInto(text, Decoding::Replace, out); }

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text)
{
    std::u16string out;
    if (!DecodeInto(text, Decoding::Strict, out))
        return std::nullopt;
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    EncodeInto(text, Encoding::Replace, out);
    return out;
}

std::u16string BytesToUtf16(std::string_view bytes)
{
    std::u16string out;
    DecodeInto(bytes, Decoding::Bytes, out);
    return out;
}

std::optional<std::string> Utf16ToBytes(std::u16string_view text)
{
    std::string out;
    if (!EncodeInto(text, Encoding::Bytes, out))
        return std::nullopt;
    return out;
}

std::u16string NameToUtf16(std::string_view name)
{
    std::u16string out;
    DecodeInto(name, Decoding::Name, out);
    return out;
}

std::optional<std::string> NameToBytes(std::u16string_view name)
{
    std::string out;
    if (!EncodeInto(name, Encoding::Name, out))
        return std::nullopt;
    return out;
}

std::u16string NameToShown(std::u16string_view name)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    const auto escape = [&](char16_t letter, char32_t value, int width) {
        out += u'\\';
        out += letter;
        for (int shift = 4 * (width - 1); shift >= 0; shift -= 4)
            out += digits[(value >> shift) & 0xF];
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0xDC80 && c <= 0xDCFF) {
            // A run of a name's bytes: each character they spell by its number, any other byte by its own.
            std::string bytes;
            for (; i < name.size() && name[i] >= 0xDC80 && name[i] <= 0xDCFF; ++i)
                bytes.push_back(static_cast<char>(name[i] - 0xDC00));
            --i;
            for (size_t at = 0; at < bytes.size();) {
                char32_t decoded = 0;
                size_t bad = 0;
                if (const size_t used = DecodeOne(bytes, at, decoded, bad); used != 0) {
                    escape(u'u', decoded, decoded > 0xFFFF ? 6 : 4);
                    at += used;
                } else {
                    for (size_t k = 0; k < bad; ++k)
                        escape(u'x', static_cast<uint8_t>(bytes[at + k]), 2);
                    at += bad;
                }
            }
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            out += c;
            out += name[++i];
        } else if (c == kNameBackslash) {
            out += u'\\';
        } else if ((c >= 0xD800 && c <= 0xDFFF) || InNameRange(c) || c < 0x20 || c == 0x7F) {
            escape(c < 0x80 ? u'x' : u'u', c, c < 0x80 ? 2 : 4);
        } else {
            out += c;
        }
    }
    return out;
}

std::string Utf16ToWtf8(std::u16string_view text)
{
    std::string out;
    EncodeInto(text, Encoding::Wtf8, out);
    return out;
}

std::u16string Wtf8ToUtf16(std::string_view bytes)
{
    std::u16string out;
    DecodeInto(bytes, Decoding::Wtf8, out);
    return out;
}

std::string NameToText(std::u16string_view name)
{
    std::string out;
    EncodeInto(name, Encoding::NameText, out);
    return out;
}

} // namespace Platform
