/*
 * Generates C++ class skeletons by filling placeholders in two template texts with names taken
 * from class records and control descriptors. GenerateSkeletonSources drives it: it reads the
 * records, finds a control of each class in the application's skins, has the header and source
 * built from the first one found, and writes both files. Both builders get their child list from
 * Children, which is what makes the members and handlers declared in the header match those
 * defined in the source. A class that cannot be served is skipped while the rest go on, and the
 * closing include list names just the headers that were written.
 */
#include "Device/ZIRurivarov/Controls/Designer/SkeletonSources.h"

#include <algorithm>
#include <map>
#include <set>

#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Files/OwnedPaths.h"

namespace HY::SkinUtils {

namespace {

// Framework names are wide and record names UTF-8, so each is converted before an exact,
// case-sensitive comparison.
bool IsFrameworkClass(const std::string& name, const std::vector<WideString>& frameworkClasses)
{
    return std::any_of(frameworkClasses.begin(), frameworkClasses.end(),
                       [&](const WideString& c) { return ToUtf8(c) == name; });
}

// One child control as the templates need it: name is the text the control is looked up by, while
// cap is the identifier put into "m...RCPtr" and "On...Notification". The two can differ, as cap
// is capitalised and may carry a number.
struct Child {
    std::string childClass;
    std::string name;
    std::string cap;
};

// Keeps the order of the skin's sub-controls, and the numbering of equal names follows that order.
// Given the same descriptor and records both builders therefore get the same names. A control
// without a skin or sub-controls yields an empty list.
std::vector<Child> Children(const LControlDescriptor& descriptor, const ControlClassInfoArray& records)
{
    std::vector<Child> children;
    const RCPtr<LSkinDescriptor>& skin = descriptor.GetSkinDescriptor();
    if (!skin || !skin->GetSubControls())
        return children;
    const auto& subControls = *skin->GetSubControls();
    for (uint32_t i = 0; i < subControls.GetCount(); ++i) {
        const RCPtr<LControlDescriptor>& sub = subControls[i];
        if (!sub)
            continue;
        ControlClassInfo info;
        GetControlClassInfo(sub->GetClassName(), records, info);
        // A child without an identifier gets an empty name, and cap is filled in only once the
        // class name has passed the check below.
        Child child{info.CppClass, sub->GetIdentifier() ? ToUtf8(sub->GetIdentifier()->GetName()) : std::string(), {}};
        // The look-up names the class's reference type, ChildClassNoL + "RCPtr".
        if (!IsIdentifier(child.childClass) || child.childClass.size() < 2 || !IsIdentifier(child.childClass.substr(1))) {
            ReportExportProblem("the child \"" + child.name + "\" is left out of the skeleton: its C++ class \"" +
                                child.childClass + "\" is not an identifier, also without its first letter");
            continue;
        }
        child.cap = MakeIdentifier(child.name);
        if (child.cap[0] >= 'a' && child.cap[0] <= 'z')
            child.cap[0] = static_cast<char>(child.cap[0] - 'a' + 'A');
        children.push_back(std::move(child));
    }
    // Names that make one member ("level-1" and "level_1", "foo" and "Foo") would declare it
    // twice: the first child keeps it, each later one gets the first free "_2", "_3"... that
    // no child's own name makes.
    std::set<std::string> own;
    // All names are collected before any number is given out, so that a numbered name cannot take
    // one that a later child makes by itself.
    for (const Child& child : children)
        own.insert(child.cap);
    // The skeleton's own member mNotificationHandlerRCPtr is no child's.
    std::set<std::string> taken{"NotificationHandler"};
    for (Child& child : children) {
        // insert reports false when the name is already taken, so the first child of a name leaves
        // here unchanged. A child called "notificationHandler" finds its name taken from the start
        // and becomes "NotificationHandler_2".
        if (taken.insert(child.cap).second)
            continue;
        // For the children "foo", "Foo" and "foo_2" the names are Foo, Foo and Foo_2. The second
        // skips Foo_2, which is in own, and becomes Foo_3; the third then keeps Foo_2.
        for (int n = 2;; ++n) {
            const std::string candidate = child.cap + "_" + std::to_string(n);
            if (own.count(candidate) == 0 && taken.insert(candidate).second) {
                child.cap = candidate;
                break;
            }
        }
    }
    return children;
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through unchanged.
std::string ToUpper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Without a configured path the text stays empty, and GenerateSkeletonSources takes an empty
// template as a reason to write no class files.
std::string TemplateFolderText(const char16_t* name)
{
    const WideString root = GetConfiguredPath();
    std::string text;
    if (!root.IsEmpty())
        ReadWholeFile(root + WideString(u"/SharedComponents/SkeletonTemplates"), name, text);
    return text;
}

} // namespace

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement)
{
    // An empty pattern is found at every position, so the loop below would never end.
    if (pattern.empty())
        return;
    // The search goes on behind the inserted text: replacing "a" by "aa" in "aba" gives "aabaa"
    // and stops.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
}

bool HasSkeleton(const ControlClassInfo& record)
{
    // The templates use the names with and without the "L" as identifiers ("3D_Meter" is none).
    const auto usable = [](const std::string& name) {
        // "LMeter" passes. "L3D" does not, because "3D" without the L is no identifier, and a lone
        // "L" would leave an empty name.
        return name.size() > 1 && name[0] == 'L' && IsIdentifier(name) && IsIdentifier(name.substr(1));
    };
    return usable(record.CppClass) && usable(record.CppBaseClass);
}

void FindControlDescriptorsOfClass(const RCPtr<LControlDescriptor>& descriptor, const WideString& className,
                                   std::vector<RCPtr<LControlDescriptor>>& found)
{
    if (!descriptor)
        return;
    // Case counts ("App.Meter" and "App.meter" are two classes with two skeletons); compared as
    // the control-classes file writes names, where an unpaired surrogate is U+FFFD.
    if (ToUtf8(descriptor->GetClassName()) == ToUtf8(className)) {
        // The search ends at a match, so a control of the same class nested inside this one is not
        // added. Neighbouring branches are still searched, in sub-control order, which decides
        // what the caller sees as the first.
        found.push_back(descriptor);
        return;
    }
    const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
    if (!skin || !skin->GetSubControls())
        return;
    const auto& subControls = *skin->GetSubControls();
    for (uint32_t i = 0; i < subControls.GetCount(); ++i)
        FindControlDescriptorsOfClass(subControls[i], className, found);
}

std::string BuildSkeletonHeader(std::string text, const ControlClassInfo& record, const LControlDescriptor& descriptor,
                                const ControlClassInfoArray& records, const std::vector<WideString>& frameworkClasses)
{
    // Cutting one character assumes names that HasSkeleton has accepted; the caller checks that
    // before building.
    const std::string classNoL = record.CppClass.substr(1);
    const std::string baseNoL = record.CppBaseClass.substr(1);
    // Has to run before $BaseNameNoL$ is replaced, since afterwards the pattern would no longer
    // occur. A base class of the framework gets no include of its own, while another base keeps
    // the line with its name filled in.
    if (IsFrameworkClass(record.CppBaseClass, frameworkClasses))
        ReplaceAll(text, "#include \"$BaseNameNoL$.h\"\n", "");
    ReplaceAll(text, "$CLASSNAMENOLTOUPPER$", ToUpper(classNoL));
    // The closing "$" belongs to the pattern, so $ClassName$ does not match inside $ClassNameNoL$
    // and the order of these two is free.
    ReplaceAll(text, "$ClassNameNoL$", classNoL);
    ReplaceAll(text, "$ClassName$", record.CppClass);
    ReplaceAll(text, "$BaseNameNoL$", baseNoL);
    ReplaceAll(text, "$BaseName$", record.CppBaseClass);
    std::string declarations;
    std::string handlers;
    // A child "level" of class LMeter gives the member mLevelRCPtr and the handler
    // OnLevelNotification. Without children both placeholders are replaced by nothing.
    for (const Child& child : Children(descriptor, records)) {
        declarations += "\tRCPtr<class " + child.childClass + ">\t\t\t\tm" + child.cap + "RCPtr;\n";
        handlers += "\tNHRESULT On" + child.cap +
                    "Notification(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & "
                    "notificationRCPtr);\n";
    }
    ReplaceAll(text, "$ChildrenDeclarations$", declarations);
    ReplaceAll(text, "$ChildrenNotificationDeclarations$", handlers);
    return text;
}

std::string BuildSkeletonSource(std::string text, const ControlClassInfo& record, const LControlDescriptor& descriptor,
                                const ControlClassInfoArray& records)
{
    ReplaceAll(text, "$ClassNameNoL$", record.CppClass.substr(1));
    ReplaceAll(text, "$ClassName$", record.CppClass);
    std::string lookUps;
    std::string registrations;
    std::string methods;
    // Each child adds to three separate texts, because its look-up, its registration and its
    // handler body go to different placeholders.
    for (const Child& child : Children(descriptor, records)) {
        const std::string member = "m" + child.cap + "RCPtr";
        const std::string handler = "On" + child.cap + "Notification";
        // The look-up uses the control's real name, quoted as a C++ string, and not cap, which may
        // have been altered to make an identifier. For LMeter the cast is written as
        // MeterRCPtr::Downcast.
        lookUps += "\t\tTHROW_IF_NULL(" + member + " = " + child.childClass.substr(1) + "RCPtr::Downcast(GetChild(_T(" +
                   QuoteCppString(child.name) + "))), \"Child Control Not Found\");\n";
        registrations += "\t\tVERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&" + record.CppClass +
                         "::" + handler + ", " + member + ", NID_VALUE_CHANGE)); \n";
        // The generated body forwards to the base class, so a handler left as it is adds no
        // behaviour of its own.
        methods += "NHRESULT " + record.CppClass + "::" + handler +
                   "(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & "
                   "notificationRCPtr)\n{\n\treturn NH_FORWARD_TO_BASE;\n}\n\n\n";
    }
    ReplaceAll(text, "$ChildrenDefinitions$", lookUps);
    // Placeholders are matched letter by letter, so this spelling has to be the one the template
    // uses.
    ReplaceAll(text, "$ChildrenNotifiations$", registrations);
    ReplaceAll(text, "$ChildrenNotificationMethods$", methods);
    return text;
}

// An empty list still gives a complete header with its include guard, just without includes.
std::string BuildAppControlsHeader(const std::vector<std::string>& classesNoL)
{
    const std::string rule = "// " + std::string(77, '=') + "\n";
    std::string text = rule + "// $HeadURL:  $\n// \n// Last Check-in: $LastChangedDate:  $  $LastChangedBy:  $  $Change:  $\n"
                              "//\n// DESCRIPTION:\n// \n// ---\n// See source control log for revision comments.\n// \n" +
                       rule + "\n#if _MSC_VER\n#pragma once\n#endif\n\n#ifndef __APPCONTROLS_H__\n#define __APPCONTROLS_H__\n\n";
    for (const std::string& classNoL : classesNoL)
        text += "#include \"" + classNoL + ".h\"\n";
    return text + "\n#endif // __APPCONTROLS_H__\n";
}

HRESULT GenerateSkeletonSources(const LApplicationDescriptor& application, const std::vector<WideString>& frameworkClasses)
{
    const WideString appSkins = GetAppSkinsFolder();
    // Checked first because the output path is built from this folder.
    if (appSkins.IsEmpty())
        return E_FAIL;
    ControlClassInfoArray records;
    ReadControlClasses(records);
    const WideString output = appSkins + WideString(u"/SkeletonSources");
    // Made only where nobody but the user can change it, as each file in it is written.
    std::string why;
    if (!Platform::OpenOwnedFolder(DisplayPath(output, WideString()), true, why)) {
        ReportExportProblem("the class skeletons were not written: " + why);
        return E_FAIL;
    }
    const std::string headerTemplate = TemplateFolderText(u"HeaderTemplate.h");
    const std::string sourceTemplate = TemplateFolderText(u"SourceTemplate.cpp");
    // Runs parallel to records: problems[i] belongs to records[i] and is empty when there is none,
    // so records must not be reordered or shortened after this call.
    const std::vector<std::string> problems = FindClassNameProblems(records);
    std::vector<std::string> written;
    std::map<std::string, std::string> skeletonOf; // C++ class -> the class name whose skeleton it is
    bool failed = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const ControlClassInfo& record = records[i];
        if (!HasSkeleton(record) || !problems[i].empty()) {
            ReportExportProblem("no skeleton for the class \"" + record.Name + "\": " +
                                (problems[i].empty() ? "its C++ class \"" + record.CppClass + "\" or base \"" +
                                                           record.CppBaseClass +
                                                           "\" is not an identifier beginning with L and still one without it"
                                                     : problems[i]));
            continue;
        }
        // Collects matches from all skins in order, but only the first is used below. The children
        // of a skeleton are thus those of the earliest control found, even if another skin gives
        // the class different ones.
        std::vector<RCPtr<LControlDescriptor>> found;
        const WideString name = FromUtf8(record.Name);
        for (uint32_t s = 0; s < application.GetSkins().GetCount(); ++s) {
            const RCPtr<LAppSkin>& skin = application.GetSkins()[s];
            for (uint32_t c = 0; skin && c < skin->GetControls().GetCount(); ++c)
                FindControlDescriptorsOfClass(skin->GetControls()[c], name, found);
        }
        // A class that no skin uses, or one the framework already has, is passed over without a
        // report.
        if (found.empty() || IsFrameworkClass(record.CppClass, frameworkClasses))
            continue;
        if (sourceTemplate.empty() || headerTemplate.empty())
            continue; // without the skin folder's templates there is nothing to fill
        // emplace keeps an existing entry. If "A" and "B" both name LMeter, "A" gets the skeleton
        // and "B" is reported with "A" as the owner. Coming after the checks above, an unused
        // class cannot claim a C++ class.
        const auto [shared, first] = skeletonOf.emplace(record.CppClass, record.Name);
        if (!first) {
            // Two class names given one C++ class by hand: one skeleton, the first one's.
            if (shared->second != record.Name)
                ReportExportProblem("no skeleton for the class \"" + record.Name + "\": its C++ class \"" +
                                    record.CppClass + "\" is also that of the class \"" + shared->second +
                                    "\", whose skeleton it has");
            continue;
        }
        // The file name drops the L, so LMeter is written to Meter.cpp and Meter.h.
        const WideString fileName = FromUtf8(record.CppClass.substr(1));
        const bool source = WriteWholeFile(output, fileName + WideString(u".cpp"),
                                           BuildSkeletonSource(sourceTemplate, record, *found.front(), records), false) >= 0;
        const bool header = WriteWholeFile(output, fileName + WideString(u".h"),
                                           BuildSkeletonHeader(headerTemplate, record, *found.front(), records, frameworkClasses),
                                           false) >= 0;
        // Both writes are tried whatever the first one returns, and a failure is only remembered,
        // so the remaining classes still get their files.
        failed = failed || !source || !header;
        // Only the header counts here: a class whose source could not be written is still
        // included, as the include finds its file.
        if (header)
            written.push_back(record.CppClass.substr(1));
    }
    // Written even after a failed class, listing the headers that exist. An earlier failure
    // outweighs this result in the return value.
    const HRESULT pch = WriteWholeFile(GetGeneratedCodeFolder(), kAppControlsHeaderName, BuildAppControlsHeader(written), true);
    return failed ? E_FAIL : pch;
}

} // namespace HY::SkinUtils
