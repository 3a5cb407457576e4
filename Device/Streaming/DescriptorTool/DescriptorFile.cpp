/*
 * Turns files into descriptor bytes and strings, and cleans text for display. ReadTextFile or
 * ReadBinaryFile loads the input under a size limit; hex text goes through ParseHexBytes, and the
 * resulting bytes go to SplitDescriptorSet, whose result DriverConfigurationIndex takes to pick a
 * block. ParseStringTable reads the strings that accompany a set, and MakeStringDescriptor encodes
 * one string as a descriptor. The parsers stop at the first bad line with a message, while the
 * splitter records problems and still returns what it could cut. The functions share no state.
 */
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/Base/Utf.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Format/Format.h"

namespace {

// Returns -1 for a character that is not a hex digit; ParseHexBytes uses the sign as its test and
// computes values only once a whole token has passed.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// At most 16 characters of a token, as C escapes where they are not printable ASCII, so that
// neither the size nor the bytes of a bad input reach the terminal.
std::string QuoteToken(std::string_view token)
{
    constexpr size_t kShown = 16;
    std::string quoted = "\"";
    for (const char c : token.substr(0, kShown)) {
        // Where char is signed, bytes from 0x80 up are negative; the cast makes 0xE9 print as
        // \xe9.
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that a literal \x1b in the input cannot be mistaken
        // for an escaped control byte.
        if (c == '"' || c == '\\')
            quoted += {'\\', c};
        else if (u < 0x20 || u >= 0x7F)
            quoted += Platform::Format("\\x%02x", u);
        else
            quoted += c;
    }
    quoted += '"';
    if (token.size() > kShown)
        quoted += Platform::Format(" (%zu characters in all)", token.size());
    return quoted;
}

} // namespace

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string& error)
{
    std::vector<uint8_t> bytes;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline. Without this case npos + 1 would wrap to 0, the same
        // text would come back and the loop would not end.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));

        size_t i = 0;
        while (i < line.size()) {
            // The carriage return of a CRLF line counts as whitespace and is skipped here.
            if (std::isspace(static_cast<unsigned char>(line[i])) || line[i] == ',') {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != ',')
                ++end;
            std::string_view token = line.substr(i, end - i);
            i = end;
            // The prefix goes only when something follows it: "0x12" becomes "12", while a bare
            // "0x" stays whole and fails on its x.
            if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
                token.remove_prefix(2);
            const bool allHex = std::all_of(token.begin(), token.end(), [](char c) { return HexDigit(c) >= 0; });
            // One digit is a byte of its own ("7" is 0x07), but a longer run must have an even
            // length: "123" could be split in two ways, and the pair loop below would read past
            // its end.
            if (!allHex || (token.size() > 2 && token.size() % 2 != 0)) {
                error = Platform::Format("line %u: %s is not a hex byte", static_cast<unsigned>(lineNumber),
                                         QuoteToken(token).c_str());
                return std::nullopt;
            }
            if (token.size() <= 2) {
                // "1F" gives 1 * 16 + 15 = 31.
                bytes.push_back(static_cast<uint8_t>(token.size() == 1 ? HexDigit(token[0])
                                                                       : HexDigit(token[0]) * 16 + HexDigit(token[1])));
                continue;
            }
            for (size_t k = 0; k < token.size(); k += 2)
                bytes.push_back(static_cast<uint8_t>(HexDigit(token[k]) * 16 + HexDigit(token[k + 1])));
        }
    }
    return bytes;
}

DescriptorSet SplitDescriptorSet(std::span<const uint8_t> bytes)
{
    DescriptorSet set;
    constexpr size_t kDeviceSize = 18;
    if (bytes.size() < kDeviceSize) {
        set.Problems.push_back(Platform::Format("the input holds %u bytes, fewer than a device descriptor (18)",
                                                static_cast<unsigned>(bytes.size())));
        // A short input is kept as it is, so Device may hold fewer than 18 bytes and readers must
        // check its size before indexing.
        set.Device.assign(bytes.begin(), bytes.end());
        return set;
    }
    set.Device.assign(bytes.begin(), bytes.begin() + kDeviceSize);
    std::span<const uint8_t> rest = bytes.subspan(kDeviceSize);
    if (rest.empty())
        set.Problems.push_back("the input holds no configuration descriptor");
    size_t count = 0;
    while (!rest.empty()) {
        // Taking all the rest is the fallback, which also ensures that each pass consumes
        // something.
        size_t take = rest.size();
        if (rest.size() >= 4) {
            // The length is little-endian: bytes 0x20 0x01 give 0x0120, 288. A total below 9, the
            // size of the configuration descriptor itself, is refused; a total of 0 would
            // otherwise loop without end.
            const size_t total = rest[2] | (rest[3] << 8);
            if (total >= 9 && total <= rest.size())
                take = total;
        }
        // Counting goes on past the limit, without storing, so that the message below can give the
        // full number.
        if (++count <= kMaxUsbConfigurations)
            set.Configurations.emplace_back(rest.begin(), rest.begin() + take);
        rest = rest.subspan(take);
    }
    if (count > kMaxUsbConfigurations)
        set.Problems.push_back(Platform::Format("the input holds %zu configurations, more than the %zu USB allows; "
                                                "those after the %zuth are ignored",
                                                count, kMaxUsbConfigurations, kMaxUsbConfigurations));
    return set;
}

