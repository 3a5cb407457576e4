/*
 * Reads the designer's options from the program's command line and turns the skin folder they name
 * into a path that can be handed on or compared. The option readers go through SplitArguments and
 * then OptionName, so quoting and letter case are settled in one place. WithAbsoluteSkinFolder
 * writes the configured folder back onto a command line with Quoted, the inverse of
 * SplitArguments, so those two must change together. For comparison a path passes from PathOf
 * through ResolvedSkinFolder to SkinFolderIdentity. No state is kept between calls.
 */
#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

#include "Platform/Base/Utf.h"

namespace HY::DesignerCommandLine {
namespace {

// Folds A to Z alone, whatever the locale; the names compared with the result are lower-case ASCII
// literals.
char16_t Fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The option's name in lower case when the argument is one ("-x" or "/x"), with the value after
// the first ":" in value; empty for an operand.
std::u16string OptionName(std::u16string_view argument, std::u16string_view& value)
{
    value = {};
    if (argument.size() < 2 || (argument[0] != u'-' && argument[0] != u'/'))
        return {};
    std::u16string_view body = argument.substr(1);
    // Only the first colon separates: "/Skin_Folder:C:\Skins" gives the name "skin_folder" and the
    // value "C:\Skins", its case kept. The value is a view into the argument and must not outlive
    // it.
    const size_t colon = body.find(u':');
    if (colon != std::u16string_view::npos) {
        value = body.substr(colon + 1);
        body = body.substr(0, colon);
    }
    std::u16string name(body);
    for (char16_t& c : name)
        c = Fold(c);
    return name;
}

// The folder's path as the file system names it.
std::filesystem::path PathOf(const WideString& text)
{
    const std::u16string_view wide(text.GetBuffer(), text.GetLength());
    return std::filesystem::path(Platform::NameToBytes(wide).value_or(Platform::Utf16ToUtf8(wide)));
}

// The path as SplitArguments gives it back: quoted, a quote escaped, and the backslashes before
// a quote (or the closing one) doubled.
std::u16string Quoted(std::u16string_view text)
{
    std::u16string quoted(1, u'"');
    size_t slashes = 0;
    for (const char16_t c : text) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        // For the text a\"b this writes three backslashes before the quote; SplitArguments reads
        // them back as one backslash (3 / 2) and a literal quote (3 % 2 is 1). Before any other
        // character the backslashes are copied unchanged.
        quoted.append(c == u'"' ? 2 * slashes + 1 : slashes, u'\\');
        slashes = 0;
        quoted += c;
    }
    // Without the doubling, a path that ends in a backslash would escape the closing quote.
    quoted.append(2 * slashes, u'\\');
    quoted += u'"';
    return quoted;
}

} // namespace

