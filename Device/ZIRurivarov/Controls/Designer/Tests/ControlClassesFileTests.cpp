// The control-classes file and the registration source: exact text of the file, records found
// and derived, the order kept from the file, escaping that Python's json reads back, a file
// that does not parse read as no records with a report and kept by the export, class names that
// are not valid UTF-16 written as UTF-8 with U+FFFD; the registration header compiled
// against a stub framework, records that are not identifiers skipped, and a second export that
// leaves the header untouched. Without a skin folder nothing is written.
#include "Device/ZIRurivarov/Controls/Designer/ControlClassRegistrations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/Tests/FileSizeLimit.h"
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

StringArray Names(std::initializer_list<const char16_t*> names)
{
    StringArray array;
    for (const char16_t* name : names)
        array.Add(WideString(name));
    return array;
}

bool HasTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// A configured skin folder of its own, reports collected.
class ExportFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousRoot_ = SetConfiguredPath(WideString(folder_.Path().c_str()));
        previousSink_ = SetExportReportSink([this](const std::string& text) { reports_.push_back(text); });
    }
    void TearDown() override
    {
        SetConfiguredPath(previousRoot_);
        SetExportReportSink(previousSink_);
    }
    std::string Path(const std::string& relative) const { return folder_.Path() + "/" + relative; }

    Platform::Testing::TempFolder folder_;
    WideString previousRoot_;
    ExportReportSink previousSink_;
    std::vector<std::string> reports_;
};

TEST(ControlClassesText, ExactBytesForNoneOneAndTwoEntries)
{
    EXPECT_EQ(BuildControlClassesText(StringArray(), {}), "{\n \"version\": 1,\n \"classes\":\n [\n\n ]\n}");
    EXPECT_EQ(BuildControlClassesText(Names({u"ControlPanel.MainControl"}), {}),
              "{\n \"version\": 1,\n \"classes\":\n [\n"
              "  {\n   \"Name\": \"ControlPanel.MainControl\",\n   \"C++ Class\": \"LControlPanel_MainControl\",\n"
              "   \"C++ Base Class\": \"LPanel\"\n  }"
              "\n ]\n}");
    // Framework classes (any case) leave no entry and no stray comma.
    EXPECT_EQ(BuildControlClassesText(Names({u"framework.Extra", u"A.Dialog", u"Framework.Button", u"B"}), {}),
              "{\n \"version\": 1,\n \"classes\":\n [\n"
              "  {\n   \"Name\": \"A.Dialog\",\n   \"C++ Class\": \"LA_Dialog\",\n   \"C++ Base Class\": \"LDialog\"\n  }"
              ",\n"
              "  {\n   \"Name\": \"B\",\n   \"C++ Class\": \"LB\",\n   \"C++ Base Class\": \"LControl\"\n  }"
              "\n ]\n}");
}

TEST(ControlClassesText, IdentifiersAndDerivedRecords)
{
    EXPECT_EQ(MakeIdentifier("-"), "_");
    EXPECT_EQ(MakeIdentifier("3D"), "_3D");
    EXPECT_EQ(MakeIdentifier(""), "_");
    EXPECT_EQ(MakeIdentifier("ControlPanel.Panel.BufferSize"), "ControlPanel_Panel_BufferSize");
    EXPECT_EQ(MakeIdentifier("\xC3\xA9t\xC3\xA9"), "__t__"); // one "_" per UTF-8 byte

    const struct {
        const char16_t* name;
        const char* cppClass;
        const char* base;
    } cases[] = {
        {u"ControlPanel.View.Device", "LControlPanel_View_Device", "LPanel"}, // "Panel" before "View"
        {u"Main.View", "LMain_View", "LScrollView"},
        {u"Main.TabControl", "LMain_TabControl", "LTabControl"},
        {u"Settings.Dialog", "LSettings_Dialog", "LDialog"},
        {u"Hand.Made", "LHandMade", ""},            // the file's class kept with its empty base
        {u"hand.made", "Lhand_made", "LControl"},   // the lookup counts case
        {u"Empty.Class", "LEmpty_Class", "LControl"}, // an empty C++ class is derived whole
        {u"Twice", "LFirst", "LPanel"},               // the first listing counts
    };
    const ControlClassInfoArray records = {
        {"Hand.Made", "LHandMade", ""}, {"Empty.Class", "", "LDialog"}, {"Twice", "LFirst", "LPanel"},
        {"Twice", "LSecond", "LDialog"}};
    for (const auto& c : cases) {
        ControlClassInfo info;
        GetControlClassInfo(WideString(c.name), records, info);
        EXPECT_EQ(info.CppClass, c.cppClass) << info.Name;
        EXPECT_EQ(info.CppBaseClass, c.base) << info.Name;
    }
}

