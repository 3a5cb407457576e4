/*
 * Turns registry text into a key tree and a tree back into text. Loading first checks who could
 * have changed the file, then reads it whole and parses it line by line: a key line selects a
 * node, and the value lines after it fill that node. Writing walks the tree depth first and gives
 * a value a readable form if that form restores the same type and bytes, else raw hex. Reader and
 * writer must change together, since an escape or form known to one side alone breaks the round
 * trip.
 */
#include "Platform/Registry/RegistryFile.h"

#include "Platform/Files/OwnedPaths.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/RegistryText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

using RegistryText::EqualNoCase;
using RegistryText::FromUtf8;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller checks IsHexDigit first: whatever is neither a decimal digit nor a lower-case letter
// is taken for 'A' to 'F' without a test.
unsigned HexValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Parses exactly `digits` hex digits at text[pos].
std::optional<uint32_t> ParseHexDigits(std::string_view text, size_t pos, size_t digits)
{
    // Checked before the loop so that a sequence cut off by the end of the text gives nullopt
    // instead of a read past it. The result holds 32 bits, so callers ask for at most 8 digits.
    if (pos + digits > text.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (!IsHexDigit(text[pos + i])) return std::nullopt;
        // The first digit is the most significant: "1f" gives 1, then (1 << 4) | 15 = 31.
        value = (value << 4) | HexValue(text[pos + i]);
    }
    return value;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Stores the low byte first whatever the host's byte order, so u'A' (0x0041) becomes 41 00.
// UnitsOf reverses this.
void AppendUnitsLE(std::vector<uint8_t>& out, std::u16string_view units)
{
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

// Joins bytes in pairs, low byte first. An odd last byte would be dropped by the division, which
// is why WriteValue calls this for even sizes only.
std::u16string UnitsOf(const std::vector<uint8_t>& data)
{
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

// In UTF-16 a character above U+FFFF is a high unit followed by a low one; either of them alone
// has no UTF-8 form and needs an escape.
bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reader of one line of a value: a cursor over the line with the line's own error text.
class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    bool AtEnd() const { return pos_ >= line_.size(); }
    // Gives '\0' at the end, so Take fails there for the punctuation the parser asks for and needs
    // no end check of its own.
    char Peek() const { return AtEnd() ? '\0' : line_[pos_]; }
    bool Take(char c)
    {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    void SkipSpaces()
    {
        while (!AtEnd() && IsSpace(line_[pos_])) ++pos_;
    }
    // Leaves the cursor on c without consuming it. If c does not occur, the rest of the line is
    // returned and the caller's following Take(c) reports the error.
    std::string_view TakeUntil(char c)
    {
        const size_t start = pos_;
        while (!AtEnd() && line_[pos_] != c) ++pos_;
        return line_.substr(start, pos_ - start);
    }

    // A quoted string with backslash escapes; the text between escapes is valid UTF-8 (the
    // whole line was checked).
    bool QuotedString(std::u16string& out, std::string& error)
    {
        if (!Take('"')) {
            error = "expected a quoted string";
            return false;
        }
        out.clear();
        // Start of the plain text not copied yet. It is converted in whole runs, not byte by byte,
        // so that multi-byte characters stay together; the quote and the backslash are ASCII and
        // cannot occur inside one.
        size_t run = pos_;
        auto flush = [&] { out += FromUtf8(line_.substr(run, pos_ - run)); };
        while (true) {
            if (AtEnd()) {
                error = "unterminated string";
                return false;
            }
            const char c = line_[pos_];
            if (c == '"') {
                flush();
                ++pos_;
                return true;
            }
            if (c != '\\') {
                ++pos_;
                continue;
            }
            // The text before the backslash goes out first, to keep it ahead of the unit that the
            // escape adds.
            flush();
            if (pos_ + 1 >= line_.size()) {
                error = "unterminated string";
                return false;
            }
            const char e = line_[pos_ + 1];
            pos_ += 2;
            switch (e) {
            case '\\': out.push_back(u'\\'); break;
            case '"': out.push_back(u'"'); break;
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 't': out.push_back(u'\t'); break;
            case '0': out.push_back(u'\0'); break;
            // Adds one UTF-16 unit and does not check for surrogates. That lets an unpaired
            // surrogate from the writer come back unchanged, and a character above U+FFFF can be
            // given as two escapes.
            case 'u': {
                const auto unit = ParseHexDigits(line_, pos_, 4);
                if (!unit) {
                    error = "\\u must be followed by four hexadecimal digits";
                    return false;
                }
                out.push_back(static_cast<char16_t>(*unit));
                pos_ += 4;
                break;
            }
            default:
                error = std::string("unknown escape \\") + e;
                return false;
            }
            // The next plain run begins after the escape; without this the next flush would copy
            // the escape's own characters too.
            run = pos_;
        }
    }

    // Comma-separated two-digit hexadecimal bytes up to the end of the line (may be none).
    bool HexBytes(std::vector<uint8_t>& out, std::string& error)
    {
        SkipSpaces();
        // Empty data is valid: "hex:" gives a value of zero bytes.
        if (AtEnd()) return true;
        while (true) {
            const auto byte = ParseHexDigits(line_, pos_, 2);
            // The look at a third digit refuses "7ff" with the message about two digits, where the
            // comma check below would give a misleading one.
            if (!byte || (pos_ + 2 < line_.size() && IsHexDigit(line_[pos_ + 2]))) {
                error = "expected a byte of two hexadecimal digits";
                return false;
            }
            out.push_back(static_cast<uint8_t>(*byte));
            pos_ += 2;
            SkipSpaces();
            if (AtEnd()) return true;
            if (!Take(',')) {
                error = "expected ',' between bytes";
                return false;
            }
            // After a comma the loop goes back to demand a byte, so "00," is an error.
            SkipSpaces();
        }
    }

    // 1 to `maxDigits` hexadecimal digits up to the end of the line.
    bool HexNumber(size_t maxDigits, uint64_t& value, std::string& error)
    {
        // Takes the rest of the line as the number. Run has already trimmed trailing blanks, so a
        // space found here, as in "dword: 3", is refused.
        const std::string_view digits = line_.substr(pos_);
        if (digits.empty() || digits.size() > maxDigits) {
            error = "expected 1 to " + std::to_string(maxDigits) + " hexadecimal digits";
            return false;
        }
        value = 0;
        for (char c : digits) {
            if (!IsHexDigit(c)) {
                error = "expected 1 to " + std::to_string(maxDigits) + " hexadecimal digits";
                return false;
            }
            // With at most 16 digits, the limit ValueLine's types use, the shifts lose no bits of
            // the 64-bit value.
            value = (value << 4) | HexValue(c);
        }
        pos_ = line_.size();
        return true;
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
};

// Decodes one component of a key line: UTF-8 with %XX and %uXXXX escapes.
bool DecodeKeyComponent(std::string_view raw, std::u16string& out, std::string& error)
{
    out.clear();
    // As in QuotedString, run marks the start of plain text that is still to be converted.
    size_t run = 0;
    size_t pos = 0;
    while (pos < raw.size()) {
        if (raw[pos] != '%') {
            ++pos;
            continue;
        }
        out += FromUtf8(raw.substr(run, pos - run));
        std::optional<uint32_t> unit;
        // 'u' is no hexadecimal digit, so "%u" cannot be mistaken for the start of a two-digit
        // escape.
        if (pos + 1 < raw.size() && raw[pos + 1] == 'u') {
            unit = ParseHexDigits(raw, pos + 2, 4);
            // pos may now lie past the end if the escape is cut short, but then unit is empty and
            // the function returns before pos is used.
            pos += 6;
        } else {
            unit = ParseHexDigits(raw, pos + 1, 2);
            // Two digits stand for ASCII alone. "%e9" is refused, as it could be meant as a UTF-8
            // byte or as a unit; "%u00e9" is unambiguous.
            if (unit && *unit >= 0x80) unit.reset();
            pos += 3;
        }
        if (!unit) {
            error = "bad escape in key name (expected %XX below %80 or %uXXXX)";
            return false;
        }
        out.push_back(static_cast<char16_t>(*unit));
        run = pos;
    }
    out += FromUtf8(raw.substr(run));
    return true;
}

// For error messages only: nothing is escaped, so the result is not fit for the file. WriteQuoted
// does that.
std::string Quote(std::u16string_view text) { return "\"" + RegistryText::ToUtf8(text) + "\""; }

// Holds the state of one pass over a text: the tree being filled and the key that value lines go
// to. Run stops at the first error and leaves the nodes and values added so far in the tree.
class Parser {
public:
    explicit Parser(RegistryKeyNode& top) : top_(top) {}

    std::optional<RegistryFileError> Run(std::string_view text)
    {
        if (text.size() > kMaxRegistryFileSize)
            return RegistryFileError{0, "the file is larger than " + std::to_string(kMaxRegistryFileSize >> 20) + " MiB"};
        // Editors on some systems save UTF-8 with a byte-order mark; it is no part of the text.
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        // substr shortens itself to the text, so a text of fewer than three bytes compares unequal
        // and is left alone.
        if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
        size_t pos = 0;
        size_t lineNumber = 0;
        bool header = false;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            // The last line may lack a line end. In that case pos passes the end of the text and
            // the loop stops.
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            ++lineNumber;
            // Accepts files with CR LF line ends. This precedes the header comparison, which would
            // fail on the CR.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Checks the whole line once, comments included, so later steps can convert pieces of
            // it with the plain FromUtf8 and need no error path.
            if (!RegistryText::FromUtf8Strict(line)) return RegistryFileError{lineNumber, "the line is not valid UTF-8 text"};
            if (!header) {
                // Compared before blanks are trimmed and comments skipped, so the header must be
                // the very first line and match exactly.
                if (line != kRegistryFileHeader)
                    return RegistryFileError{lineNumber, "expected the first line \"" + std::string(kRegistryFileHeader) + "\""};
                header = true;
                continue;
            }
            while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
            while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
            if (line.empty() || line.front() == '#' || line.front() == ';') continue;
            std::string error;
            bool ok = false;
            if (line.front() == '[')
                ok = KeyLine(line, error);
            else if (line.front() == '"' || line.front() == '@')
                ok = ValueLine(line, error);
            else
                error = "expected a key line \"[...]\" or a value line \"\"name\"=type:data\"";
            if (!ok) return RegistryFileError{lineNumber, error};
        }
        // Reached without a header only when there was no line at all, that is, for an empty text
        // or one with nothing but the byte-order mark.
        if (!header) return RegistryFileError{1, "the file is empty (expected the first line \"" + std::string(kRegistryFileHeader) + "\")"};
        return std::nullopt;
    }

private:
    bool KeyLine(std::string_view line, std::string& error)
    {
        if (line.size() < 2 || line.back() != ']') {
            error = "a key line must end with ']'";
            return false;
        }
        // "[]" passes the check above and gives an empty path, which is then refused as an empty
        // key name.
        const std::string_view path = line.substr(1, line.size() - 2);
        RegistryKeyNode* node = &top_;
        size_t start = 0;
        size_t depth = 0;
        while (true) {
            // For the last component find gives npos, which min turns into the path's size; the
            // loop ends on that value.
            const size_t end = std::min(path.find('\\', start), path.size());
            std::u16string name;
            // The path is split before escapes are decoded, so an escaped backslash does not
            // separate keys. "a%5cb" arrives as one name holding a backslash and is refused below.
            if (!DecodeKeyComponent(path.substr(start, end - start), name, error)) return false;
            if (name.empty()) {
                error = "empty key name in the path";
                return false;
            }
            if (name.find(u'\\') != std::u16string::npos) {
                error = "a key name cannot hold a backslash";
                return false;
            }
            if (!IsValidKeyName(name)) {
                error = "key name longer than " + std::to_string(kMaxKeyNameLength) + " characters";
                return false;
            }
            // Only the first component is tested, so the hives are the sole keys allowed directly
            // under the top.
            if (depth == 0 && !EqualNoCase(name, u"Machine") && !EqualNoCase(name, u"User")) {
                error = "a key path starts with Machine or User";
                return false;
            }
            if (++depth > kMaxKeyDepth) {
                error = "key path deeper than " + std::to_string(kMaxKeyDepth) + " keys";
                return false;
            }
            // An existing key is reused, so a second section for the same key adds to it. The raw
            // pointer stays good after child goes, because the parent's list keeps the node.
            auto child = node->FindSubkey(name);
            node = child ? child.get() : node->AddSubkey(std::move(name)).get();
            if (end == path.size()) break;
            start = end + 1;
        }
        // Set once the whole path is accepted, so value lines cannot land in a parent of a refused
        // key.
        current_ = node;
        return true;
    }

    bool ValueLine(std::string_view line, std::string& error)
    {
        if (!current_) {
            error = "a value line before the first key line";
            return false;
        }
        LineReader reader(line);
        std::u16string name;
        // '@' leaves the name empty, which is how the key's default value is stored; a name
        // written as "" means the same value.
        if (!reader.Take('@') && !reader.QuotedString(name, error)) return false;
        if (!IsValidValueName(name)) {
            error = "value name longer than " + std::to_string(kMaxValueNameLength) + " characters";
            return false;
        }
        // The search covers the node and not just the current section, so a value repeated under a
        // second line for the same key is found too.
        if (current_->FindValue(name)) {
            error = "the value " + Quote(name) + " appears twice in the key";
            return false;
        }
        if (!reader.Take('=')) {
            error = "expected '=' after the value name";
            return false;
        }
        // The type is taken as it stands: "dword :3" gives the type "dword " and is refused as
        // unknown.
        const std::string_view type = reader.TakeUntil(':');
        if (!reader.Take(':')) {
            error = "expected type:data after '='";
            return false;
        }
        ULONG valueType = REG_NONE;
        std::vector<uint8_t> data;
        if (!Data(reader, type, valueType, data, error)) return false;
        // Matters for sz and expand_sz, whose data ends at the closing quote; the other forms read
        // up to the end of the line themselves.
        reader.SkipSpaces();
        if (!reader.AtEnd()) {
            error = "unexpected text after the data";
            return false;
        }
        // The key is touched only after the whole line has been accepted.
        current_->SetValue(name, valueType, data);
        return true;
    }

    // Appends to data, which the caller passes empty, and sets the type. It returns false with
    // error set on the first thing it cannot read.
    static bool Data(LineReader& reader, std::string_view type, ULONG& valueType, std::vector<uint8_t>& data, std::string& error)
    {
        if (type == "dword" || type == "qword") {
            const bool dword = type == "dword";
            uint64_t number = 0;
            if (!reader.HexNumber(dword ? 8 : 16, number, error)) return false;
            valueType = dword ? REG_DWORD : REG_QWORD;
            // Low byte first, as the data is kept in memory: 00000003 becomes 03 00 00 00.
            for (size_t i = 0; i < (dword ? 4u : 8u); ++i) data.push_back(static_cast<uint8_t>(number >> (8 * i)));
            return true;
        }
        if (type == "sz" || type == "expand_sz") {
            std::u16string text;
            if (!reader.QuotedString(text, error)) return false;
            // The file leaves the terminating zero out, so sz:"" gives two bytes of data and not
            // none. Truly empty data is written as hex(1): instead.
            text.push_back(u'\0');
            valueType = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
            AppendUnitsLE(data, text);
            return true;
        }
        if (type == "multi_sz") {
            valueType = REG_MULTI_SZ;
            reader.SkipSpaces();
            while (!reader.AtEnd()) {
                std::u16string text;
                if (!reader.QuotedString(text, error)) return false;
                // In the data an empty string is a lone zero, which would look like the end of the
                // list.
                if (text.empty()) {
                    error = "an empty string cannot stand in a multi_sz list (write the value as hex(7))";
                    return false;
                }
                text.push_back(u'\0');
                AppendUnitsLE(data, text);
                reader.SkipSpaces();
                if (reader.AtEnd()) break;
                if (!reader.Take(',')) {
                    error = "expected ',' between strings";
                    return false;
                }
                reader.SkipSpaces();
            }
            // The zero that ends the list is added even with no strings. "a","b" gives the units a
            // 0 b 0 0, ten bytes; an empty list gives two bytes.
            AppendUnitsLE(data, std::u16string(1, u'\0'));
            return true;
        }
        if (type == "hex") {
            valueType = REG_BINARY;
            return reader.HexBytes(data, error);
        }
        // The size test asks for at least one digit: "hex()" has five characters and falls through
        // to the unknown type error.
        if (type.size() > 5 && type.substr(0, 4) == "hex(" && type.back() == ')') {
            const std::string_view digits = type.substr(4, type.size() - 5);
            // The length is tested first, as more than 8 digits would overflow the 32-bit result
            // of ParseHexDigits.
            if (digits.size() > 8 || !ParseHexDigits(digits, 0, digits.size())) {
                error = "hex(type) needs a type of 1 to 8 hexadecimal digits";
                return false;
            }
            valueType = *ParseHexDigits(digits, 0, digits.size());
            return reader.HexBytes(data, error);
        }
        error = "unknown value type \"" + std::string(type) + "\" (dword, qword, sz, expand_sz, multi_sz, hex, hex(N))";
        return false;
    }

    RegistryKeyNode& top_;
    // Points into the tree under top_ and stays null until the first key line.
    RegistryKeyNode* current_ = nullptr;
};

// Writer --------------------------------------------------------------------------------------

// The writer's output is a std::string, or a ByteCounter when only the size of the text is
// wanted (a value's line, before a value too large for the file is taken).
struct ByteCounter {
    size_t size = 0;
    // Offers the two operations the templates use on a std::string and counts what they would
    // append, so one set of writer code serves both outputs.
    void push_back(char) { ++size; }
    ByteCounter& operator+=(std::string_view text)
    {
        size += text.size();
        return *this;
    }
};

// Goes through UTF-16 because ToUtf8 takes units. Above U+FFFF the character is split again:
// U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
template <class Out>
void AppendUtf8(Out& out, char32_t c)
{
    std::u16string units;
    if (c >= 0x10000) {
        units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(c));
    }
    out += RegistryText::ToUtf8(units);
}

// Masks v itself, so callers may pass a value with higher bits still set.
char HexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Writes exactly `digits` digits, highest first, with leading zeros; higher bits of the value are
// cut off.
template <class Out>
void AppendHex(Out& out, uint64_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) out.push_back(HexDigit(static_cast<unsigned>(value >> (4 * i))));
}

// Walks UTF-16 text, handing each unit that needs an escape to `escape` and every other
// character (surrogate pairs joined) to the UTF-8 output.
template <class Out, typename Escape>
void WriteText(Out& out, std::u16string_view text, Escape escape)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // Pairs are joined before escape sees them, so a surrogate that reaches the callback is
        // known to be unpaired.
        if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (!escape(out, u)) {
            AppendUtf8(out, u);
        }
    }
}

