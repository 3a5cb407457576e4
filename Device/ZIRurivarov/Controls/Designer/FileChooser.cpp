#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"

#include <atomic>
#include <string_view>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Process/ProcessStart.h"

namespace HY {
namespace {

// The most a chooser may print: far beyond any list of paths a person picks.
constexpr size_t kMaxOutput = 1 << 20;
constexpr uint32_t kIconWarning = 0x30;

class DesktopFileChooser : public IFileChooser {
public:
    HRESULT Choose(const FileChooserRequest& request, std::vector<std::u16string>& paths) override
    {
        const HRESULT portal = FileChoosers::ChooseWithPortal(request, paths);
        if (portal != E_NOTIMPL)
            return portal;
        if (FileChoosers::IsZenityAvailable())
            return FileChoosers::ChooseWithZenity(request, paths);
        if (LFrameworkApp* app = LFrameworkApp::GetApplication())
            app->MessageBox(FileChoosers::kNoChooserText, FileChoosers::kNoChooserCaption, kIconWarning);
        return E_FAIL;
    }
};

std::atomic<IFileChooser*> g_installed{nullptr};

std::string Utf8(std::u16string_view text)
{
    return Platform::Utf16ToUtf8(text);
}

// A path as the file system names it (the chooser takes and prints file names as bytes).
std::string PathBytes(std::u16string_view path)
{
    return Platform::NameToBytes(path).value_or(Utf8(path));
}

// Runs the program with the arguments and collects what it prints (bounded); its exit status,
// or -1 when it could not run. The end of the session (a termination signal) ends the program,
// and so this wait.
int RunAndRead(const std::string& program, const std::vector<std::string>& arguments, std::string& output)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    return Platform::Win32::RunDialogProgram(program, arguments, output, kMaxOutput, [app](pid_t process) {
        if (app != nullptr)
            app->NoteDialogProcess(process);
    });
}

} // namespace

IFileChooser& GetFileChooser()
{
    static DesktopFileChooser desktop;
    IFileChooser* installed = g_installed.load();
    return installed != nullptr ? *installed : desktop;
}

IFileChooser* SetFileChooser(IFileChooser* chooser)
{
    return g_installed.exchange(chooser);
}

std::vector<std::pair<std::u16string, std::u16string>> ParseFilterList(const std::u16string& filter)
{
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::vector<std::u16string> strings;
    for (size_t at = 0; at < filter.size();) {
        const size_t end = filter.find(u'\0', at);
        const std::u16string piece = filter.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
        if (piece.empty())
            break;
        strings.push_back(piece);
        if (end == std::u16string::npos)
            break;
        at = end + 1;
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        pairs.emplace_back(strings[i], strings[i + 1]);
    return pairs;
}

namespace FileChoosers {

bool IsZenityAvailable()
{
    return !Platform::Win32::FindProgramInPath("zenity").empty();
}

HRESULT ChooseWithZenity(const FileChooserRequest& request, std::vector<std::u16string>& paths)
{
    paths.clear();
    const std::string zenity = Platform::Win32::FindProgramInPath("zenity");
    if (zenity.empty())
        return E_FAIL;
    std::vector<std::string> arguments{"--file-selection"};
    if (!request.title.empty())
        arguments.push_back("--title=" + Utf8(request.title));
    if (request.kind == FileChooserRequest::Kind::Save) {
        arguments.push_back("--save");
        arguments.push_back("--confirm-overwrite");
        arguments.push_back("--filename=" + PathBytes(JoinFolder(request.initialFolder, request.fileName)));
    } else if (!request.initialFolder.empty()) {
        // The trailing "/" opens the folder itself rather than selecting it in its parent.
        arguments.push_back("--filename=" + PathBytes(JoinFolder(request.initialFolder, u"")));
    }
    if (request.multiSelect) {
        arguments.push_back("--multiple");
        arguments.push_back("--separator=\n");
    }
    for (const auto& [description, patterns] : ParseFilterList(request.filter)) {
        std::u16string list = patterns;
        for (char16_t& c : list)
            if (c == u';')
                c = u' ';
        arguments.push_back("--file-filter=" + Utf8(description) + " | " + Utf8(list));
    }
    std::string output;
    if (RunAndRead(zenity, arguments, output) != 0)
        return E_FAIL;
    std::string_view rest = output;
    if (!request.multiSelect) {
        // One file: zenity ends its answer with a line feed, and a file name may hold others.
        if (rest.ends_with('\n'))
            rest.remove_suffix(1);
        if (!rest.empty())
            paths.push_back(Platform::NameToUtf16(rest));
        rest = {};
    }
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty())
            paths.push_back(Platform::NameToUtf16(line));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (paths.empty())
        return E_FAIL;
    if (request.kind == FileChooserRequest::Kind::Save)
        AddDefaultExtension(request.defaultExtension, paths.front());
    return S_OK;
}

std::u16string JoinFolder(const std::u16string& folder, const std::u16string& name)
{
    if (folder.empty() || name.starts_with(u'/'))
        return name;
    return folder.ends_with(u'/') ? folder + name : folder + u"/" + name;
}

void AddDefaultExtension(std::u16string_view extension, std::u16string& path)
{
    if (extension.starts_with(u'.')) // callers write it either way
        extension.remove_prefix(1);
    if (extension.empty())
        return;
    const size_t slash = path.find_last_of(u'/');
    if (path.find(u'.', slash == std::u16string::npos ? 0 : slash + 1) == std::u16string::npos)
        path += u"." + std::u16string(extension);
}

} // namespace FileChoosers

} // namespace HY
