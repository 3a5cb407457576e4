// The JSON descriptor reader against our fixture skin folder and against small documents
// written into temporary folders: sections, first-wins maps, lazy control skins, the lOrder
// sort, file lookup, external control skins, cycles and names that try to leave the folder.
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/SkinStorage/Tests/SkinFolderTesting.h"

namespace HY {
namespace {

namespace fs = std::filesystem;

using SkinStorageTesting::Narrow;
using SkinStorageTesting::SkinRootScope;
using SkinStorageTesting::TempFolder;
using SkinStorageTesting::Wide;


// The placement of one axis with every key given.
std::string Placement(const std::string& absOffset = "0")
{
    return R"({"position": {"anchor": 0.0, "docked": false, "reference": "client", "relOffset": 0.0, "absOffset": )" +
           absOffset + R"(},
      "size": {"reference": "self", "relOffset": 0.0, "absOffset": 10},
      "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
      "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";
}

std::string SubControl(const std::string& name, const std::string& cls, const std::string& skin, int lOrder,
                       const std::string& extra = "", const std::string& absOffset = "0")
{
    return R"({"name": ")" + name + R"(", "class": ")" + cls + R"(", "skin": ")" + skin + R"(")" + extra +
           R"(, "layout": {"clip": true, "zOrder": 0, "lOrder": )" + std::to_string(lOrder) +
           R"(, "tabStop": 0, "visible": true, "xPlacement": )" + Placement(absOffset) +
           R"(, "yPlacement": )" + Placement() + "}}";
}

std::string ControlSkin(const std::string& cls, const std::string& skin, const std::string& subControls = "")
{
    std::string text = R"({"class": ")" + cls + R"(", "skin": ")" + skin + R"(", "lookList": ["Look"])";
    if (!subControls.empty()) text += R"(, "subControls": [)" + subControls + "]";
    return text + "}";
}

// A descriptor with one colorizer, part and look, the given control skins and skins.
std::string Descriptor(const std::string& controls, const std::string& skins = "", const std::string& extra = "")
{
    std::string text = R"({"name": "Doc",
  "colorizers": [{"name": "Ink", "color": "#112233FF", "type": "solid"}],
  "parts": [{"name": "Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "Ink"}],
  "looks": [{"name": "Look", "clientPart": {"name": "Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}}],
  "controls": [)" + controls + "]";
    if (!skins.empty()) text += R"(, "skins": [)" + skins + "]";
    return text + extra + "}";
}

std::string InlineSkin(const std::string& name, const std::string& subControls)
{
    return R"({"name": ")" + name + R"(", "subControls": [)" + subControls + "]}";
}

std::string Without(std::string text, const std::string& piece)
{
    return text.erase(text.find(piece), piece.size());
}

struct Load {
    HRESULT result = E_FAIL;
    RCPtr<LApplicationDescriptor> descriptor;
    ControlSkinMap controlSkins;
    std::string reason;
};

Load LoadFolder(const WideString& folder)
{
    Load load;
    load.result = ReadApplicationDescriptorJson(load.descriptor, load.controlSkins, folder, WideString(u"Application.dsc"),
                                                &load.reason);
    return load;
}

Load LoadDocument(const std::string& document)
{
    TempFolder folder;
    folder.Write("Application.dsc", document);
    return LoadFolder(folder.Path());
}

RCPtr<LSkinDescriptor> SkinOf(const Load& load, const char16_t* cls, const char16_t* skin)
{
    const auto found = load.controlSkins.find(ControlSkinKey{WideString(cls), WideString(skin), {}});
    return found != load.controlSkins.end() ? found->second : nullptr;
}

std::vector<std::string> SubControlNames(const RCPtr<LSkinDescriptor>& skin)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < skin->GetSubControlCount(); ++i)
        names.push_back(Narrow(skin->GetSubControls()->GetAt(i)->GetName()));
    return names;
}

std::vector<std::string> TopLevelNames(const RCPtr<LAppSkin>& skin)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i) names.push_back(Narrow(skin->GetControls()[i]->GetName()));
    return names;
}

// The control-skin files of a test's skin root: stored by themselves, they are found as
// <root>/AppSkins/<class>/<skin>.skn (this chooser stands in for the designer's).
WideString ChooseControlSkin(const WideString& skin, const StringArray&, const StringArray& folders)
{
    for (uint32_t i = 0; i < folders.GetCount(); ++i) {
        WideString path;
        if (SkinUtils::ComposePath(folders[i], skin, WideString(u".skn"), path) == S_OK &&
            fs::is_regular_file(Narrow(path)))
            return path;
    }
    return WideString();
}

// --- the fixture skin folder ------------------------------------------------------------------

TEST(JsonDescriptorReaderTests, FixtureFolderLoadsWholly)
{
    const Load load = LoadFolder(Wide(JSON_READER_FIXTURES "/SkinFolder"));
    ASSERT_EQ(load.result, S_OK) << load.reason;
    EXPECT_EQ(load.descriptor->GetName(), WideString(u"ReaderFixture"));
    EXPECT_EQ(load.descriptor->GetLocales(), (std::vector<uint32_t>{9, 7}));

    // The inline skin, then the referenced one from SharedComponents/Skins with its suffix.
    const auto& skins = load.descriptor->GetSkins();
    ASSERT_EQ(skins.GetCount(), 2u);
    EXPECT_EQ(skins[0]->GetName().GetDisplayText(), WideString(u"FixtureDefault"));
    EXPECT_EQ(skins[0]->GetFont()->family, WideString(u"Arial"));
    EXPECT_EQ(skins[1]->GetName().GetDisplayText(), WideString(u"FixtureCompact--Small"));
    EXPECT_EQ(skins[1]->GetFont()->size, 8.0f);
    EXPECT_EQ(TopLevelNames(skins[1]), std::vector<std::string>{"mainBox"});

    // Children come in lOrder; the button is docked by a sibling's height reference.
    const RCPtr<LSkinDescriptor> box = SkinOf(load, u"Framework.Panel", u"Fixture.Box");
    ASSERT_TRUE(box);
    EXPECT_EQ(SubControlNames(box), (std::vector<std::string>{"caption", "okButton"}));
    const RCPtr<LControlDescriptor> button = box->GetSubControls()->GetAt(1);
    EXPECT_EQ(button->GetLayout()->size[1].reference, LLayoutDescriptor::SiblingHeight);
    EXPECT_EQ(button->GetLayout()->size[1].referenceName, WideString(u"caption"));
    EXPECT_EQ(button->GetLayout()->minSize[1].referenceName, WideString(u"Children"));
    EXPECT_EQ(button->GetLayout()->position[1].absOffset, -4.0);
    EXPECT_FALSE(button->GetFontInheritsFromParent());
    EXPECT_EQ(button->GetFont()->yOverflow, LFontDescriptor::kOverflowWrap);
    WideString value;
    EXPECT_TRUE(button->GetCreateParams()->GetValue(WideString(u"DEFAULT"), value));
    EXPECT_EQ(value, WideString(u"true"));
    const RCPtr<LControlDescriptor> caption = box->GetSubControls()->GetAt(0);
    LStringTable::Entry entry;
    ASSERT_TRUE(caption->GetStringTable()->GetEntry(WideString(u"LABEL"), entry));
    EXPECT_EQ(entry.texts.at(7), WideString(u"Bereit"));
    EXPECT_TRUE(caption->GetLayout()->docked[1]);

    // A look list keeps its empty states; the look carries its frame and text placement.
    const RCPtr<LSkinDescriptor> buttonSkin = SkinOf(load, u"Framework.Button", u"Fixture.Button");
    ASSERT_TRUE(buttonSkin);
    ASSERT_EQ(buttonSkin->GetLookList()->GetCount(), 3u);
    EXPECT_FALSE(buttonSkin->GetLookList()->GetAt(1));
    const RCPtr<LLookDescriptorBase>& look = buttonSkin->GetLookList()->GetAt(0)->GetLook();
    EXPECT_EQ(look->GetNonClientList()->GetDockedParts().GetCount(), 2u);
    EXPECT_EQ(look->GetText()->GetPlacement().x.absOffset1, -2);
    const auto& image = look->GetNonClientList()->GetDockedParts()[0]->GetPart()->GetImage();
    EXPECT_TRUE(fs::equivalent(Narrow(image.file), JSON_READER_FIXTURES "/SkinFolder/Images/TestAtlas.png"));
}

TEST(JsonDescriptorReaderTests, ProgramResourcesAreTheFolderColonColon)
{
    // The fixture descriptor is embedded as APPLICATION_DSC; its image names a resource and
    // its referenced skin is no resource, so that skin is left out.
    const Load load = LoadFolder(WideString(u"::"));
    ASSERT_EQ(load.result, S_OK) << load.reason;
    EXPECT_EQ(load.descriptor->GetSkins().GetCount(), 1u);
    const RCPtr<LSkinDescriptor> buttonSkin = SkinOf(load, u"Framework.Button", u"Fixture.Button");
    ASSERT_TRUE(buttonSkin);
    const auto& look = buttonSkin->GetLookList()->GetAt(0)->GetLook();
    EXPECT_EQ(look->GetNonClientList()->GetDockedParts()[0]->GetPart()->GetImage().file,
              WideString(u"::TestAtlas.png"));
}

// --- documents --------------------------------------------------------------------------------

TEST(JsonDescriptorReaderTests, FailuresLeaveTheOutputsAlone)
{
    struct Case {
        const char* what;
        std::string document;
        const char* reason;
    };
    const std::string sub = SubControl("a", "C", "S", 0);
    const Case cases[] = {
        {"root is an array", "[1]", "cannot use value() with array"},
        {"malformed JSON", "{\"name\": ", nullptr},
        {"controls is no array", R"({"controls": {}})", "array expected"},
        {"look list names no look", R"({"controls": [{"class": "C", "skin": "S", "lookList": ["Nope"]}]})",
         "look not found"},
        {"sub-control without a control skin", Descriptor(ControlSkin("P", "Q", sub)), "failed to load control skin"},
        {"layout misses lOrder", Without(Descriptor(ControlSkin("C", "S") + "," + ControlSkin("P", "Q", sub)), "\"lOrder\": 0, "),
         "key 'lOrder' not found"},
        {"part with neither colour nor image",
         R"({"parts": [{"name": "P", "width": 1, "height": 1, "resize": "tile", "colorizerAlphaMod": 0.5}]})",
         "neither 'colorizer' nor 'imageFile' is defined"},
        {"empty image file name",
         R"({"colorizers": [{"name": "I", "color": "#00", "type": "solid"}],
             "parts": [{"name": "P", "width": 1, "height": 1, "resize": "tile", "colorizer": "I", "imageFile": ""}]})",
         "'imageFile' is defined but empty"},
        {"width beyond the integer range",
         R"({"colorizers": [{"name": "I", "color": "#00", "type": "solid"}],
             "parts": [{"name": "P", "width": 1e300, "height": 1, "resize": "tile", "colorizer": "I"}]})",
         "integer out of range"},
        {"negative language",
         Descriptor("", R"({"name": "K", "stringTable": [{"id": "X", "strings": [{"lcid": -9, "text": "t"}]}]})"),
         "integer out of range"},
        {"storage spelled with a capital",
         Descriptor(ControlSkin("C", "S") + "," +
                    ControlSkin("P", "Q", SubControl("a", "C", "S", 0, R"(, "storage": "Internal")"))),
         "unexpected component storage type: Internal"},
        {"create parameter value is a number",
         Descriptor(ControlSkin("C", "S") + "," +
                    ControlSkin("P", "Q", SubControl("a", "C", "S", 0,
                                                     R"(, "createParams": [{"id": "N", "type": "integer", "value": 3}])"))),
         "incompatible ReferenceType for get_ref, actual type is number"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.Write("Application.dsc", c.document);
        RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(WideString(u"Kept"), {});
        ControlSkinMap controlSkins;
        controlSkins.emplace(ControlSkinKey{WideString(u"Kept"), WideString(u"Kept"), {}}, nullptr);
        std::string reason;
        EXPECT_EQ(ReadApplicationDescriptorJson(descriptor, controlSkins, folder.Path(), WideString(u"Application.dsc"),
                                                &reason),
                  E_FAIL)
            << c.what;
        if (c.reason != nullptr) EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(descriptor->GetName(), WideString(u"Kept")) << c.what;
        EXPECT_EQ(controlSkins.size(), 1u) << c.what;
    }
}