void WriteKeyName(std::string& out, std::u16string_view name)
{
    WriteText(out, name, [](std::string& o, char16_t u) {
        // An unpaired surrogate cannot be written as valid UTF-8, and the reader refuses a line
        // that is not.
        if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            o += "%u";
            AppendHex(o, u, 4);
            return true;
        }
        // '%' must be escaped because the reader takes it for an escape, and a raw line feed would
        // split the key line. "50%" is written as "50%25".
        if (u == u'%' || u < 0x20 || u == 0x7F) {
            o.push_back('%');
            AppendHex(o, u, 2);
            return true;
        }
        return false;
    });
}

template <class Out>
void WriteQuoted(Out& out, std::u16string_view text)
{
    out.push_back('"');
    WriteText(out, text, [](Out& o, char16_t u) {
        switch (u) {
        case u'\\': o += "\\\\"; return true;
        case u'"': o += "\\\""; return true;
        case u'\n': o += "\\n"; return true;
        case u'\r': o += "\\r"; return true;
        case u'\t': o += "\\t"; return true;
        case u'\0': o += "\\0"; return true;
        default: break;
        }
        // The remaining control characters and unpaired surrogates have no short escape and take
        // four digits, which QuotedString turns back into the same unit.
        if (u < 0x20 || u == 0x7F || IsHighSurrogate(u) || IsLowSurrogate(u)) {
            o += "\\u";
            AppendHex(o, u, 4);
            return true;
        }
        return false;
    });
    out.push_back('"');
}

