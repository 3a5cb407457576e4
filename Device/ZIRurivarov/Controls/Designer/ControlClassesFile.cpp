/*
 * Keeps the JSON file that ties control class names to their C++ class and base class, and
 * supplies the text, file and reporting helpers that its export and the generated sources use.
 * Reading goes through ReadWholeFile and ParseControlClasses. Writing reads the old file first,
 * puts the known classes in the file's order, fills in names for new ones and replaces the file
 * whole. A file that exists but cannot be understood is never overwritten. Problems go to one
 * process-wide sink, guarded by a mutex, or to the error stream when no sink is set.
 */
#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/FileReplacement.h"
#include "Platform/Files/FileSetReplacement.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY::SkinUtils {

namespace {

std::mutex g_sinkMutex;
ExportReportSink g_sink;

// ASCII only and independent of the locale. The bytes of a non-ASCII character all fail the test.
bool IsIdentifierChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Changes A to Z and leaves other bytes alone, so UTF-8 sequences pass through intact. The result
// serves as a key for comparing names, not as text to show.
std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Writes the lowest "digits" hex digits of the value, highest first and padded with zeros: 0x1F
// with 4 digits gives "001F".
void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at text[i]; answers its length, 0 when it is not well formed.
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& code)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    // The mask strips the length bits from the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 the lead leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, which spell a small code with too many bytes: E0 80 AF yields 0x2F,
    // below the 0x800 that three bytes must reach. Surrogate codes are refused as well, since they
    // are not characters by themselves.
    const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// The file's records. E_FAIL (no records) when there is no skin folder or no file; S_FALSE (no
// records) with the reason when the file is there but cannot be read or does not parse.
HRESULT ReadControlClassesFile(ControlClassInfoArray& records, std::string& reason)
{
    records.clear();
    const WideString folder = GetAppSkinsFolder();
    std::string text;
    if (ReadWholeFile(folder, kControlClassesFileName, text) != S_OK) {
        // Tells "no file yet" from "there but unreadable". WriteControlClasses depends on the
        // difference: it creates the file in the first case and refuses to touch it in the second.
        if (folder.IsEmpty() || !File::IsFile(folder + WideString(u"/") + WideString(kControlClassesFileName)))
            return E_FAIL;
        reason = "it cannot be opened";
        return S_FALSE;
    }
    return ParseControlClasses(text, records, reason) ? S_OK : S_FALSE;
}

} // namespace

// An unpaired surrogate becomes U+FFFD: the file and the generated sources are UTF-8.
std::string ToUtf8(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

WideString FromUtf8(const std::string& text)
{
    WideString wide;
    wide.ConvertFrom(text.c_str(), static_cast<int32_t>(text.size()));
    return wide;
}

ExportReportSink SetExportReportSink(ExportReportSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    // The swap leaves the former sink in the parameter, which is returned so that the caller can
    // put it back later.
    std::swap(g_sink, sink);
    return sink;
}

void ReportExportProblem(const std::string& shown)
{
    ExportReportSink sink;
    {
        // The sink is copied under the lock and called outside it. A sink that reports a problem
        // itself or installs another sink would otherwise lock this non-recursive mutex twice.
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(shown);
    else
        std::cerr << "Designer export: " << shown << '\n';
}

std::string EscapeJson(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
                AppendHex(out, "\\u", c, 4);
            else
                out += ch;
        }
    }
    return out;
}

// Turns UTF-8 text into a C++ string literal made of ASCII characters only, so its meaning does
// not depend on the encoding the compiler assumes for the source.
std::string QuoteCppString(const std::string& text)
{
    std::string out = "\"";
    bool afterHex = false;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '?') {
            out += "\\?"; // no trigraph can form
        } else if (c >= 0x20 && c < 0x7F) {
            if (afterHex && std::isxdigit(c))
                out += "\" \""; // a hex escape would swallow the digit
            out += static_cast<char>(c);
        } else if (c >= 0x80 && (length = DecodeUtf8(text, i, code)) != 0) {
            AppendHex(out, code > 0xFFFF ? "\\U" : "\\u", code, code > 0xFFFF ? 8 : 4);
        } else {
            // DecodeUtf8 may have set length to 0. Without this reset the loop would stay on the
            // same byte forever.
            length = 1;
            AppendHex(out, "\\x", c, 2);
            afterHex = true;
            i += length;
            continue;
        }
        afterHex = false;
        i += length;
    }
    return out + "\"";
}

