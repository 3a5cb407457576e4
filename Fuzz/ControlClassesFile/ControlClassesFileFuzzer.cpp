// The control-classes file as the designer reads it, and what the export makes of its records.
// A file either parses into records or is refused with a reason and no records (nothing is
// thrown). The file written for the records' class names reads back as the records the writer
// chose for them, the registration source quotes every name as a C++ literal whose value is the
// name's bytes, and the identifiers it uses are identifiers.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Device/ZIRurivarov/Controls/Designer/ControlClassRegistrations.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"

namespace {

using namespace HY;
using namespace HY::SkinUtils;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

uint32_t HexValue(const std::string& literal, size_t& at, size_t digits)
{
    Check(at + digits <= literal.size());
    uint32_t value = 0;
    for (size_t k = 0; k < digits; ++k, ++at) {
        const char c = literal[at];
        Check(std::isxdigit(static_cast<unsigned char>(c)) != 0);
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

// The bytes a C++ compiler makes of a narrow literal (or adjacent literals separated by one
// blank) as QuoteCppString writes it; aborts on anything a compiler would read otherwise.
std::string LiteralValue(const std::string& literal)
{
    Check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    std::string value;
    size_t at = 1;
    while (at + 1 < literal.size()) {
        const char c = literal[at];
        Check(c >= 0x20 && c < 0x7F);
        if (c == '"') { // "..." "...": the literal goes on after a blank
            Check(literal.compare(at, 3, "\" \"") == 0);
            at += 3;
            continue;
        }
        if (c != '\\') {
            Check(c != '?' || literal[at + 1] != '?'); // no trigraph
            value += c;
            ++at;
            continue;
        }
        const char kind = literal[at + 1];
        at += 2;
        switch (kind) {
        case '"': case '\\': case '?': value += kind; break;
        case 'x': {
            const uint32_t byte = HexValue(literal, at, 2);
            Check(at >= literal.size() - 1 || !std::isxdigit(static_cast<unsigned char>(literal[at])));
            value += static_cast<char>(byte);
            break;
        }
        case 'u': AppendUtf8(value, HexValue(literal, at, 4)); break;
        case 'U': AppendUtf8(value, HexValue(literal, at, 8)); break;
        default: Check(false);
        }
    }
    Check(at == literal.size() - 1);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetExportReportSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ControlClassInfoArray records{{"stale", "LStale", "LControl"}};
    std::string reason;
    if (!ParseControlClasses(text, records, reason)) {
        Check(records.empty() && !reason.empty());
        return 0;
    }

    // What the export writes for these class names, and that it reads back as written.
    StringArray names;
    ControlClassInfoArray expected;
    for (const ControlClassInfo& record : records) {
        Check(QuoteCppString(record.Name).find('\n') == std::string::npos);
        Check(LiteralValue(QuoteCppString(record.Name)) == record.Name);
        Check(IsIdentifier(MakeIdentifier(record.Name)));
        const WideString name = FromUtf8(record.Name);
        names.Add(name);
        if (name.SubString(0, 10).EqualsNoCase(WideString(u"Framework.")))
            continue;
        ControlClassInfo info;
        GetControlClassInfo(name, records, info);
        expected.push_back(info);
    }
    const std::string written = BuildControlClassesText(names, records);
    ControlClassInfoArray readBack;
    Check(ParseControlClasses(written, readBack, reason));
    Check(readBack == expected);

    // The registration source: one line per record it takes, names quoted, nothing else raw.
    const std::string source = BuildControlClassRegistrationsText(records);
    for (const char c : source)
        Check(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F));
    return 0;
}