// Must agree with the std::string form below: two digits per byte and a comma between bytes, so
// three bytes take 8 characters.
void WriteHexBytes(ByteCounter& out, const std::vector<uint8_t>& data)
{
    // Without the test for empty data the subtraction would wrap around to a huge size.
    out.size += data.empty() ? 0 : 3 * data.size() - 1;
}

void WriteHexBytes(std::string& out, const std::vector<uint8_t>& data)
{
    if (data.empty()) return;
    // Written in place: a large value is a few megabytes of text.
    const size_t start = out.size();
    // Grown once to the exact final length, before the pointer is taken, since resizing may move
    // the text.
    out.resize(start + 3 * data.size() - 1);
    char* p = out.data() + start;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) *p++ = ',';
        *p++ = HexDigit(data[i] >> 4);
        *p++ = HexDigit(data[i]);
    }
}

// The strings of canonical multi_sz data ("a\0b\0\0", or "\0" for none), else nullopt.
std::optional<std::vector<std::u16string_view>> MultiStrings(std::u16string_view units)
{
    if (units.empty() || units.back() != u'\0') return std::nullopt;
    // The views point into the caller's units, which must outlive the result.
    std::vector<std::u16string_view> strings;
    if (units.size() == 1) return strings;
    // With the list's final zero gone, what remains is strings that each end in their own zero.
    units.remove_suffix(1);
    while (!units.empty()) {
        const size_t end = units.find(u'\0');
        // An empty string, or a last one without its own zero, cannot be written as multi_sz and
        // come back the same. "a\0" becomes "a" here, has no zero left and is refused, so the
        // caller writes hex.
        if (end == 0 || end == std::u16string_view::npos) return std::nullopt;
        strings.push_back(units.substr(0, end));
        units.remove_prefix(end + 1);
    }
    return strings;
}

