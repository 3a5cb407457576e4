// Start-up loading through the control factory: the JSON store first, the XML store from the
// program's resources or a folder when the JSON descriptor is missing, and the factory's state
// when both fail.
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/Tests/SkinFolderTesting.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"

namespace HY {
namespace {

std::string Narrow(const WideString& text) { return NarrowString(text).GetBuffer(); }

// The JSON store as far as start-up needs it: the descriptor document through the JSON reader.
// A store made for another document name stands for a program without the JSON resource.
class JsonStore : public ISkinStorageBackend {
public:
    JsonStore(const char16_t* documentName, int& loads, WideString& lastLocation)
        : documentName_(documentName), loads_(loads), lastLocation_(lastLocation)
    {
    }
    HRESULT LoadApplication(const WideString& location, int32_t, RCPtr<LApplicationDescriptor>& descriptor) override
    {
        ++loads_;
        lastLocation_ = location;
        ControlSkinMap controlSkins;
        return ReadApplicationDescriptorJson(descriptor, controlSkins, location, documentName_);
    }
    void GetImageNames(IArray<WideString>&) override {}
    WideString GetImageFilePath(const WideString&) override { return WideString(); }
    HRESULT Save(const RCPtr<LApplicationDescriptor>&, const WideString&, std::string*) override { return E_FAIL; }
    RCPtr<LVisualPartDescriptor> ReadPart(const WideString&) override { return nullptr; }
    void GetPartNames(IArray<WideString>&) override {}
    RCPtr<LNonClientList> ReadNonClientList(const WideString&) override { return nullptr; }
    void GetNonClientListNames(IArray<WideString>&) override {}

private:
    WideString documentName_;
    int& loads_;
    WideString& lastLocation_;
};

class CountingXmlStore : public XmlSkinStorageBackend {
public:
    CountingXmlStore(int& loads, WideString& lastLocation)
        : XmlSkinStorageBackend(u"ZQ5100"), loads_(loads), lastLocation_(lastLocation)
    {
    }
    HRESULT LoadApplication(const WideString& location, int32_t language, RCPtr<LApplicationDescriptor>& out) override
    {
        ++loads_;
        lastLocation_ = location;
        return XmlSkinStorageBackend::LoadApplication(location, language, out);
    }

private:
    int& loads_;
    WideString& lastLocation_;
};

class SkinLoadingTest : public ::testing::Test {
protected:
    int jsonLoads = 0;
    int xmlLoads = 0;
    WideString jsonLocation;
    WideString xmlLocation;