std::vector<std::u16string> SplitArguments(const WideString& commandLine)
{
    const std::u16string_view text(commandLine.GetBuffer(), commandLine.GetLength());
    std::vector<std::u16string> arguments;
    size_t at = 0;
    while (true) {
        while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
            ++at;
        if (at >= text.size())
            break;
        std::u16string argument;
        bool quoted = false;
        // Blanks end the argument only outside quotes. It is stored even when no character was
        // added, so a pair of quotes alone yields an empty argument.
        for (; at < text.size() && (quoted || (text[at] != u' ' && text[at] != u'\t')); ++at) {
            if (text[at] == u'\\') {
                size_t slashes = 0;
                while (at < text.size() && text[at] == u'\\') {
                    ++slashes;
                    ++at;
                }
                if (at < text.size() && text[at] == u'"') {
                    // Two backslashes and a quote give one backslash, and the quote then opens or
                    // closes a group. Three give one backslash and a literal quote, which the
                    // loop's own step passes after the continue.
                    argument.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        argument += u'"';
                        continue;
                    }
                } else {
                    argument.append(slashes, u'\\');
                }
                --at; // the character after the backslashes is read by the loop
                continue;
            }
            if (text[at] == u'"') {
                if (quoted && at + 1 < text.size() && text[at + 1] == u'"') {
                    argument += u'"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            argument += text[at];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

bool HasDesignerSwitch(const WideString& commandLine)
{
    const std::vector<std::u16string> arguments = SplitArguments(commandLine);
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::u16string_view value;
        // OptionName cuts the name at the colon, so without the test for one "-designer:x" would
        // count as the switch.
        if (arguments[i].find(u':') == std::u16string::npos && OptionName(arguments[i], value) == u"designer")
            return true;
    }
    return false;
}

WideString GetSkinFolderOption(const WideString& commandLine)
{
    const std::vector<std::u16string> arguments = SplitArguments(commandLine);
    std::u16string folder;
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::u16string_view value;
        // A bare "-skin_folder" has no colon and so does not wipe out a folder named earlier. A
        // final "-skin_folder:" with nothing after it does leave the result empty, which sends
        // GetConfiguredSkinFolder to the environment.
        if (arguments[i].find(u':') != std::u16string::npos && OptionName(arguments[i], value) == u"skin_folder")
            folder = value;
    }
    return WideString(folder.c_str(), static_cast<int32_t>(folder.size()));
}

WideString GetConfiguredSkinFolder(const WideString& commandLine)
{
    WideString folder = GetSkinFolderOption(commandLine);
    if (!folder.IsEmpty())
        return folder;
    const char* variable = std::getenv(kSkinFolderVariable);
    if (variable == nullptr)
        return WideString();
    const std::u16string text = Platform::NameToUtf16(variable);
    return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}

WideString WithAbsoluteSkinFolder(const WideString& commandLine)
{
    const WideString folder = GetConfiguredSkinFolder(commandLine);
    if (folder.IsEmpty())
        return commandLine;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(PathOf(folder), error);
    if (error)
        absolute = PathOf(folder);
    const std::u16string path = Platform::NameToUtf16(absolute.lexically_normal().string());
    std::u16string line(commandLine.GetBuffer(), commandLine.GetLength());
    // An earlier relative option may stay in the line, because GetSkinFolderOption keeps the last
    // match.
    line += u" " + Quoted(u"-skin_folder:" + path);
    return WideString(line.c_str(), static_cast<int32_t>(line.size()));
}

bool IsSameSkinFolder(const WideString& first, const WideString& second)
{
    if (first.IsEmpty() || second.IsEmpty())
        return first.IsEmpty() == second.IsEmpty();
    return SkinFolderIdentity(first) == SkinFolderIdentity(second);
}

std::string SkinFolderIdentity(const WideString& folder)
{
    std::filesystem::path path = ResolvedSkinFolder(folder);
    if (path.empty())
        return {};
    std::string below;
    struct stat status {};
    // With only /srv existing, /srv/new/skins fails twice: below becomes "skins", then
    // "new/skins", and the numbers of /srv go in front. The climb relies on ResolvedSkinFolder
    // having dropped a trailing slash, which would give an empty file name here.
    while (::stat(path.c_str(), &status) != 0) {
        if (!path.has_relative_path())
            return path.string() + (below.empty() ? "" : "/" + below); // nothing of it exists: its path
        below = path.filename().string() + (below.empty() ? "" : "/" + below);
        path = path.parent_path();
    }
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino)) + (below.empty() ? "" : "/" + below);
}

std::string ResolvedSkinFolder(const WideString& folder)
{
    if (folder.IsEmpty())
        return {};
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(PathOf(folder), error), error);
    // When links cannot be resolved, the path is still made absolute and its dots are removed by
    // text alone.
    if (error)
        path = std::filesystem::absolute(PathOf(folder), error).lexically_normal();
    // "skins/" and "skins" are one folder.
    return (path.has_filename() ? path : path.parent_path()).string();
}

} // namespace HY::DesignerCommandLine