template <class Out>
void WriteValue(Out& out, const RegistryValue& value)
{
    if (value.name.empty())
        out.push_back('@');
    else
        WriteQuoted(out, value.name);
    out.push_back('=');
    const auto& data = value.data;
    const bool even = data.size() % 2 == 0;
    // Only the string types are read as text, and only the fixed sizes as numbers.
    const bool text = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
    // Left empty for an odd size, which cannot be UTF-16; the text forms below then fail their
    // tests and the bytes go out as hex.
    const std::u16string units = even && text ? UnitsOf(data) : std::u16string();
    // Built from the last byte down because the data is stored low byte first. It stays 0 beyond 8
    // bytes, where no branch uses it.
    uint64_t number = 0;
    if (data.size() <= 8)
        for (size_t i = data.size(); i-- > 0;) number = (number << 8) | data[i];

    // The size counts as much as the type: a REG_DWORD of three bytes goes to the last branch and
    // is written as hex(4).
    if (value.type == REG_DWORD && data.size() == 4) {
        out += "dword:";
        AppendHex(out, number, 8);
    } else if (value.type == REG_QWORD && data.size() == 8) {
        out += "qword:";
        AppendHex(out, number, 16);
    } else if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && even && !units.empty() && units.back() == u'\0') {
        out += value.type == REG_SZ ? "sz:" : "expand_sz:";
        // Drops exactly one zero, the one the reader adds back. Data "a\0\0" is written as "a\0"
        // in quotes and returns with both zeros.
        WriteQuoted(out, std::u16string_view(units).substr(0, units.size() - 1));
    } else if (const auto strings = value.type == REG_MULTI_SZ && even ? MultiStrings(units) : std::nullopt) {
        out += "multi_sz:";
        for (size_t i = 0; i < strings->size(); ++i) {
            if (i) out.push_back(',');
            WriteQuoted(out, (*strings)[i]);
        }
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        WriteHexBytes(out, data);
    } else {
        out += "hex(";
        std::string type;
        AppendHex(type, value.type, 8);
        // Removes leading zeros but keeps one digit: type 4 turns from "00000004" into "4", and
        // type 0 into "0".
        type.erase(0, std::min(type.find_first_not_of('0'), type.size() - 1));
        out += type + "):";
        WriteHexBytes(out, data);
    }
    out.push_back('\n');
}