HRESULT ReadWholeFile(const WideString& folder, const WideString& name, std::string& bytes)
{
    if (folder.IsEmpty())
        return E_FAIL;
    // A file this export wrote is read as written, though it is not in place yet.
    const WideString wide = folder + WideString(u"/") + name;
    if (const std::optional<std::string> path =
            Platform::Win32::ToLinuxPath(std::u16string_view(wide.GetBuffer(), wide.GetLength())))
        if (std::optional<std::string> staged = Platform::FileSetReplacement::StagedContent(*path)) {
            bytes = std::move(*staged);
            return S_OK;
        }
    File file;
    if (file.Open(folder, name, File::ModeRead) != S_OK)
        return E_FAIL;
    // Sizing the buffer can throw, and this turns that into a plain failure. The caller's bytes
    // are replaced only after a successful read.
    try {
        std::string content(file.GetLength(), '\0');
        const int32_t read = content.empty() ? 0 : file.Read(content.data(), static_cast<uint32_t>(content.size()), -1);
        if (read < 0)
            return E_FAIL;
        // The buffer was sized from the file length and filled with zeros; if fewer bytes came
        // back, the unread tail is cut off.
        content.resize(static_cast<size_t>(read));
        bytes = std::move(content);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

// Gives a path meant for people to read: the mapped Linux path, or the name turned into text when
// there is no mapping. Because of that fallback, WriteWholeFile checks the mapping itself before
// using the result as a real path.
std::string DisplayPath(const WideString& folder, const WideString& name)
{
    const WideString path = name.IsEmpty() ? folder : folder + WideString(u"/") + name;
    const std::u16string_view text(path.GetBuffer(), path.GetLength());
    const std::optional<std::string> mapped = Platform::Win32::ToLinuxPath(text);
    return mapped ? *mapped : Platform::NameToText(text);
}

HRESULT WriteWholeFile(const WideString& folder, const WideString& name, const std::string& text,
                       bool onlyWhenChanged)
{
    if (folder.IsEmpty())
        return E_FAIL;
    if (onlyWhenChanged) {
        std::string current;
        // If the old text cannot be read, for instance because there is no file, the comparison is
        // skipped and the file is written.
        if (ReadWholeFile(folder, name, current) == S_OK && current == text)
            return S_FALSE;
    }
    // Replaced whole: a build reading the file, a crash or a full disk meets the old file or the
    // new one. Each failure is said with the file and the reason: the export lists it.
    const std::string path = DisplayPath(folder, name);
    const WideString wide = folder + WideString(u"/") + name;
    if (!Platform::Win32::ToLinuxPath(std::u16string_view(wide.GetBuffer(), wide.GetLength()))) {
        // Never a file of another name in its place.
        ReportExportProblem(path + " could not be written and is left as it was: the system cannot name it");
        return E_FAIL;
    }
    std::string error;
    if (!Platform::WriteFileAtomically(path, text, error)) {
        ReportExportProblem(path + " could not be written and is left as it was: " + error);
        return E_FAIL;
    }
    return S_OK;
}

bool ParseControlClasses(const std::string& text, ControlClassInfoArray& records, std::string& reason)
{
    records.clear();
    try {
        // The last two arguments make the parser throw on malformed text and treat comments as
        // errors. The catch below turns the exception into the reason.
        const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
        // A document without "classes", such as {}, counts as a valid list with no records.
        if (!document.is_object() || !document.contains("classes"))
            return true;
        const nlohmann::json& classes = document.at("classes");
        if (!classes.is_array()) {
            reason = "\"classes\" is not an array";
            return false;
        }
        // Collected aside and moved over at the end: at() throws on a missing key and get() on a
        // value that is no string, so one bad element refuses the whole file and leaves records
        // empty instead of half filled.
        ControlClassInfoArray read;
        for (const nlohmann::json& element : classes) {
            read.push_back({element.at("Name").get<std::string>(), element.at("C++ Class").get<std::string>(),
                            element.at("C++ Base Class").get<std::string>()});
        }
        records = std::move(read);
        return true;
    } catch (const nlohmann::json::exception& error) {
        reason = error.what();
        return false;
    }
}

// Treats a damaged file as empty after reporting it, so callers that only read can carry on.
// WriteControlClasses does not use this method because it must not confuse damaged with empty.
HRESULT ReadControlClasses(ControlClassInfoArray& records)
{
    std::string reason;
    const HRESULT read = ReadControlClassesFile(records, reason);
    if (read < 0)
        return read;
    if (read == S_FALSE)
        ReportExportProblem("\"Application.classes\" is not a control-classes file and is read as empty: " + reason);
    return S_OK;
}

std::string BuildControlClassesText(const StringArray& classNames, const ControlClassInfoArray& records)
{
    std::string text = "{\n \"version\": 1,\n \"classes\":\n [\n";
    bool first = true;
    const WideString framework(u"Framework.");
    // The C++ classes given so far, ignoring case: a derived one must differ from each of them
    // also on a file system that ignores case, where its skeleton's files live.
    std::set<std::string> taken;
    for (uint32_t i = 0; i < classNames.GetCount(); ++i) {
        const WideString& name = classNames[i];
        // The ten characters of "Framework." are compared ignoring case; the framework's own
        // classes do not belong in the application's file.
        if (name.SubString(0, 10).EqualsNoCase(framework))
            continue;
        ControlClassInfo info;
        GetControlClassInfo(name, records, info);
        // A name is derived if no record carries it. Only derived names are altered on a clash;
        // what the file gives is written back as it stands.
        const bool derived = std::none_of(records.begin(), records.end(),
                                          [&](const ControlClassInfo& record) { return record.Name == info.Name; });
        if (derived && taken.count(LowerAscii(info.CppClass)) != 0) {
            // "App.A-B" and "App.A_B", "App.Meter" and "App.meter": the later class gets the first
            // free "_2", "_3"... (the export lists the file's names first: they keep theirs).
            for (int n = 2;; ++n) {
                const std::string candidate = info.CppClass + "_" + std::to_string(n);
                if (taken.count(LowerAscii(candidate)) == 0) {
                    info.CppClass = candidate;
                    break;
                }
            }
        }
        // Entered after any renaming, so the next clash sees the new name too: "App.A-B",
        // "App.A_B" and "App.A+B" become LApp_A_B, LApp_A_B_2 and LApp_A_B_3.
        taken.insert(LowerAscii(info.CppClass));
        if (!first)
            text += ",\n";
        first = false;
        text += "  {\n   \"Name\": \"" + EscapeJson(info.Name) + "\",\n";
        text += "   \"C++ Class\": \"" + EscapeJson(info.CppClass) + "\",\n";
        text += "   \"C++ Base Class\": \"" + EscapeJson(info.CppBaseClass) + "\"\n  }";
    }
    // Without any class the array holds only blank lines, which is still valid JSON.
    return text + "\n ]\n}";
}

HRESULT WriteControlClasses()
{
    const WideString folder = GetAppSkinsFolder();
    if (folder.IsEmpty())
        return E_FAIL;
    ControlClassInfoArray records;
    std::string reason;
    // Only S_FALSE stops the export. E_FAIL means there is no file yet, and the work goes on with
    // no records.
    if (ReadControlClassesFile(records, reason) == S_FALSE) {
        // Written anew from no records, the file would lose every C++ name given in it by hand.
        ReportExportProblem(DisplayPath(folder, kControlClassesFileName) + " was not written: it cannot be read (" +
                            reason + "), so it is kept as it is");
        return E_FAIL;
    }
    StringArray names;
    LControlDescriptor::GetAllClassNames(names);
    // Must come before the text is built: names are given out in this order, so a class already in
    // the file claims its C++ name before a new class derives one.
    OrderLikeControlClasses(records, names);
    return WriteWholeFile(folder, kControlClassesFileName, BuildControlClassesText(names, records), false) < 0
               ? E_FAIL
               : S_OK;
}

// Looks the class up by its exact UTF-8 name, and the first matching record wins. If that gives no
// C++ class, both the class and its base are derived from the name: "App.Meter" gives LApp_Meter
// with the base LControl.
void GetControlClassInfo(const WideString& className, const ControlClassInfoArray& records, ControlClassInfo& info)
{
    info = {ToUtf8(className), {}, {}};
    for (const ControlClassInfo& record : records) {
        if (record.Name == info.Name) {
            info.CppClass = record.CppClass;
            info.CppBaseClass = record.CppBaseClass;
            break;
        }
    }
    if (!info.CppClass.empty())
        return;
    info.CppClass = MakeIdentifier("L" + info.Name);
    // The first word found decides, and case matters: "App.PanelDialog" gets LDialog, while
    // "App.Preview" has no capital "View" and gets LControl.
    info.CppBaseClass = Contains(info.Name, "Dialog")       ? "LDialog"
                        : Contains(info.Name, "Panel")      ? "LPanel"
                        : Contains(info.Name, "View")       ? "LScrollView"
                        : Contains(info.Name, "TabControl") ? "LTabControl"
                                                            : "LControl";
}

// Replaces byte by byte, so a two-byte character becomes two underscores, and different texts can
// end up the same. An empty text becomes "_" and "3D" becomes "_3D".
std::string MakeIdentifier(const std::string& text)
{
    std::string out = text;
    for (char& ch : out) {
        if (!IsIdentifierChar(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    if (out.empty() || (out[0] >= '0' && out[0] <= '9'))
        out.insert(out.begin(), '_');
    return out;
}

// MakeIdentifier changes nothing in a text that already is an identifier, so comparing the two is
// the whole test. An empty text fails it.
bool IsIdentifier(const std::string& text) { return MakeIdentifier(text) == text; }

// Answers one string per record, at the same index; an empty string means no problem was found.
std::vector<std::string> FindClassNameProblems(const ControlClassInfoArray& records)
{
    std::vector<std::string> problems(records.size());
    std::map<std::string, size_t> first; // lower-case C++ class -> first record using it
    for (size_t i = 0; i < records.size(); ++i) {
        const ControlClassInfo& record = records[i];
        if (record.CppClass.size() > kMaxSkeletonClassLength) {
            problems[i] = "its C++ class is " + std::to_string(record.CppClass.size()) +
                          " characters long, longer than the " + std::to_string(kMaxSkeletonClassLength) +
                          " its skeleton's file name can hold";
            // Leaves before the name is entered in the map, so a refused class does not cause a
            // later one to be refused.
            continue;
        }
        const auto [at, added] = first.emplace(LowerAscii(record.CppClass), i);
        // Records may share one C++ class if it is spelled identically. With LMeter, Lmeter and
        // LMeter only the second is refused, as the map keeps the first spelling.
        if (!added && records[at->second].CppClass != record.CppClass)
            problems[i] = "its C++ class \"" + record.CppClass + "\" differs only in case from \"" +
                          records[at->second].CppClass + "\" of the class \"" + records[at->second].Name +
                          "\", and the two would share one file";
    }
    return problems;
}

void OrderLikeControlClasses(const ControlClassInfoArray& records, StringArray& classNames)
{
    // Compared as the file holds them: a name with an unpaired surrogate is written with U+FFFD
    // and must still find its place.
    std::vector<WideString> asWritten;
    asWritten.reserve(classNames.GetCount());
    for (uint32_t q = 0; q < classNames.GetCount(); ++q)
        asWritten.push_back(FromUtf8(ToUtf8(classNames[q])));
    uint32_t position = 0;
    for (const ControlClassInfo& record : records) {
        const WideString name = FromUtf8(record.Name);
        // Places before position are already settled, so the search starts there. A record that
        // names no known class, or repeats an earlier one, finds nothing and leaves the order
        // alone.
        for (uint32_t q = position; q < classNames.GetCount(); ++q) {
            if (!asWritten[q].EqualsNoCase(name))
                continue;
            if (q != position) {
                // Makes the same move in asWritten as the two calls below make in classNames, so
                // one index keeps naming the same class in both. For the names A, B, C and the
                // records C, A, the first pass gives C, A, B and the second finds A in place; B,
                // in no record, stays behind them.
                std::rotate(asWritten.begin() + position, asWritten.begin() + q, asWritten.begin() + q + 1);
                WideString moved = classNames.TakeAt(q);
                classNames.InsertAt(position, moved);
            }
            ++position;
            break;
        }
    }
}

} // namespace HY::SkinUtils