TEST(ControlClassesText, OrderFollowsTheFileIgnoringCase)
{
    StringArray names = Names({u"A", u"B", u"ControlPanel.MainControl", u"C", u"D"});
    OrderLikeControlClasses({{"d", "", ""}, {"Missing", "", ""}, {"controlpanel.mainControl", "LX", "LPanel"},
                             {"D", "", ""}},
                            names);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        order.push_back(names[i].ToNarrow().GetBuffer());
    EXPECT_EQ(order, (std::vector<std::string>{"D", "ControlPanel.MainControl", "A", "B", "C"}));
}

TEST_F(ExportFolder, QuotesAndBackslashesReadBackThroughPythonJson)
{
    const std::string name = "Odd \"quoted\" \\path\\ \t\x01 caf\xC3\xA9";
    const ControlClassInfoArray records = {{name, "LOdd", "LPanel"}};
    const std::string text = BuildControlClassesText(Names({Platform::Utf8ToUtf16(name).c_str()}), records);
    WriteText(Path("AppSkins/Application.classes"), text);

    ControlClassInfoArray read;
    ASSERT_EQ(ReadControlClasses(read), S_OK);
    ASSERT_EQ(read, records);

    if (!HasTool("python3"))
        GTEST_SKIP() << "python3 is not installed: the file was only read back by our own reader";
    const std::string script = "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                               "open(sys.argv[2],'wb').write(d['classes'][0]['Name'].encode('utf-8'))";
    const std::string command = "python3 -c \"" + script + "\" '" + Path("AppSkins/Application.classes") + "' '" +
                                Path("name.out") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadText(Path("name.out")), name);
}

TEST_F(ExportFolder, AFileThatDoesNotParseIsReportedAndReadAsNoRecords)
{
    const char* bad[] = {
        "{ \"classes\": [ { \"Name\": \"A\" } ] }",                                        // member missing
        "{ \"classes\": [ { \"Name\": 1, \"C++ Class\": \"LA\", \"C++ Base Class\": \"L\" } ] }", // not a string
        "{ \"classes\": [ 7 ] }",                                                          // not an object
        "{ \"classes\": [ ",                                                               // cut short
        "// comment\n{ \"classes\": [] }",                                                 // comments refused
        "{ \"classes\": 3 }",
    };
    for (const char* text : bad) {
        WriteText(Path("AppSkins/Application.classes"), text);
        ControlClassInfoArray read = {{"stale", "", ""}};
        reports_.clear();
        EXPECT_EQ(ReadControlClasses(read), S_OK) << text;
        EXPECT_TRUE(read.empty()) << text;
        EXPECT_EQ(reports_.size(), 1u) << text;
    }
    // Not an object, or no "classes": no records and nothing to report; "version" is ignored.
    for (const char* text : {"[1,2]", "{\"version\": \"x\"}"}) {
        WriteText(Path("AppSkins/Application.classes"), text);
        ControlClassInfoArray read;
        reports_.clear();
        EXPECT_EQ(ReadControlClasses(read), S_OK);
        EXPECT_TRUE(read.empty() && reports_.empty()) << text;
    }
    std::filesystem::remove(Path("AppSkins/Application.classes"));
    ControlClassInfoArray read;
    EXPECT_EQ(ReadControlClasses(read), E_FAIL);
}

TEST_F(ExportFolder, WriteControlClassesRewritesTheFileForTheRegisteredClasses)
{
    WriteText(Path("AppSkins/Application.classes"), std::string(5000, ' ') + "{}");
    ASSERT_EQ(WriteControlClasses(), S_OK);
    StringArray names;
    LControlDescriptor::GetAllClassNames(names);
    EXPECT_EQ(ReadText(Path("AppSkins/Application.classes")), BuildControlClassesText(names, {}));
}