TEST(JsonDescriptorReaderTests, FirstDefinitionOfANameWins)
{
    const std::string document = R"({
  "colorizers": [{"name": "Ink", "color": "#FF0000FF", "type": "solid"},
                 {"name": "Ink", "color": "#00FF00FF", "type": "solid"}],
  "parts": [{"name": "Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "Ink"}],
  "looks": [{"name": "Look", "clientPart": {"name": "Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}},
            {"name": "Other", "clientPart": {"name": "Fill", "offsetLeft": 1, "offsetTop": 1, "offsetRight": 1, "offsetBottom": 1}}],
  "controls": [{"class": "C", "skin": "S", "lookList": ["Look"]},
               {"class": "C", "skin": "S", "lookList": ["Other", "Other"]}]})";
    const Load load = LoadDocument(document);
    ASSERT_EQ(load.result, S_OK) << load.reason;
    const RCPtr<LSkinDescriptor> skin = SkinOf(load, u"C", u"S");
    ASSERT_TRUE(skin);
    ASSERT_EQ(skin->GetLookList()->GetCount(), 1u);
    const auto& part = skin->GetLookList()->GetAt(0)->GetLook()->GetClientPart()->GetPart();
    EXPECT_EQ(part->GetColorizer()->GetColor().red, 1.0f);
    EXPECT_EQ(part->GetColorizer()->GetColor().green, 0.0f);
}

TEST(JsonDescriptorReaderTests, ChildrenOfControlSkinsSortStablyByLOrderSkinsKeepDocumentOrder)
{
    const std::string children = SubControl("two", "C", "S", 2) + "," + SubControl("zeroA", "C", "S", 0) + "," +
                                 SubControl("one", "C", "S", 1) + "," + SubControl("zeroB", "C", "S", 0);
    const Load load = LoadDocument(Descriptor(ControlSkin("C", "S") + "," + ControlSkin("P", "Q", children),
                                              InlineSkin("Main", children)));
    ASSERT_EQ(load.result, S_OK) << load.reason;
    EXPECT_EQ(SubControlNames(SkinOf(load, u"P", u"Q")), (std::vector<std::string>{"zeroA", "zeroB", "one", "two"}));
    ASSERT_EQ(load.descriptor->GetSkins().GetCount(), 1u);
    EXPECT_EQ(TopLevelNames(load.descriptor->GetSkins()[0]), (std::vector<std::string>{"two", "zeroA", "one", "zeroB"}));
}

TEST(JsonDescriptorReaderTests, LaterControlsEntriesResolveAtTheirFirstReference)
{
    // P names C before C's entry; C names D, later still; the skin names P.
    const std::string document = Descriptor(ControlSkin("P", "Q", SubControl("c", "C", "S", 0)) + "," +
                                                ControlSkin("C", "S", SubControl("d", "D", "T", 0)) + "," +
                                                ControlSkin("D", "T"),
                                            InlineSkin("Main", SubControl("p", "P", "Q", 0)));
    const Load load = LoadDocument(document);
    ASSERT_EQ(load.result, S_OK) << load.reason;
    const RCPtr<LSkinDescriptor> p = SkinOf(load, u"P", u"Q");
    ASSERT_TRUE(p);
    const RCPtr<LSkinDescriptor>& c = p->GetSubControls()->GetAt(0)->GetSkinDescriptor();
    // The child wears a copy of the control skin that the reference read and the map kept.
    EXPECT_EQ(c->GetSubControls(), SkinOf(load, u"C", u"S")->GetSubControls());
    EXPECT_EQ(SubControlNames(c), std::vector<std::string>{"d"});
}

TEST(JsonDescriptorReaderTests, PixelOffsetsKeepTheirFraction)
{
    // absOffset is a double in the layout; reading it as an integer dropped the half pixel.
    const Load load = LoadDocument(Descriptor(ControlSkin("C", "S") + "," +
                                              ControlSkin("P", "Q", SubControl("a", "C", "S", 0, "", "2.5"))));
    ASSERT_EQ(load.result, S_OK) << load.reason;
    EXPECT_EQ(SkinOf(load, u"P", u"Q")->GetSubControls()->GetAt(0)->GetLayout()->position[0].absOffset, 2.5);
}

TEST(JsonDescriptorReaderTests, ControlSkinsThatContainThemselvesFailTheLoad)
{
    struct Case {
        const char* what;
        std::string controls;
        const char* reason;
    };
    std::string chain;
    for (int i = 0; i < 70; ++i)
        chain += (i ? "," : "") + ControlSkin("K", "S" + std::to_string(i),
                                             i < 69 ? SubControl("n", "K", "S" + std::to_string(i + 1), 0) : "");
    const Case cases[] = {
        {"itself", ControlSkin("C", "S", SubControl("self", "C", "S", 0)), "control skin contains itself"},
        {"through another",
         ControlSkin("A", "S", SubControl("b", "B", "S", 0)) + "," + ControlSkin("B", "S", SubControl("a", "A", "S", 0)),
         "control skin contains itself"},
        {"a chain deeper than the limit", chain, "control skins nested too deeply"},
    };
    for (const Case& c : cases) {
        const Load load = LoadDocument(Descriptor(c.controls));
        EXPECT_EQ(load.result, E_FAIL) << c.what;
        EXPECT_EQ(load.reason, c.reason) << c.what;
    }
    // A long chain within the limit is no cycle.
    std::string shortChain;
    for (int i = 0; i < 10; ++i)
        shortChain += (i ? "," : "") + ControlSkin("K", "S" + std::to_string(i),
                                                  i < 9 ? SubControl("n", "K", "S" + std::to_string(i + 1), 0) : "");
    EXPECT_EQ(LoadDocument(Descriptor(shortChain)).result, S_OK);
}

// Control skins that name the same control skin more than once make a tree that doubles at
// every level: 64 levels stand for 2^64 controls, which every walk of the tree (string tables,
// creating the controls) would visit. The load fails instead; a wide tree within the limit loads.
TEST(JsonDescriptorReaderTests, ControlSkinsThatExpandBeyondTheControlLimitFailTheLoad)
{
    const auto doubling = [](int levels) {
        std::string controls;
        for (int i = 0; i < levels; ++i) {
            const std::string next = "S" + std::to_string(i + 1);
            controls += (i ? "," : "") + ControlSkin("K", "S" + std::to_string(i),
                                                     i + 1 < levels ? SubControl("a", "K", next, 0) + "," +
                                                                          SubControl("b", "K", next, 1)
                                                                    : "");
        }
        return controls;
    };
    const Load huge = LoadDocument(Descriptor(doubling(60)));
    EXPECT_EQ(huge.result, E_FAIL);
    EXPECT_EQ(huge.reason, "control skins expand to more than 100000 controls");
    // As the children of an application skin, too.
    const Load wide = LoadDocument(Descriptor(doubling(16), InlineSkin("Main", SubControl("x", "K", "S0", 0) + "," +
                                                                                SubControl("y", "K", "S0", 1))));
    EXPECT_EQ(wide.result, E_FAIL);
    EXPECT_EQ(wide.reason, "control skins expand to more than 100000 controls");
    // 2^15 - 2 controls below the first control skin: within the limit.
    EXPECT_EQ(LoadDocument(Descriptor(doubling(15))).result, S_OK);
}

// A ":" cannot be part of an identity's class or control name: the control's name used to load
// as "" (and the saved folder to fail when lost names collided); the load fails instead, naming
// the file and the control. An application skin's name or suffix with one crashed the save. A
// control skin's name may hold one (a child's own skin "class:name") and keeps its identity.
TEST(JsonDescriptorReaderTests, NamesHoldingAColonFailTheLoadNamingTheFileAndTheControl)
{
    {
        const Load load = LoadDocument(Descriptor(ControlSkin("K", "K:top", SubControl("inner", "K", "T", 0)) + "," +
                                                  ControlSkin("K", "T"),
                                                  InlineSkin("Main", SubControl("top", "K", "K:top", 0))));
        ASSERT_EQ(load.result, S_OK) << load.reason;
        const RCPtr<LSkinDescriptor> own = SkinOf(load, u"K", u"K:top");
        ASSERT_TRUE(own);
        EXPECT_EQ(SubControlNames(own), std::vector<std::string>{"inner"});
        EXPECT_EQ(Narrow(own->GetSubControls()->GetAt(0)->GetIdentifier()->GetText()), "K:K:top:inner");
    }
    struct Case {
        std::string document;
        std::string names;
    };
    const Case cases[] = {
        {Descriptor(ControlSkin("K", "S", SubControl("a:b", "K", "T", 0)) + "," + ControlSkin("K", "T")),
         R"(control "a:b" of class "K" and skin "T")"},
        {Descriptor(ControlSkin("K:1", "T")), R"(control skin of class "K:1" and skin "T")"},
        {Descriptor(ControlSkin("K", "T"), InlineSkin("Main", SubControl("top:1", "K", "T", 0))),
         R"(control "top:1" of class "K" and skin "T")"},
        {Descriptor(ControlSkin("K", "T"), InlineSkin("Main:1", SubControl("top", "K", "T", 0))),
         R"(application skin "Main:1")"},
        {Descriptor(ControlSkin("K", "T"), R"({"name": "Main", "suffixes": ["a:b"], "subControls": []})"),
         R"(application skin "Main--a:b")"},
        {Descriptor(ControlSkin("K", "T"), R"({"name": "Ref:1"})"), R"(application skin "Ref:1")"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.Write("Application.dsc", c.document);
        const Load load = LoadFolder(folder.Path());
        EXPECT_EQ(load.result, E_FAIL) << c.names;
        EXPECT_NE(load.reason.find((folder.FsPath() / "Application.dsc").string() + ": " + c.names), std::string::npos)
            << load.reason;
        EXPECT_NE(load.reason.find("\":\""), std::string::npos) << load.reason;
    }
}

// Files that used to crash or hang the load fail it.
TEST(JsonDescriptorReaderTests, HostileDescriptorFilesFailTheLoad)
{
    TempFolder folder;
    // 100,000 nested arrays under an unknown key (200 KB) overflowed the stack.
    folder.Write("Application.dsc", R"({"unknown": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
    Load load = LoadFolder(folder.Path());
    EXPECT_EQ(load.result, E_FAIL);
    EXPECT_EQ(load.reason, "document nested too deeply");

    // A FIFO named like the descriptor blocked the load for ever: only regular files are read.
    fs::remove(folder.FsPath() / "Application.dsc");
    ASSERT_EQ(mkfifo((folder.FsPath() / "Application.dsc").c_str(), 0600), 0);
    load = LoadFolder(folder.Path());
    EXPECT_EQ(load.result, E_FAIL);
    EXPECT_EQ(load.reason, "failed to read file");
}

// --- folders and documents stored by themselves ----------------------------------------------

TEST(JsonDescriptorReaderTests, DescriptorInTheAppSkinsFolderIsFound)
{
    TempFolder folder;
    folder.Write("AppSkins/Application.dsc", Descriptor(ControlSkin("C", "S")));
    const Load load = LoadFolder(folder.Path());
    ASSERT_EQ(load.result, S_OK) << load.reason;
    EXPECT_TRUE(SkinOf(load, u"C", u"S"));
    EXPECT_EQ(load.descriptor->GetLocales(), std::vector<uint32_t>{9});

    TempFolder empty;
    EXPECT_EQ(LoadFolder(empty.Path()).result, E_FAIL);
}

TEST(JsonDescriptorReaderTests, FrameworkSkinIsAddedOnceWhenItsDocumentExists)
{
    const std::string frameworkSkin = R"({"font": {"size": 7.0}, "subControls": []})";
    TempFolder folder;
    folder.Write("Application.dsc", Descriptor(ControlSkin("C", "S"), InlineSkin("Main", "")));
    folder.Write("SharedComponents/Skins/Framework.Skinning.appskin", frameworkSkin);
    Load load = LoadFolder(folder.Path());
    ASSERT_EQ(load.result, S_OK) << load.reason;
    ASSERT_EQ(load.descriptor->GetSkins().GetCount(), 2u);
    EXPECT_EQ(load.descriptor->GetSkins()[1]->GetName().name, WideString(u"Framework.Skinning"));

    // Listed by the descriptor already: not read again.
    folder.Write("Application.dsc", Descriptor(ControlSkin("C", "S"), R"({"name": "Framework.Skinning"})"));
    load = LoadFolder(folder.Path());
    ASSERT_EQ(load.result, S_OK) << load.reason;
    EXPECT_EQ(load.descriptor->GetSkins().GetCount(), 1u);
}

TEST(JsonDescriptorReaderTests, ExternalControlSkinsAndTheirFallback)
{
    TempFolder folder;
    SkinRootScope skins(folder.FsPath(), &ChooseControlSkin);
    const std::string external = R"(, "storage": "external")";
    // E's document exists and is used; F has no document and falls back to "controls".
    folder.Write("AppSkins/E/S.skn", R"({"looks": [], "lookList": [null, null]})");
    folder.Write("Application.dsc",
                 Descriptor(ControlSkin("F", "S") + "," +
                            ControlSkin("P", "Q", SubControl("e", "E", "S", 0, external) + "," +
                                                      SubControl("f", "F", "S", 1, external) + "," +
                                                      SubControl("e2", "E", "S", 2, external))));
    Load load = LoadFolder(folder.Path());
    ASSERT_EQ(load.result, S_OK) << load.reason;
    const RCPtr<LSkinDescriptor> p = SkinOf(load, u"P", u"Q");
    const RCPtr<LSkinDescriptor>& e = p->GetSubControls()->GetAt(0)->GetSkinDescriptor();
    EXPECT_TRUE(e->external);
    EXPECT_EQ(e->GetLookList()->GetCount(), 2u);
    EXPECT_EQ(p->GetSubControls()->GetAt(1)->GetSkinDescriptor()->GetSubControls(),
              SkinOf(load, u"F", u"S")->GetSubControls());
    // The second reference is a clone of the document read once.
    const RCPtr<LSkinDescriptor>& e2 = p->GetSubControls()->GetAt(2)->GetSkinDescriptor();
    EXPECT_EQ(e2->GetSubControls(), e->GetSubControls());
    EXPECT_TRUE(e2->external);

    // A malformed document with a "controls" entry behind it falls back; without one the
    // load fails.
    folder.Write("AppSkins/F/S.skn", R"({"lookList": [)");
    EXPECT_EQ(LoadFolder(folder.Path()).result, S_OK);
    folder.Write("Application.dsc", Descriptor(ControlSkin("P", "Q", SubControl("f", "F", "S", 0, external))));
    load = LoadFolder(folder.Path());
    EXPECT_EQ(load.result, E_FAIL);
    EXPECT_EQ(load.reason, "failed to load control skin");
}

TEST(JsonDescriptorReaderTests, ExternalControlSkinThatContainsItselfFailsTheLoad)
{
    TempFolder folder;
    SkinRootScope skins(folder.FsPath(), &ChooseControlSkin);
    const std::string external = R"(, "storage": "external")";
    // The document of E contains E stored by itself again; no fallback may hide the cycle.
    folder.Write("AppSkins/E/S.skn", R"({"looks": [], "lookList": [], "subControls": [)" +
                                      SubControl("again", "E", "S", 0, external) + "]}");
    folder.Write("Application.dsc",
                 Descriptor(ControlSkin("E", "S") + "," + ControlSkin("P", "Q", SubControl("e", "E", "S", 0, external))));
    const Load load = LoadFolder(folder.Path());
    EXPECT_EQ(load.result, E_FAIL);
    EXPECT_EQ(load.reason, "control skin contains itself");
}

// An image the document names in other capitals than its file: not taken for it, and the reason
// names the image as the document wrote it, beside the document the load names.
TEST(JsonDescriptorReaderTests, AnImageInOtherCapitalsIsNamedAsMissing)
{
    TempFolder folder;
    folder.Write("Images/knob.png", "not read");
    folder.Write("Application.dsc", R"({"parts": [{"name": "P", "width": 1, "height": 1, "resize": "tile", )"
                                    R"("imageFile": "Knob.png", "imageLocX": 0, "imageLocY": 0}]})");
    const Load load = LoadFolder(folder.Path());
    EXPECT_EQ(load.result, E_FAIL);
    EXPECT_EQ(load.reason, "image file could not be found: \"Knob.png\"");
}

TEST(JsonDescriptorReaderTests, NamesThatLeaveTheFolderAreRefused)
{
    // Each name points at a file that exists outside the skin folder.
    TempFolder outside;
    outside.Write("Outside.png", "not read");
    outside.Write("Outside.appskin", R"({"subControls": []})");
    TempFolder folder;
    const std::string up = "../" + outside.FsPath().filename().string() + "/Outside";
    const std::string absolute = outside.FsPath().string() + "/Outside";

    for (const std::string& name : {up, absolute}) {
        const std::string part = R"({"parts": [{"name": "P", "width": 1, "height": 1, "resize": "tile", "imageFile": ")" +
                                 name + R"(.png", "imageLocX": 0, "imageLocY": 0}]})";
        folder.Write("Application.dsc", part);
        const Load load = LoadFolder(folder.Path());
        EXPECT_EQ(load.result, E_FAIL) << name;
        EXPECT_EQ(load.reason, "image file could not be found: \"" + name + ".png\"") << name;

        // A skin reference with such a name is not read: the skin is left out.
        folder.Write("Application.dsc", Descriptor("", R"({"name": ")" + name + R"("})"));
        const Load skinLoad = LoadFolder(folder.Path());
        ASSERT_EQ(skinLoad.result, S_OK) << skinLoad.reason;
        EXPECT_EQ(skinLoad.descriptor->GetSkins().GetCount(), 0u) << name;
    }
    RCPtr<LAppSkin> skin;
    EXPECT_EQ(LoadAppSkinJson(skin, folder.Path(), Wide(up + ".appskin")), E_FAIL);
    EXPECT_FALSE(skin);

    // A control skin stored by itself whose class climbs out of the skins folder is not read:
    // the sub-control takes the "controls" entry instead.
    SkinRootScope skins(folder.FsPath(), &ChooseControlSkin);
    folder.Write("Out/S.skn", R"({"looks": [], "lookList": [null, null, null]})");
    folder.Write("AppSkins/keep", "");
    folder.Write("Application.dsc", Descriptor(ControlSkin("../Out", "S") + "," +
                                               ControlSkin("P", "Q", SubControl("o", "../Out", "S", 0,
                                                                                R"(, "storage": "external")"))));
    const Load load = LoadFolder(folder.Path());
    ASSERT_EQ(load.result, S_OK) << load.reason;
    const RCPtr<LSkinDescriptor>& worn = SkinOf(load, u"P", u"Q")->GetSubControls()->GetAt(0)->GetSkinDescriptor();
    EXPECT_FALSE(worn->external);
    EXPECT_EQ(worn->GetLookList()->GetCount(), 1u);
}

} // namespace
} // namespace HY