// path is already escaped and is written as it stands; each level adds its own escaped name for
// the children.
void WriteKey(std::string& out, const RegistryKeyNode& node, const std::string& path)
{
    // Keys with subkeys need no line of their own: their children's lines create them. Nor do
    // the keys that every registry has (the hives and the current user's key).
    const bool hive = node.parent && !node.parent->parent;
    const bool always = hive || (node.parent && node.parent->parent && !node.parent->parent->parent &&
                                 EqualNoCase(node.parent->name, u"User") && EqualNoCase(node.name, u".Default"));
    // A key without values is written only if it is a leaf, as nothing else in the file would
    // recreate it.
    if (!node.values.empty() || (node.subkeys.empty() && !always)) {
        out += "\n[" + path + "]\n";
        for (const auto& value : node.values) WriteValue(out, value);
    }
    for (const auto& child : node.subkeys) {
        std::string childPath = path + "\\";
        WriteKeyName(childPath, child->name);
        WriteKey(out, *child, childPath);
    }
}

} // namespace

std::optional<RegistryFileError> ParseRegistryText(std::string_view text, RegistryKeyNode& top)
{
    // A new Parser for each call, so no current key carries over from an earlier text.
    return Parser(top).Run(text);
}

std::string FormatRegistryText(const RegistryKeyNode& top)
{
    std::string out(kRegistryFileHeader);
    out.push_back('\n');
    // The top key has no name in the file; paths start at its children.
    for (const auto& hive : top.subkeys) {
        std::string path;
        WriteKeyName(path, hive->name);
        WriteKey(out, *hive, path);
    }
    return out;
}

size_t RegistryValueTextSize(const RegistryValue& value)
{
    // Runs the same WriteValue as the real output, so the count cannot drift from what
    // FormatRegistryText writes for this value.
    ByteCounter counter;
    WriteValue(counter, value);
    return counter.size;
}

std::string DescribeRegistryFileError(const std::string& path, const RegistryFileError& error)
{
    return error.line ? path + ":" + std::to_string(error.line) + ": " + error.message : path + ": " + error.message;
}

std::optional<RegistryFileError> LoadRegistryFile(const std::string& path, RegistryKeyNode& top, bool& missing)
{
    // The registry names the libraries programs load and the programs they start: a file that
    // another user could have put or changed is not read at all.
    if (const std::optional<std::string> why = FindFileOpenToOthers(path))
        return RegistryFileError{0, *why + "; a registry another user could change is not read"};
    SharedFileContent content;
    if (const auto error = ReadSharedFile(path, kMaxRegistryFileSize, content))
        return RegistryFileError{0, *error};
    // Set only once the ownership check and the read have passed; on an earlier error the caller's
    // variable keeps its old content. A missing file leaves top as it was.
    missing = content.missing;
    if (missing) return std::nullopt;
    return ParseRegistryText(content.text, top);
}

} // namespace Platform