// The file holds the C++ names given by hand. It was cut to nothing and then written, so a write
// that stopped (a full disk, here the file-size limit) left it cut short while the report said
// "could not be written". Now it is replaced whole: the old file stays as it was, and the report
// says so with the reason.
TEST_F(ExportFolder, AControlClassesFileThatCannotBeWrittenIsLeftWhole)
{
    const RCPtr<LControlDescriptor> made = LControlDescriptor::Create(u"Hand.Made", u"made", WideString(), u"Main");
    const std::string old =
        "{\"classes\": [{\"Name\": \"Hand.Made\", \"C++ Class\": \"LHandMade\", \"C++ Base Class\": \"LPanel\"}]}";
    WriteText(Path("AppSkins/Application.classes"), old);
    HRESULT written = S_OK;
    {
        Platform::Testing::FileSizeLimit fullDisk(16);
        written = WriteControlClasses();
    }
    EXPECT_EQ(written, E_FAIL);
    EXPECT_EQ(ReadText(Path("AppSkins/Application.classes")), old);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].rfind(Path("AppSkins/Application.classes") + " could not be written and is left as it was: " +
                                    "cannot write " + Path("AppSkins/Application.classes") + ".tmp-",
                                0),
              0u)
        << reports_[0];
    EXPECT_NE(reports_[0].find("File too large"), std::string::npos) << reports_[0];
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("AppSkins")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Application.classes"}) << "no temporary file is left";
}

// A class name holding an unpaired surrogate was written as its own three bytes: the file was
// not UTF-8, the next steps read it as empty, and the next export derived every class again,
// losing the C++ names given by hand. The name is written with U+FFFD, as the spreadsheets do,
// and keeps its place in the file: it moved behind the classes after it at the second export,
// which rewrote the registration source for nothing.
TEST_F(ExportFolder, AClassNameThatIsNotValidUtf16GivesAUtf8FileThatKeepsItsHandMadeNamesAndOrder)
{
    const char16_t broken[] = {u'B', u'a', u'd', 0xD800, u'.', u'P', u'a', u'n', u'e', u'l', 0};
    const RCPtr<LControlDescriptor> bad = LControlDescriptor::Create(WideString(broken), u"bad", WideString(), u"Main");
    const RCPtr<LControlDescriptor> made = LControlDescriptor::Create(u"Hand.Made", u"made", WideString(), u"Main");
    const RCPtr<LControlDescriptor> last = LControlDescriptor::Create(u"Zed.Panel", u"zed", WideString(), u"Main");
    WriteText(Path("AppSkins/Application.classes"),
              "{\"classes\": [{\"Name\": \"Hand.Made\", \"C++ Class\": \"LHandMade\", \"C++ Base Class\": \"LPanel\"}]}");
    std::string firstText;
    for (int exportNumber = 0; exportNumber < 2; ++exportNumber) {
        ASSERT_EQ(WriteControlClasses(), S_OK);
        const std::string text = ReadText(Path("AppSkins/Application.classes"));
        if (exportNumber == 0)
            firstText = text;
        EXPECT_EQ(text, firstText);
        EXPECT_LT(text.find("Bad"), text.find("Zed.Panel")) << text;
        EXPECT_EQ(Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(text)), text) << "not UTF-8";
        EXPECT_NE(text.find("\"Name\": \"Bad\xEF\xBF\xBD.Panel\""), std::string::npos) << text;
        ControlClassInfoArray read;
        ASSERT_EQ(ReadControlClasses(read), S_OK);
        ControlClassInfo info;
        GetControlClassInfo(u"Hand.Made", read, info);
        EXPECT_EQ(info.CppClass, "LHandMade") << exportNumber;
        GetControlClassInfo(WideString(broken), read, info);
        EXPECT_EQ(info.CppClass, "LBad____Panel") << exportNumber;
        EXPECT_EQ(WriteControlClassRegistrations(), exportNumber == 0 ? S_OK : S_FALSE);
        EXPECT_NE(ReadText(Path("GeneratedCode/ControlClassRegistrations.h")).find("LControl::Create<LHandMade>"),
                  std::string::npos);
    }
    EXPECT_TRUE(reports_.empty());
}