// Returns 0 for an empty set too, so callers must check that Configurations has an entry before
// using the index.
size_t DriverConfigurationIndex(const DescriptorSet& set)
{
    if (set.Configurations.empty())
        return 0;
    // Byte 17 is the configuration count. With a count of 3 but two blocks present, wanted is 2
    // and the minimum brings it to 1. A count of 0 or a short device descriptor leaves the last
    // block selected.
    size_t wanted = set.Configurations.size() - 1;
    if (set.Device.size() >= 18 && set.Device[17] != 0)
        wanted = set.Device[17] - 1u;
    return std::min(wanted, set.Configurations.size() - 1);
}

std::u16string WidenUtf8(std::string_view text) { return Platform::Utf8ToUtf16(text); }

std::string TerminalText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7F)
                shown += Platform::Format("\\x%02x", u);
            else
                shown += static_cast<char>(u);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence (no overlong form, no surrogate, nothing past
        // U+10FFFF) is kept unless it is a C1 control; anything else is escaped
        // byte by byte.
        const size_t length = u >= 0xC2 && u <= 0xDF ? 2 : u >= 0xE0 && u <= 0xEF ? 3 : u >= 0xF0 && u <= 0xF4 ? 4 : 0;
        // A sequence cut off by the end of the text is not whole, which also keeps the loop below
        // within bounds.
        bool whole = length != 0 && i + length <= text.size();
        uint32_t code = length == 2 ? u & 0x1F : length == 3 ? u & 0x0F : u & 0x07;
        for (size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // The length alone does not rule these out: C2 9B is well formed but decodes to 0x9B, a C1
        // control.
        whole = whole && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) && !(code >= 0x80 && code <= 0x9F);
        if (whole) {
            shown.append(text.substr(i, length));
            i += length;
        } else {
            // Only one byte is consumed, so a valid character right after a broken lead byte is
            // still recognised.
            shown += Platform::Format("\\x%02x", u);
            ++i;
        }
    }
    return shown;
}

std::optional<std::map<UCHAR, std::u16string>> ParseStringTable(std::string_view text, std::string& error)
{
    std::map<UCHAR, std::u16string> strings;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Removed here because the text runs to the end of the line and would otherwise end in the
        // carriage return.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        line.remove_prefix(start);
        size_t digits = 0;
        unsigned index = 0;
        // Stopping at four digits keeps index at 9999 or less, so it cannot overflow. A fifth
        // digit then fails the separator test below.
        while (digits < line.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(line[digits])))
            index = index * 10 + (line[digits++] - '0');
        if (digits == 0 || index == 0 || index > 255 || (digits < line.size() && line[digits] != ' ' &&
                                                          line[digits] != '\t')) {
            error = Platform::Format("line %u: expected a string index from 1 to 255, then the text",
                                     static_cast<unsigned>(lineNumber));
            return std::nullopt;
        }
        // Exactly one separator is dropped; further spaces belong to the text. An index alone
        // gives an empty string, and a repeated index replaces the earlier text.
        std::string_view value = digits < line.size() ? line.substr(digits + 1) : std::string_view();
        strings[static_cast<UCHAR>(index)] = WidenUtf8(value);
    }
    return strings;
}

std::vector<uint8_t> MakeStringDescriptor(std::u16string_view text)
{
    // The length must fit in one byte: 126 UTF-16 units make 2 + 252 = 254, while 127 would make
    // 256.
    text = text.substr(0, 126);
    std::vector<uint8_t> bytes{static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (char16_t c : text) {
        // Low byte first: U+20AC is stored as AC 20.
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

std::optional<std::string> ReadTextFile(const std::string& path, std::string* error, size_t limit)
{
    auto fail = [&](std::string reason) -> std::optional<std::string> {
        if (error)
            *error = std::move(reason);
        return std::nullopt;
    };
    const bool standardInput = path == "-";
    // A named file is only read when it is a regular one: a FIFO nobody writes would be waited on
    // for ever, a device read without end.
    std::string kind;
    const int fd = standardInput ? STDIN_FILENO : Platform::OpenRegularFile(path, kind);
    if (fd < 0)
        return fail(Platform::DescribeOpenFailure(kind, errno));
    std::string content;
    char buffer[65536];
    std::optional<std::string> reason;
    // A set reason doubles as the stop signal. The limit is tested before appending, so content
    // never grows beyond it; a file of exactly `limit` bytes is accepted.
    while (!reason) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            reason = std::strerror(errno);
        else if (n == 0)
            break;
        else if (content.size() + static_cast<size_t>(n) > limit)
            reason = Platform::Format("larger than %zu bytes, more than a descriptor set can be", limit);
        else
            content.append(buffer, static_cast<size_t>(n));
    }
    // Closing comes before the reason is looked at, so both outcomes release the descriptor. The
    // standard input was not opened here and stays open.
    if (!standardInput)
        ::close(fd);
    if (reason)
        return fail(std::move(*reason));
    return content;
}

std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path, std::string* error, size_t limit)
{
    const auto text = ReadTextFile(path, error, limit);
    if (!text)
        return std::nullopt;
    // The string serves as a plain byte container: the read appends by length, so zero bytes
    // survive.
    return std::vector<uint8_t>(text->begin(), text->end());
}