    RCPtr<LControlFactory> MakeFactory(const char16_t* jsonDocument)
    {
        return LControlFactory::Create(u"::", std::make_unique<CountingXmlStore>(xmlLoads, xmlLocation),
                                       std::make_unique<JsonStore>(jsonDocument, jsonLoads, jsonLocation));
    }
};

// The program's own JSON store answers the factory's load from its resources.
TEST_F(SkinLoadingTest, TheJsonSkinStoreLoadsTheEmbeddedDescriptorForTheFactory)
{
    RCPtr<LControlFactory> factory = LControlFactory::Create(
        u"::", std::make_unique<CountingXmlStore>(xmlLoads, xmlLocation), std::make_unique<JsonSkinStorageBackend>());
    EXPECT_GE(factory->LoadSkinsAndStringTables(u"::", 9), 0);
    EXPECT_EQ(factory->GetStoreKind(), LControlFactory::kJsonStore);
    EXPECT_EQ(Narrow(factory->GetApplicationDescriptor()->GetName()), "embedded descriptor");
    EXPECT_EQ(xmlLoads, 0);
}

TEST_F(SkinLoadingTest, TheEmbeddedJsonDescriptorLoadsAndTheXmlStoreIsNeverAsked)
{
    RCPtr<LControlFactory> factory = MakeFactory(u"Application.dsc");
    EXPECT_GE(factory->LoadSkinsAndStringTables(u"::", 7), 0);
    EXPECT_EQ(factory->GetStoreKind(), LControlFactory::kJsonStore);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
    EXPECT_EQ(Narrow(factory->GetApplicationDescriptor()->GetName()), "embedded descriptor");
    EXPECT_EQ(factory->GetLanguage(), 9); // the descriptor lists English only
    EXPECT_EQ(jsonLoads, 1);
    EXPECT_EQ(xmlLoads, 0);
}

TEST_F(SkinLoadingTest, WithoutTheJsonDescriptorTheXmlResourcesLoadInTheRequestedLanguage)
{
    RCPtr<LControlFactory> factory = MakeFactory(u"Withheld.dsc");
    EXPECT_EQ(factory->LoadSkinsAndStringTables(u"::", 7), S_OK);
    EXPECT_EQ(factory->GetStoreKind(), LControlFactory::kXmlStore);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
    EXPECT_EQ(factory->GetLanguage(), 7);
    const RCPtr<LApplicationDescriptor>& descriptor = factory->GetApplicationDescriptor();
    EXPECT_EQ(Narrow(descriptor->GetName()), "ZQ5100");
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 1u);
    // The skins came from ::APP_SKINS, the texts from ::APP_STRINGS.
    EXPECT_EQ(Narrow(descriptor->GetSkins()[0]->GetName().name), "Standard");
    RCPtr<LStringTable> strings;
    factory->GetCurrentStringTable(strings);
    ASSERT_TRUE(strings);
    WideString text;
    ASSERT_TRUE(strings->GetString(u"IDS_TITLE", text));
    EXPECT_EQ(Narrow(text), "ZQ5100 Bedienfeld");
    // Images now come from the XML store, relative to the resources.
    EXPECT_EQ(Narrow(factory->GetImageFilePath(u"knob.png")), "::knob.png");
    EXPECT_EQ(xmlLoads, 1);
}

// A configured skin folder that holds no descriptor (the designer has not exported into it yet)
// leaves the program's own JSON descriptor, not the XML skins, which lack the designer's skin.
TEST_F(SkinLoadingTest, AConfiguredSkinFolderWithoutADescriptorLeavesTheProgramsOwn)
{
    RCPtr<LControlFactory> factory = MakeFactory(u"Application.dsc");
    factory->SetConfiguredPath(u"/nonexistent-zq-skin-root");
    EXPECT_EQ(factory->LoadSkinsAndStringTables(u"::", 9), S_OK);
    EXPECT_EQ(jsonLoads, 2);
    EXPECT_EQ(Narrow(jsonLocation), "::");
    EXPECT_EQ(xmlLoads, 0);
    EXPECT_EQ(factory->GetStoreKind(), LControlFactory::kJsonStore);
    EXPECT_EQ(Narrow(factory->GetApplicationDescriptor()->GetName()), "embedded descriptor");
    EXPECT_EQ(Narrow(factory->GetConfiguredPath()), "/nonexistent-zq-skin-root") << "still where exports go";
}

// What the configured folder holds decides, through the real JSON store: nothing (no word), a
// descriptor that cannot be read (named with the reason; the program's own descriptor runs), or
// a descriptor without the designer's skin (named: the export's place of that document).
TEST_F(SkinLoadingTest, AConfiguredSkinFolderIsReadOrToldWhyNot)
{
    namespace fs = std::filesystem;
    const fs::path fixture = fs::path(XML_SKIN_FIXTURES).parent_path() / "SkinFolder";
    const std::string document = SkinStorageTesting::ReadAll(fixture / "Application.dsc");
    ASSERT_FALSE(document.empty());
    const char* const noDesignerSkin = "/SharedComponents/Skins/Framework.Skinning.appskin: there is no such file";
    struct Case {
        const char* name;
        bool fixtureFolder;
        std::string top; // written over the fixture's top descriptor; "-" removes it
        std::string appSkins; // written as AppSkins/Application.dsc when not empty
        const char* loadedName;
        std::vector<std::string> problems; // each the file and the start of the reason
    } cases[] = {
        {"an empty folder", false, "", "", "embedded descriptor", {}},
        {"a cut descriptor", true, document.substr(0, 200), "", "embedded descriptor",
         {"/Application.dsc: [json.exception.parse_error"}},
        {"an empty descriptor", true, " ", "", "embedded descriptor", {"/Application.dsc: [json.exception.parse_error"}},
        {"the descriptor in AppSkins", true, "-", document, "ReaderFixture", {noDesignerSkin}},
        {"the top descriptor first", true, "", "{", "ReaderFixture", {noDesignerSkin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkinStorageTesting::TempFolder folder;
        if (c.fixtureFolder) fs::copy(fixture, folder.FsPath(), fs::copy_options::recursive);
        if (c.top == "-")
            fs::remove(folder.FsPath() / "Application.dsc");
        else if (!c.top.empty())
            folder.Write("Application.dsc", c.top);
        if (!c.appSkins.empty()) folder.Write("AppSkins/Application.dsc", c.appSkins);
        RCPtr<LControlFactory> factory =
            LControlFactory::Create(u"::", std::make_unique<CountingXmlStore>(xmlLoads, xmlLocation),
                                    std::make_unique<JsonSkinStorageBackend>());
        factory->SetConfiguredPath(folder.Path());
        EXPECT_EQ(factory->LoadSkinsAndStringTables(u"::", 9), S_OK);
        EXPECT_EQ(factory->GetStoreKind(), LControlFactory::kJsonStore);
        EXPECT_EQ(Narrow(factory->GetApplicationDescriptor()->GetName()), c.loadedName);
        const std::vector<std::string>& problems = factory->GetLoadProblems();
        ASSERT_EQ(problems.size(), c.problems.size());
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i].rfind(folder.FsPath().string() + c.problems[i], 0), 0u) << problems[i];
    }
    EXPECT_EQ(xmlLoads, 0);
}

TEST_F(SkinLoadingTest, WhenBothStoresFailTheLoadFailsWithNoStoreAndTheFirstSkinIndex)
{
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "zq-no-skins-here";
    std::filesystem::create_directories(empty);
    RCPtr<LControlFactory> factory = MakeFactory(u"Application.dsc");
    const RCPtr<LApplicationDescriptor> before = factory->GetApplicationDescriptor();
    EXPECT_LT(factory->LoadSkinsAndStringTables(WideString(empty.string().c_str()), 9), 0);
    EXPECT_EQ(factory->GetStoreKind(), LControlFactory::kNoStore);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
    EXPECT_EQ(factory->GetApplicationDescriptor().Get(), before.Get());
    EXPECT_EQ(jsonLoads, 1);
    EXPECT_EQ(xmlLoads, 1);
    std::filesystem::remove_all(empty);
}

} // namespace
} // namespace HY