// A file that cannot be read is not written over with derived records: it is kept, and said so.
TEST_F(ExportFolder, AnUnreadableClassesFileIsKeptAndReported)
{
    const RCPtr<LControlDescriptor> made = LControlDescriptor::Create(u"Hand.Made", u"made", WideString(), u"Main");
    const std::string record = "{\"Name\": \"Hand.Made\", \"C++ Class\": \"LHandMade\", \"C++ Base Class\": \"LPanel\"}";
    for (const std::string& unreadable : {"{\"classes\": [" + record + ", ",                             // cut short
                                          "{\"classes\": [" + record + ", {\"Name\": \"Bad\xED\xA0\x80\"}]}"}) { // not UTF-8
        WriteText(Path("AppSkins/Application.classes"), unreadable);
        reports_.clear();
        EXPECT_EQ(WriteControlClasses(), E_FAIL);
        EXPECT_EQ(ReadText(Path("AppSkins/Application.classes")), unreadable);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_NE(reports_[0].find("kept as it is"), std::string::npos) << reports_[0];
    }
}

TEST(ControlClassExports, WithoutASkinFolderNothingIsWritten)
{
    const WideString previous = SetConfiguredPath(WideString());
    EXPECT_EQ(WriteControlClasses(), E_FAIL);
    EXPECT_EQ(WriteControlClassRegistrations(), E_FAIL);
    ControlClassInfoArray read;
    EXPECT_EQ(ReadControlClasses(read), E_FAIL);
    SetConfiguredPath(previous);
}

TEST_F(ExportFolder, RegistrationHeaderCompilesAndIsRewrittenOnlyWhenItChanges)
{
    const std::string odd = "Odd \"name\" \\ caf\xC3\xA9 ?\?= \x01" "F";
    StringArray names = Names({u"ControlPanel.MainControl"});
    names.Add(WideString(Platform::Utf8ToUtf16(odd).c_str()));
    WriteText(Path("AppSkins/Application.classes"), BuildControlClassesText(names, {{odd, "LOdd", "LPanel"}}));
    // Records that are no identifiers: reported and skipped.
    std::string text = ReadText(Path("AppSkins/Application.classes"));
    text.insert(text.rfind("\n ]"), ",\n  {\"Name\": \"Bad\", \"C++ Class\": \"LFoo<int>\", \"C++ Base Class\": \"LPanel\"},"
                                    "\n  {\"Name\": \"Bad2\", \"C++ Class\": \"LBad2\", \"C++ Base Class\": \"A::B\"}");
    WriteText(Path("AppSkins/Application.classes"), text);

    ASSERT_EQ(WriteControlClassRegistrations(), S_OK);
    EXPECT_EQ(reports_.size(), 2u);
    const std::string header = Path("GeneratedCode/ControlClassRegistrations.h");
    const std::string generated = ReadText(header);
    EXPECT_EQ(generated.substr(0, 86), "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n");
    EXPECT_NE(generated.find("\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"ControlPanel.MainControl\"), "
                             "LControl::Create<LControlPanel_MainControl>);\n"),
              std::string::npos);
    EXPECT_EQ(generated.find("Bad"), std::string::npos);

    if (HasTool("g++")) {
        WriteText(Path("check.cpp"), "#include \"" DESIGNER_TEST_DATA "/StubFramework.h\"\n"
                                     "class LControlPanel_MainControl : public LPanel {};\nclass LOdd : public LPanel {};\n"
                                     "#include \"" + header + "\"\n"
                                     "static_assert(sizeof(L\"a\") > 0);\nvoid Use() { RegisterControlClasses({}); }\n");
        EXPECT_EQ(std::system(("g++ -std=c++20 -fsyntax-only -Werror=trigraphs '" + Path("check.cpp") + "'").c_str()), 0);
    } else {
        std::cout << "g++ is not installed: the registration header was not compiled\n";
    }

    // Unchanged: not rewritten (same modification time, result S_FALSE).
    struct stat before {};
    ASSERT_EQ(stat(header.c_str(), &before), 0);
    EXPECT_EQ(WriteControlClassRegistrations(), S_FALSE);
    struct stat after {};
    ASSERT_EQ(stat(header.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // A longer, hand-edited header is replaced by the text alone.
    WriteText(header, generated + "// edited\r\n// more\r\n");
    EXPECT_EQ(WriteControlClassRegistrations(), S_OK);
    EXPECT_EQ(ReadText(header), generated);
}

TEST(ControlClassExports, EmptyRecordsGiveThreeLines)
{
    EXPECT_EQ(BuildControlClassRegistrationsText({}),
              "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n}\n");
}

} // namespace
} // namespace HY::SkinUtils
