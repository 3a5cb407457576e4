// The class skeletons: the files of an application class compiled against test templates and
// the stub framework, children with names that are no identifiers or make one member, classes
// whose C++ names would leave the folder or stop being identifiers without their "L" refused
// with a report, and "AppControls_pch.h" compiled and left
// untouched by a second export; the whole export refused with a message without a skin folder.
#include "Device/ZIRurivarov/Controls/Designer/SkeletonSources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassRegistrations.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerExports.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::SkinUtils {
namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ToUpper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(SkeletonSources, ReplaceAllDoesNotReplaceInsideItsReplacement)
{
    std::string text = "$A$ and $A$";
    ReplaceAll(text, "$A$", "<$A$>");
    EXPECT_EQ(text, "<$A$> and <$A$>");
}

TEST(SkeletonSources, SkeletonsCompileAndTheIncludeHeaderIsRewrittenOnlyWhenItChanges)
{
    Platform::Testing::TempFolder folder;
    const WideString previousRoot = SetConfiguredPath(WideString(folder.Path().c_str()));
    std::vector<std::string> reports;
    const ExportReportSink previousSink = SetExportReportSink([&](const std::string& text) { reports.push_back(text); });
    const std::string data = DESIGNER_TEST_DATA;
    WriteText(folder.Path() + "/SharedComponents/SkeletonTemplates/HeaderTemplate.h", ReadText(data + "/HeaderTemplate.h"));
    WriteText(folder.Path() + "/SharedComponents/SkeletonTemplates/SourceTemplate.cpp", ReadText(data + "/SourceTemplate.cpp"));
    WriteText(folder.Path() + "/AppSkins/Application.classes",
              "{\"classes\": ["
              "{\"Name\": \"ControlPanel.MainControl\", \"C++ Class\": \"LControlPanel_MainControl\", \"C++ Base Class\": \"LPanel\"},"
              "{\"Name\": \"App.Knob\", \"C++ Class\": \"LButton\", \"C++ Base Class\": \"LControl\"},"
              "{\"Name\": \"App.Label\", \"C++ Class\": \"LLabel\", \"C++ Base Class\": \"LControl\"},"
              "{\"Name\": \"Evil\", \"C++ Class\": \"L../../evil\", \"C++ Base Class\": \"LPanel\"}]}");

    using Testing::DescriptorBuilder;
    DescriptorBuilder main(u"ControlPanel.MainControl", u"main");
    main.Child(DescriptorBuilder(u"App.Knob", u"buttonDec"))
        .Child(DescriptorBuilder(u"App.Label", u"3d-label \"odd\" \\ ?\?="));
    DescriptorBuilder evil(u"Evil", u"evil");
    const RCPtr<LApplicationDescriptor> application = Testing::BuildApplication(u"Main", {main.Get(), evil.Get()});
    const std::vector<WideString> framework = {u"LPanel", u"LButton", u"LLabel"};

    ASSERT_EQ(GenerateSkeletonSources(*application, framework), S_OK);
    const std::string output = folder.Path() + "/AppSkins/SkeletonSources";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
        files.push_back(std::filesystem::relative(entry.path(), folder.Path()).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.find("evil") != std::string::npos; }), 0);
    EXPECT_FALSE(std::filesystem::exists(output + "/Button.cpp")); // framework classes get no skeleton
    EXPECT_EQ(reports.size(), 1u);
    const std::string header = ReadText(output + "/ControlPanel_MainControl.h");
    EXPECT_EQ(header.find("#include \"Panel.h\""), std::string::npos); // a framework base includes nothing
    EXPECT_NE(header.find("// CONTROLPANEL_MAINCONTROL derives from Panel"), std::string::npos);
    EXPECT_NE(header.find("\tRCPtr<class LButton>\t\t\t\tmButtonDecRCPtr;\n"), std::string::npos);
    EXPECT_NE(header.find("m" + MakeIdentifier("3d-label \"odd\" \\ ?\?=") + "RCPtr;"), std::string::npos);
    const std::string pchText = ReadText(folder.Path() + "/GeneratedCode/AppControls_pch.h");
    EXPECT_NE(pchText.find("#define __APPCONTROLS_H__\n\n#include \"ControlPanel_MainControl.h\"\n\n#endif // __APPCONTROLS_H__\n"),
              std::string::npos);

    const std::string pch = folder.Path() + "/GeneratedCode/AppControls_pch.h";
    EXPECT_EQ(ReadText(pch).substr(0, 81), "// " + std::string(77, '=') + "\n");
    if (std::system("command -v g++ >/dev/null 2>&1") == 0) {
        const std::string flags = "g++ -std=c++20 -fsyntax-only -I'" + data + "' -I'" + output + "' ";
        EXPECT_EQ(std::system((flags + "'" + output + "/ControlPanel_MainControl.cpp'").c_str()), 0);
        WriteText(folder.Path() + "/pch.cpp", "#include \"" + pch + "\"\n");
        EXPECT_EQ(std::system((flags + "'" + folder.Path() + "/pch.cpp'").c_str()), 0);
    } else {
        std::cout << "g++ is not installed: the skeletons were not compiled\n";
    }

    struct stat before {};
    ASSERT_EQ(stat(pch.c_str(), &before), 0);
    EXPECT_EQ(GenerateSkeletonSources(*application, framework), S_FALSE);
    struct stat after {};
    ASSERT_EQ(stat(pch.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

    SetConfiguredPath(WideString());
    EXPECT_EQ(GenerateSkeletonSources(*application, framework), E_FAIL);
    SetConfiguredPath(previousRoot);
    SetExportReportSink(previousSink);
}

// A class whose C++ name is an identifier but not without its "L" ("3D.Meter" gives L3D_Meter)
// got files that did not compile, and so did a class whose children's names make one member
// (level-1 and level_1, Foo and foo): it was declared twice.
TEST(SkeletonSources, NamesThatStopBeingIdentifiersOrCollideStillGiveSourcesThatCompile)
{
    Platform::Testing::TempFolder folder;
    const WideString previousRoot = SetConfiguredPath(WideString(folder.Path().c_str()));
    std::vector<std::string> reports;
    const ExportReportSink previousSink = SetExportReportSink([&](const std::string& text) { reports.push_back(text); });
    const std::string data = DESIGNER_TEST_DATA;
    WriteText(folder.Path() + "/SharedComponents/SkeletonTemplates/HeaderTemplate.h", ReadText(data + "/HeaderTemplate.h"));
    WriteText(folder.Path() + "/SharedComponents/SkeletonTemplates/SourceTemplate.cpp", ReadText(data + "/SourceTemplate.cpp"));
    WriteText(folder.Path() + "/AppSkins/Application.classes",
              "{\"classes\": [{\"Name\": \"Meters.Panel\", \"C++ Class\": \"LMeters_Panel\", \"C++ Base Class\": \"LPanel\"},"
              "{\"Name\": \"App.Label\", \"C++ Class\": \"LLabel\", \"C++ Base Class\": \"LControl\"},"
              "{\"Name\": \"3D.Meter\", \"C++ Class\": \"L3D_Meter\", \"C++ Base Class\": \"LPanel\"}]}");

    using Testing::DescriptorBuilder;
    DescriptorBuilder meters(u"Meters.Panel", u"meters");
    for (const char16_t* child : {u"level-1", u"level_1", u"Level_1_2", u"Foo", u"foo", u"foo"})
        meters.Child(DescriptorBuilder(u"App.Label", child));
    meters.Child(DescriptorBuilder(u"3D.Meter", u"meter"));
    DescriptorBuilder meter(u"3D.Meter", u"meter3d");
    const RCPtr<LApplicationDescriptor> application = Testing::BuildApplication(u"Main", {meters.Get(), meter.Get()});
    ASSERT_GE(GenerateSkeletonSources(*application, {u"LPanel", u"LLabel"}), 0);

    const std::string output = folder.Path() + "/AppSkins/SkeletonSources";
    EXPECT_FALSE(std::filesystem::exists(output + "/3D_Meter.h"));
    EXPECT_FALSE(std::filesystem::exists(output + "/3D_Meter.cpp"));
    // The class and the child of that class are each reported.
    const auto reported = [&](const std::string& text) {
        return std::any_of(reports.begin(), reports.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(reported("no skeleton for the class \"3D.Meter\""));
    EXPECT_TRUE(reported("the child \"meter\" is left out"));
    const std::string header = ReadText(output + "/Meters_Panel.h");
    for (const char* member : {"mLevel_1RCPtr;", "mLevel_1_2RCPtr;", "mLevel_1_3RCPtr;", "mFooRCPtr;", "mFoo_2RCPtr;",
                               "mFoo_3RCPtr;"})
        EXPECT_NE(header.find(member), std::string::npos) << member << "\n" << header;
    // Each child is still found by its own name.
    EXPECT_NE(ReadText(output + "/Meters_Panel.cpp").find("mFoo_2RCPtr = LabelRCPtr::Downcast(GetChild(_T(\"foo\")))"),
              std::string::npos);

    if (std::system("command -v g++ >/dev/null 2>&1") == 0) {
        const std::string command = "g++ -std=c++20 -fsyntax-only -I'" + data + "' -I'" + output + "' '" + output +
                                    "/Meters_Panel.cpp'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    } else {
        std::cout << "g++ is not installed: the skeletons were not compiled\n";
    }
    SetConfiguredPath(previousRoot);
    SetExportReportSink(previousSink);
}

// Every class of the application got files of its own and a C++ name of its own, or none with
// a report and no registration. Before, a child "notificationHandler" declared the member the
// skeleton registers with; "App.Meter" and "App.meter" wrote one file pair (file names ignore
// case) whose include guard and name the other class then lacked; "App.A-B" and "App.A_B" (and
// "App.Größe", "App.Grüße") made one C++ class, the second skeleton replacing the first with its
// children; and a C++ class too long for a file name got no skeleton, no report, but a
// registration. The whole generated set is compiled together against the stub framework.
TEST(SkeletonSources, EveryClassGetsFilesAndANameOfItsOwnOrIsReportedAndNotRegistered)
{
    if (std::system("command -v g++ >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "g++ is not installed: the generated sources cannot be compiled";
    Platform::Testing::TempFolder folder;
    const WideString previousRoot = SetConfiguredPath(WideString(folder.Path().c_str()));
    std::vector<std::string> reports;
    const ExportReportSink previousSink = SetExportReportSink([&](const std::string& text) { reports.push_back(text); });
    const std::string data = DESIGNER_TEST_DATA;
    WriteText(folder.Path() + "/SharedComponents/SkeletonTemplates/HeaderTemplate.h", ReadText(data + "/HeaderTemplate.h"));
    WriteText(folder.Path() + "/SharedComponents/SkeletonTemplates/SourceTemplate.cpp", ReadText(data + "/SourceTemplate.cpp"));

    // Each class with a child of its own name; derived C++ names except the records given by hand.
    const std::string longest = "L" + std::string(kMaxSkeletonClassLength - 1, 'x');
    const struct {
        const char16_t* className;
        const char16_t* child;
        bool generated;
    } classes[] = {
        {u"App.Meter", u"notificationHandler", true}, {u"App.meter", u"dial", true},
        {u"App.A-B", u"first", true},                 {u"App.A_B", u"second", true},
        {u"App.Gr\u00f6\u00dfe", u"big", true},         {u"App.Gr\u00fc\u00dfe", u"greeting", true},
        {u"Hand.Meter", u"hand", true},               {u"Hand.meter", u"other", false},
        {u"Hand.Longest", u"longest", true},          {u"Hand.TooLong", u"tooLong", false},
    };
    const ControlClassInfoArray given = {{"App.Label", "LLabel", "LControl"},
                                         {"Hand.Meter", "LHand_Meter", "LPanel"},
                                         {"Hand.meter", "LHand_meter", "LPanel"},
                                         {"Hand.Longest", longest, "LPanel"},
                                         {"Hand.TooLong", longest + "y", "LPanel"}};
    StringArray names;
    names.Add(u"App.Label");
    std::vector<RCPtr<LControlDescriptor>> controls;
    for (const auto& c : classes) {
        names.Add(c.className);
        Testing::DescriptorBuilder control(c.className, WideString((std::u16string(c.child) + u"Owner").c_str()));
        control.Child(Testing::DescriptorBuilder(u"App.Label", c.child));
        controls.push_back(control.Get());
    }
    WriteText(folder.Path() + "/AppSkins/Application.classes", BuildControlClassesText(names, given));
    ControlClassInfoArray records;
    ASSERT_EQ(ReadControlClasses(records), S_OK);
    const RCPtr<LApplicationDescriptor> application = Testing::BuildApplication(u"Main", controls);
    ASSERT_GE(WriteControlClassRegistrations(), 0);
    const std::vector<WideString> framework = {u"LPanel", u"LLabel", u"LControl"};
    EXPECT_GE(GenerateSkeletonSources(*application, framework), 0);

    const std::string output = folder.Path() + "/AppSkins/SkeletonSources";
    const std::string registrations = ReadText(folder.Path() + "/GeneratedCode/ControlClassRegistrations.h");
    std::set<std::string> cppClasses;
    for (const auto& c : classes) {
        const std::string name = Platform::Utf16ToUtf8(c.className);
        SCOPED_TRACE(name);
        ControlClassInfo info;
        GetControlClassInfo(c.className, records, info);
        const std::string header = output + "/" + info.CppClass.substr(1) + ".h";
        const bool reported = std::any_of(reports.begin(), reports.end(), [&](const std::string& r) {
            return r.find("no skeleton for the class \"" + name + "\"") != std::string::npos;
        });
        EXPECT_EQ(reported, !c.generated);
        EXPECT_EQ(registrations.find("_T(" + QuoteCppString(name) + ")") != std::string::npos, c.generated);
        if (!c.generated)
            continue;
        EXPECT_TRUE(cppClasses.insert(ToUpper(info.CppClass)).second) << info.CppClass << " is given twice";
        // Its own file, with its own child (a member apart from the skeleton's own).
        const std::string text = ReadText(header);
        EXPECT_NE(text.find("class " + info.CppClass + " :"), std::string::npos) << header;
        EXPECT_NE(ReadText(output + "/" + info.CppClass.substr(1) + ".cpp").find(Platform::Utf16ToUtf8(c.child)),
                  std::string::npos);
    }
    EXPECT_EQ(ReadText(output + "/App_Meter.h").find("mNotificationHandlerRCPtr;"), std::string::npos);

    std::string sources;
    for (const auto& entry : std::filesystem::directory_iterator(output)) {
        if (entry.path().extension() == ".cpp")
            sources += " '" + entry.path().string() + "'";
    }
    WriteText(folder.Path() + "/all.cpp", "#include \"StubFramework.h\"\n#include \"" + folder.Path() +
                                              "/GeneratedCode/AppControls_pch.h\"\n#include \"" + folder.Path() +
                                              "/GeneratedCode/ControlClassRegistrations.h\"\n"
                                              "void Use() { RegisterControlClasses({}); }\n");
    const std::string command =
        "g++ -std=c++20 -fsyntax-only -I'" + data + "' -I'" + output + "' '" + folder.Path() + "/all.cpp'" + sources;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    SetConfiguredPath(previousRoot);
    SetExportReportSink(previousSink);
}

} // namespace
} // namespace HY::SkinUtils

namespace HY {
namespace {

TEST(DesignerExports, WithoutASkinFolderAMessageSaysSoAndNothingIsWritten)
{
    DesignerTesting::DesignerEnvironment env;
    const WideString previous = SkinUtils::SetConfiguredPath(WideString());
    ExportShortfall shortfall;
    EXPECT_EQ(WriteDesignerExports(shortfall), E_FAIL);
    ASSERT_EQ(env.MessageBoxes().size(), 1u);
    EXPECT_EQ(env.MessageBoxes()[0].text, kNoSkinFolderText);

    Platform::Testing::TempFolder folder;
    SkinUtils::SetConfiguredPath(WideString(folder.Path().c_str()));
    EXPECT_EQ(WriteDesignerExports(shortfall), S_OK);
    EXPECT_TRUE(shortfall.IsEmpty());
    EXPECT_EQ(env.MessageBoxes().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/AppSkins/Application.classes"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/GeneratedCode/ControlClassRegistrations.h"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/GeneratedCode/AppControls_pch.h"));
    SkinUtils::SetConfiguredPath(previous);
}

// An export whose control-classes file could not be read kept it, but left the registration
// source, the include header and the skeletons without a word and said "could not be written"
// of a file it never tried; a registration source that could not be written was said without
// the reason. Now each file not written is listed with its reason, and nothing else is touched.
TEST(DesignerExports, EachFileNotWrittenIsListedWithItsReason)
{
    DesignerTesting::DesignerEnvironment env;
    const RCPtr<LControlDescriptor> made = LControlDescriptor::Create(u"Hand.Made", u"made", WideString(), u"Main");
    const std::string cutShort = "{\"classes\": [{\"Name\": \"Hand.Made\", \"C++ Class\": \"LHandMade\", ";
    const struct {
        const char* name;
        const char* file;     // made before the export, below the skin folder
        std::string contents; // its text
        std::vector<std::string> listed; // in the lines of the shortfall
        size_t lines;
    } cases[] = {
        {"a control-classes file that cannot be read", "AppSkins/Application.classes", cutShort,
         {"/AppSkins/Application.classes was not written: it cannot be read (",
          "/GeneratedCode/ControlClassRegistrations.h, ", "/GeneratedCode/AppControls_pch.h and the class skeletons "
          "were not written: they are made from "},
         2},
        {"a file where the generated code's folder belongs", "GeneratedCode", "a file",
         {"/GeneratedCode/ControlClassRegistrations.h could not be written and is left as it was: ",
          "/GeneratedCode/AppControls_pch.h could not be written and is left as it was: ", "/GeneratedCode: Not a directory"},
         2},
    };
    const WideString previous = SkinUtils::GetConfiguredPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Testing::TempFolder folder;
        SkinUtils::SetConfiguredPath(WideString(folder.Path().c_str()));
        const bool generatedFolder = std::string(c.file) != "GeneratedCode";
        if (generatedFolder)
            SkinUtils::WriteText(folder.Path() + "/GeneratedCode/AppControls_pch.h", "before");
        SkinUtils::WriteText(folder.Path() + "/" + c.file, c.contents);
        ExportShortfall shortfall;
        EXPECT_EQ(WriteDesignerExports(shortfall), S_FALSE);
        std::string all;
        for (const std::string& line : shortfall.notWritten)
            all += line + "\n";
        for (const std::string& text : c.listed)
            EXPECT_NE(all.find(text), std::string::npos) << text << "\nin\n" << all;
        EXPECT_EQ(shortfall.notWritten.size(), c.lines) << all;
        EXPECT_EQ(SkinUtils::ReadText(folder.Path() + "/" + c.file), c.contents);
        if (generatedFolder) {
            EXPECT_EQ(SkinUtils::ReadText(folder.Path() + "/GeneratedCode/AppControls_pch.h"), "before");
        }
        EXPECT_TRUE(env.MessageBoxes().empty());
    }
    SkinUtils::SetConfiguredPath(previous);
}

} // namespace
} // namespace HY
