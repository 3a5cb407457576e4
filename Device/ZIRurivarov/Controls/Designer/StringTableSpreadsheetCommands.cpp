/*
 * Saves an application's string tables to a spreadsheet file the user picks, and loads such a file
 * back. Both directions gather the descriptor's tables into one unification map, which
 * StringTableSpreadsheet turns into bytes or updates from decoded text. The results follow one
 * scheme: S_FALSE when the file dialog does not end in S_OK, E_FAIL through Refuse for a failure,
 * otherwise success.
 */
#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheetCommands.h"

#include <optional>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/Designer/FileDialog.h"
#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheet.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/FileReplacement.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {

namespace {

constexpr const char16_t* kErrorCaption = u"String Tables";
constexpr uint32_t kErrorIcon = 0x10;

std::u16string PathText(const LFileDialog& dialog)
{
    const WideString path = dialog.GetFileName();
    return std::u16string(path.GetBuffer(), path.GetLength());
}

// Answers E_FAIL whether or not there is an application to show the box, so a caller can end with
// "return Refuse(...)" on any failure path.
HRESULT Refuse(const std::u16string& text)
{
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        app->MessageBox(WideString(text.c_str()), WideString(kErrorCaption), kErrorIcon);
    return E_FAIL;
}

} // namespace

HRESULT ExportStringTableSpreadsheet(const LApplicationDescriptor& descriptor, const WideString& folder)
{
    LFileDialog dialog(folder);
    if (dialog.Save(u"Tab Separated Values UTF-8 (*.ts8)|*.ts8|All Files (*.*)|*.*", u".ts8",
                    u"Save Localization Spreadsheet", -1) != S_OK)
        return S_FALSE;
    LStringTableUnificationMap tables;
    const_cast<LApplicationDescriptor&>(descriptor).UnifyStringTables(tables, false);
    const std::string bytes = StringTableSpreadsheet::Build(descriptor.GetName(), tables);
    // Replaced whole: on any failure a spreadsheet already there stays as it was.
    const std::u16string chosen = PathText(dialog);
    const std::optional<std::string> path = Platform::Win32::ToLinuxPath(chosen);
    // Stands as the reason when ToLinuxPath gives no path: the && below then skips the write, and
    // nothing else fills the text.
    std::string error = "the path names no file here";
    if (path && Platform::WriteFileAtomically(*path, bytes, error))
        return S_OK;
    return Refuse(u"The spreadsheet could not be written, and a file already there is left as it was: " + chosen +
                  u"\n\n" + Platform::Utf8ToUtf16(error));
}

HRESULT ImportStringTableSpreadsheet(LApplicationDescriptor& descriptor, const WideString& folder, uint32_t& imported)
{
    // Cleared before anything can fail, so a cancel or an early refusal reports 0 changed entries.
    imported = 0;
    LStringTableUnificationMap tables;
    // Checked before the dialog opens, so the user is not asked for a file that could not be
    // imported anyway.
    if (descriptor.UnifyStringTables(tables, false) > 0)
        return Refuse(u"The string tables cannot be imported: two different tables belong to one control.");
    LFileDialog dialog(folder);
    if (dialog.Open(u"Tab Separated Values Unicode (*.txt)|*.txt|All Files (*.*)|*.*", u".txt",
                    u"Load Localization Spreadsheet", false) != S_OK)
        return S_FALSE;
    std::string bytes;
    File file;
    try {
        if (file.Open(dialog.GetFileName(), WideString(), File::ModeRead) != S_OK)
            return Refuse(u"The spreadsheet could not be read: " + PathText(dialog));
        bytes.resize(file.GetLength());
        // An empty file skips the read and goes on to DecodeFile with no bytes. Otherwise the
        // count read must equal the size: 90 bytes out of 100 is refused, not imported in part.
        if (!bytes.empty() && file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), 0) != static_cast<int32_t>(bytes.size()))
            return Refuse(u"The spreadsheet could not be read: " + PathText(dialog));
    } catch (const std::exception&) {
        return Refuse(u"The spreadsheet could not be read: " + PathText(dialog));
    }
    const StringTableSpreadsheet::DecodedFile decoded = StringTableSpreadsheet::DecodeFile(bytes);
    if (!decoded.read)
        return Refuse(u"The spreadsheet cannot be read: " + Platform::Utf8ToUtf16(decoded.refusal) +
                      u". Save it as Unicode (UTF-16) or UTF-8 text: " + PathText(dialog));
    std::string error;
    const HRESULT result = StringTableSpreadsheet::Import(decoded.text, descriptor.GetName(), tables, imported, error);
    // S_FALSE is 1, not negative, so it passes this test and needs the one below.
    if (result < 0)
        return Refuse(Platform::Utf8ToUtf16(error));
    // Turned into E_FAIL here, which leaves S_FALSE from this function with one meaning: no file
    // was chosen.
    if (result == S_FALSE)
        return Refuse(u"The spreadsheet was read as " + Platform::Utf8ToUtf16(decoded.encoding) +
                      u", but its first line is not the header of string tables (APP, CONTROL, SKIN, STRING_ID, "
                      u"HINT and a LOCALE column for each language), so nothing was imported: " +
                      PathText(dialog));
    return result;
}

} // namespace HY
