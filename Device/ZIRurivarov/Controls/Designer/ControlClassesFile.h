// The control-classes file "AppSkins/Application.classes": for every control class the
// application defines, the C++ class that implements it and that class's base. The export
// rewrites it; the registration source and the class skeletons read it back. Also the small
// text helpers the generated sources share (identifiers, literals, whole-file I/O).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY::SkinUtils {

// One record of the file; UTF-8 texts.
struct ControlClassInfo {
    std::string Name;
    std::string CppClass;
    std::string CppBaseClass;
    friend bool operator==(const ControlClassInfo&, const ControlClassInfo&) = default;
};
using ControlClassInfoArray = std::vector<ControlClassInfo>;

inline constexpr const char16_t* kControlClassesFileName = u"Application.classes";

// Problems the exports meet but do not fail on (a file that does not parse, a record skipped)
// go to this sink, one sentence each; the default writes them to standard error. Answers the
// sink it replaces; an empty one restores the default.
using ExportReportSink = std::function<void(const std::string&)>;
ExportReportSink SetExportReportSink(ExportReportSink sink);
void ReportExportProblem(const std::string& text);

// Clears records and reads the file. E_FAIL (no records) when there is no skin folder or no
// file. A file that cannot be opened or is not the expected JSON is reported and read as no
// records (S_OK): nothing is thrown.
HRESULT ReadControlClasses(ControlClassInfoArray& records);
// The records of a file's text; false (records empty) with the reason when it does not parse.
bool ParseControlClasses(const std::string& text, ControlClassInfoArray& records, std::string& reason);

// The file's exact text for the class names in order: names beginning "Framework." (any
// case) are left out, each other gets its record by GetControlClassInfo; a name without a
// record whose derived C++ class equals (ignoring case) one given before gets "_2", "_3"...
// so that every class has files and a C++ name of its own. Values are JSON-escaped.
std::string BuildControlClassesText(const StringArray& classNames, const ControlClassInfoArray& records);
// Rewrites the file for the class names of all registered control descriptors, ordered like
// the file already lists them. E_FAIL without a skin folder (nothing written), when the file
// cannot be written, or when the file there cannot be read (kept, since writing it anew would
// lose the C++ names given in it): both reported with the path and the reason.
HRESULT WriteControlClasses();

// The record of a class: the first file record of the same Name (case counts), else derived:
// C++ class MakeIdentifier("L" + Name), base from the words "Dialog", "Panel", "View",
// "TabControl" in that order, else "LControl".
void GetControlClassInfo(const WideString& className, const ControlClassInfoArray& records, ControlClassInfo& info);
// Every byte outside [A-Za-z0-9_] becomes "_"; "_" goes in front of an empty text or a leading digit.
std::string MakeIdentifier(const std::string& text);
// Whether the text already is an identifier (MakeIdentifier would leave it unchanged).
bool IsIdentifier(const std::string& text);
// The longest C++ class a skeleton can have: its file "ClassNameNoL.cpp" must fit a file name.
inline constexpr size_t kMaxSkeletonClassLength = Platform::Win32::kMaxComponentBytes - 3;
// For each record, why its C++ class cannot stand for it alone (empty when it can): longer than
// kMaxSkeletonClassLength, or equal ignoring case but not exactly to the class of an earlier
// record (one file pair and one include guard for two classes where case is ignored). Such a
// record gets neither a skeleton nor a registration.
std::vector<std::string> FindClassNameProblems(const ControlClassInfoArray& records);
// Moves the names the file lists (matched ignoring case) to the front in the file's order;
// the others keep their relative order after them.
void OrderLikeControlClasses(const ControlClassInfoArray& records, StringArray& classNames);

// Text helpers shared by the generators. ToUtf8 writes an unpaired surrogate as U+FFFD.
std::string ToUtf8(const WideString& text);
WideString FromUtf8(const std::string& text);
// The text inside a JSON string literal: quote, backslash and control characters escaped.
std::string EscapeJson(const std::string& text);
// A C++ string literal "..." of UTF-8 text, to stand inside _T() (which makes it wide): quote,
// backslash, "?" and every byte outside printable ASCII escaped (code points as \u/\U, bytes
// that are not UTF-8 as \x followed by a literal break, so that no digit joins the escape).
std::string QuoteCppString(const std::string& text);
// The whole content of folder/name (as written, for a file an export begun on this thread wrote
// and has not put in place yet); E_FAIL when it cannot be opened.
HRESULT ReadWholeFile(const WideString& folder, const WideString& name, std::string& bytes);
// The path of folder/name as the system names it, for reports.
std::string DisplayPath(const WideString& folder, const WideString& name);
// Replaces folder/name whole with text (FileReplacement.h: never cut, never written through what
// another user could change), creating it and its folders when missing; with onlyWhenChanged
// the file is left untouched (S_FALSE) when it already holds exactly the text. A file that
// cannot be written is left as it was, reported (its path and the reason) and E_FAIL.
HRESULT WriteWholeFile(const WideString& folder, const WideString& name, const std::string& text,
                       bool onlyWhenChanged);

} // namespace HY::SkinUtils
