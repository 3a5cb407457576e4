// The JSON writer through the folder back end: a corpus skin folder loaded, saved and loaded
// again gives the same model and the same bytes, every file is nlohmann's own tab-indented
// dump; saved files that used not to load again (empty look lists, name-only inline skins,
// text parts of look-list entries, control skins differing in suffixes, the designer's skin
// moving to the end) and saves that cut or lost the old files.
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/SkinStorage/Tests/ModelComparison.h"
#include "Device/ZIRurivarov/SkinStorage/Tests/SkinFolderTesting.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"
#include "Platform/Files/Tests/FileSizeLimit.h"
#include "Platform/Files/Tests/OtherUser.h"

namespace HY {
namespace {

namespace fs = std::filesystem;
using JsonFormat::Json;

using SkinStorageTesting::ExpectSameModel;
using SkinStorageTesting::Narrow;
using SkinStorageTesting::ReadAll;
using SkinStorageTesting::SkinRootScope;
using SkinStorageTesting::TempFolder;
using SkinStorageTesting::Wide;

const fs::path kCorpus = fs::path(JSON_WRITER_FIXTURES) / "WriterCorpus";


// Every file below the folder by its relative path, with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadAll(entry.path());
    return files;
}

// The chooser of control-skin files the designer's export installs: the first candidate folder
// holding the writer's file name for the skin and its suffixes.
WideString Choose(const WideString& skinName, const StringArray& suffixes, const StringArray& folders)
{
    std::vector<WideString> wanted;
    for (uint32_t i = 0; i < suffixes.GetCount(); ++i) wanted.push_back(suffixes.GetAt(i));
    for (uint32_t i = 0; i < folders.GetCount(); ++i) {
        const WideString path = folders.GetAt(i) + WideString(u"/") + MakeControlSkinFileName(skinName, wanted);
        if (File::IsFile(path)) return path;
    }
    return WideString();
}


struct Loaded {
    HRESULT result = E_FAIL;
    RCPtr<LApplicationDescriptor> descriptor;
    std::string reason;
};

Loaded Load(const fs::path& folder)
{
    SkinRootScope scope(folder, &Choose);
    Loaded loaded;
    ControlSkinMap skins;
    loaded.result = ReadApplicationDescriptorJson(loaded.descriptor, skins, Wide(folder.string()),
                                                  WideString(u"Application.dsc"), &loaded.reason);
    return loaded;
}

HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor, const fs::path& folder, std::string* reason = nullptr)
{
    SkinRootScope scope(folder, &Choose);
    return WriteApplicationDescriptorJson(descriptor, Wide(folder.string()), WideString(u"Application.dsc"),
                                          JsonWriterFlags::kCollectExternal, reason);
}

// A working copy of a skin folder.
void CopyFolder(const fs::path& from, const fs::path& to)
{
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// --- round trip --------------------------------------------------------------------------------

TEST(JsonDescriptorWriterTests, CorpusRoundTripKeepsTheModelAndTheBytes)
{
    // Loaded and saved in the same folder, so that image paths, and with them the pooled parts,
    // are the same for both loads.
    TempFolder work;
    CopyFolder(kCorpus, work.FsPath());
    const Loaded first = Load(work.FsPath());
    ASSERT_EQ(first.result, S_OK) << first.reason;
    ASSERT_EQ(first.descriptor->GetSkins().GetCount(), 3u);
    EXPECT_EQ(Narrow(first.descriptor->GetSkins().GetAt(0)->GetName().name), "Framework.Skinning");

    std::string reason;
    ASSERT_EQ(Save(first.descriptor, work.FsPath(), &reason), S_OK) << reason;
    const auto firstSave = Snapshot(work.FsPath());
    const Loaded second = Load(work.FsPath());
    ASSERT_EQ(second.result, S_OK) << second.reason;
    ExpectSameModel(*first.descriptor, *second.descriptor);

    TempFolder again;
    ASSERT_EQ(Save(second.descriptor, again.FsPath(), &reason), S_OK) << reason;
    const auto secondSave = Snapshot(again.FsPath());
    const std::vector<std::string> written = {"AppSkins/Application.dsc", "AppSkins/Framework.Button/Corpus.Round.skn",
                                              "SharedComponents/Skins/Framework.Skinning.appskin"};
    // The image the parts show comes along, so that the new folder shows the same.
    ASSERT_EQ(secondSave.size(), written.size() + 1);
    EXPECT_EQ(secondSave.at("Images/TestAtlas.png"), ReadAll(kCorpus / "Images/TestAtlas.png"));
    for (const std::string& file : written) {
        ASSERT_EQ(secondSave.count(file), 1u) << file;
        EXPECT_EQ(secondSave.at(file), firstSave.at(file)) << file;
        // Each file is exactly nlohmann's own dump of what it holds, with one tab per level.
        const std::string& text = secondSave.at(file);
        EXPECT_EQ(Json::parse(text).dump(1, '\t'), text) << file;
        EXPECT_EQ(text.find('\r'), std::string::npos) << file;
        EXPECT_NE(text.back(), '\n') << file;
        EXPECT_NE(static_cast<unsigned char>(text[0]), 0xEF) << file;
    }

    // Components nothing reaches are left out; "*" objects keep being anonymous; numbers keep
    // their single-precision values and pixel offsets their fractions.
    const Json document = Json::parse(secondSave.at("AppSkins/Application.dsc"));
    const std::string text = document.dump();
    EXPECT_EQ(text.find("Unused"), std::string::npos);
    EXPECT_NE(text.find("\"*1\""), std::string::npos);
    EXPECT_NE(text.find("0.6000000238418579"), std::string::npos);
    EXPECT_NE(text.find("16.5"), std::string::npos);
    EXPECT_EQ(document["skins"][0], Json::parse(R"({"name": "Framework.Skinning"})"));
}

// A second folder's parts resolve their images to that folder: the same names with other
// values. While the first model lives, the second load's parts, and the lists and looks that
// use them, keep their names beside the first folder's objects (the second save used to write
// them as "*1", "*2"...), draw from their own folder, and are shared by a third load.
TEST(JsonDescriptorWriterTests, SecondFolderLoadedWhileTheFirstLivesKeepsEveryName)
{
    TempFolder first;
    CopyFolder(kCorpus, first.FsPath());
    const Loaded a = Load(first.FsPath());
    ASSERT_EQ(a.result, S_OK) << a.reason;
    TempFolder second;
    CopyFolder(kCorpus / "Images", second.FsPath() / "Images");
    std::string reason;
    ASSERT_EQ(Save(a.descriptor, second.FsPath(), &reason), S_OK) << reason;
    const auto firstSave = Snapshot(second.FsPath());

    const Loaded b = Load(second.FsPath());
    ASSERT_EQ(b.result, S_OK) << b.reason;
    TempFolder third;
    CopyFolder(kCorpus / "Images", third.FsPath() / "Images");
    ASSERT_EQ(Save(b.descriptor, third.FsPath(), &reason), S_OK) << reason;
    const auto secondSave = Snapshot(third.FsPath());
    ASSERT_EQ(secondSave.size(), firstSave.size());
    for (const auto& [file, text] : firstSave) {
        ASSERT_EQ(secondSave.count(file), 1u) << file;
        EXPECT_EQ(secondSave.at(file), text) << file;
    }

    const auto edgeOf = [](const Loaded& loaded) {
        const LSkinDescriptor& skin = *loaded.descriptor->GetSkins().GetAt(1)->GetControls().GetAt(0)->GetSkinDescriptor();
        const auto& docked = skin.GetLookList()->GetAt(0)->GetLook()->GetNonClientList()->GetDockedParts();
        for (uint32_t i = 0; i < docked.GetCount(); ++i)
            if (docked.GetAt(i)->GetPart()->GetHeight() == 16) return docked.GetAt(i)->GetPart();
        return ConstRCPtr<LVisualPartDescriptor>();
    };
    const ConstRCPtr<LVisualPartDescriptor> edgeA = edgeOf(a);
    const ConstRCPtr<LVisualPartDescriptor> edgeB = edgeOf(b);
    ASSERT_TRUE(edgeA && edgeB);
    ASSERT_EQ(Narrow(edgeA->GetName()), "Corpus.Edge");
    EXPECT_EQ(Narrow(edgeB->GetName()), "Corpus.Edge");
    EXPECT_NE(edgeA.Get(), edgeB.Get());
    EXPECT_EQ(Narrow(edgeB->GetImage().file), (second.FsPath() / "Images/TestAtlas.png").string());
    // The name finds the object that had it first; a third load shares the second's objects.
    EXPECT_EQ(LVisualPartDescriptor::Find(u"Corpus.Edge", false).Get(), edgeA.Get());
    StringArray names;
    LVisualPartDescriptor::GetNames(names, false);
    uint32_t listed = 0;
    for (uint32_t i = 0; i < names.GetCount(); ++i) listed += names.GetAt(i) == WideString(u"Corpus.Edge") ? 1 : 0;
    EXPECT_EQ(listed, 1u);
    const Loaded c = Load(second.FsPath());
    ASSERT_EQ(c.result, S_OK) << c.reason;
    EXPECT_EQ(edgeOf(c).Get(), edgeB.Get());

    // One document cannot give one name to the objects of both loads: the save fails.
    const auto boxOf = [](const Loaded& loaded) {
        return loaded.descriptor->GetSkins().GetAt(1)->GetControls().GetAt(0)->GetSkinDescriptor();
    };
    const RCPtr<LLookDescriptorList> both = LLookDescriptorList::Create(0, 2);
    both->Add(boxOf(a)->GetLookList()->GetAt(0));
    both->Add(boxOf(b)->GetLookList()->GetAt(0));
    boxOf(a)->SetLookList(both);
    TempFolder fourth;
    EXPECT_EQ(Save(a.descriptor, fourth.FsPath(), &reason), E_FAIL);
    EXPECT_NE(reason.find("two different looks are named \"Corpus.Plain\""), std::string::npos) << reason;
    EXPECT_TRUE(Snapshot(fourth.FsPath()).empty());
}

TEST(JsonDescriptorWriterTests, EmptyDescriptorWritesOnlyItsHeadKeys)
{
    TempFolder folder;
    const RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(u"Empty", RCPtrArray<LAppSkin>());
    ASSERT_EQ(Save(descriptor, folder.FsPath()), S_OK);
    EXPECT_EQ(ReadAll(folder.FsPath() / "AppSkins/Application.dsc"),
              "{\n\t\"version\": 1,\n\t\"name\": \"Empty\",\n\t\"locales\": [\n\t\t9\n\t],\n\t\"skins\": []\n}");
}

// --- saved files that load again ---------------------------------------------------------------

const char* const kSmallDocument = R"({"name": "Small", "locales": [9],
  "colorizers": [{"name": "Ink", "color": "#112233FF", "type": "solid"}],
  "parts": [{"name": "Small.Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "Ink"}],
  "looks": [{"name": "Small.Look", "clientPart": {"name": "Small.Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}}],
  "controls": [{"class": "Framework.Panel", "skin": "Small.Box", "lookList": ["Small.Look"]},
               {"class": "Framework.Panel", "skin": "Small.Blank", "lookList": []}],
  "skins": [SKINS]})";

std::string Layout(int lOrder)
{
    const std::string axis = R"({"position": {"anchor": 0.0, "docked": false, "reference": "client", "relOffset": 0.0, "absOffset": 0},
      "size": {"reference": "self", "relOffset": 0.0, "absOffset": 10},
      "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
      "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";
    return R"({"clip": true, "zOrder": 0, "lOrder": )" + std::to_string(lOrder) +
           R"(, "tabStop": 0, "visible": true, "xPlacement": )" + axis + R"(, "yPlacement": )" + axis + "}";
}

std::string SubControl(const std::string& name, const std::string& skin, const std::string& extra = "")
{
    return R"({"name": ")" + name + R"(", "class": "Framework.Panel", "skin": ")" + skin + R"(")" + extra +
           R"(, "layout": )" + Layout(0) + "}";
}

Loaded LoadSmall(const TempFolder& folder, const std::string& skins)
{
    std::string document = kSmallDocument;
    document.replace(document.find("SKINS"), 5, skins);
    folder.Write("AppSkins/Application.dsc", document);
    return Load(folder.FsPath());
}

// Saves the model into the folder and loads it back.
Loaded SaveAndReload(const RCPtr<LApplicationDescriptor>& descriptor, const TempFolder& folder)
{
    std::string reason;
    if (Save(descriptor, folder.FsPath(), &reason) != S_OK) return Loaded{E_FAIL, nullptr, reason};
    return Load(folder.FsPath());
}

TEST(JsonDescriptorWriterTests, ControlSkinsWithEmptyLookListsLoadAgain)
{
    TempFolder folder;
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" + SubControl("blank", "Small.Blank") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const Loaded again = SaveAndReload(loaded.descriptor, folder);
    ASSERT_EQ(again.result, S_OK) << again.reason;
    ExpectSameModel(*loaded.descriptor, *again.descriptor);
}

TEST(JsonDescriptorWriterTests, InlineSkinWithNothingButItsNameStaysInline)
{
    TempFolder folder;
    const Loaded loaded = LoadSmall(folder, R"({"name": "Bare", "suffixes": []}, {"name": "Main", "subControls": [)" +
                                                SubControl("box", "Small.Box") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    ASSERT_EQ(loaded.descriptor->GetSkins().GetCount(), 2u);
    const Loaded again = SaveAndReload(loaded.descriptor, folder);
    ASSERT_EQ(again.result, S_OK) << again.reason;
    ASSERT_EQ(again.descriptor->GetSkins().GetCount(), 2u) << "a name-only entry reads as a reference to a missing file";
    EXPECT_EQ(Narrow(again.descriptor->GetSkins().GetAt(0)->GetName().name), "Bare");
}

// A font size of -0.0 equals the default 0.0 and was left out, so it came back +0.0.
TEST(JsonDescriptorWriterTests, NegativeZeroFontSizesSurviveTheSave)
{
    TempFolder folder;
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "font": {"size": -0.0}, "subControls": [)" +
                                                SubControl("box", "Small.Box", R"(, "font": {"size": -0.0})") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const Loaded again = SaveAndReload(loaded.descriptor, folder);
    ASSERT_EQ(again.result, S_OK) << again.reason;
    const LAppSkin& skin = *again.descriptor->GetSkins().GetAt(0);
    EXPECT_TRUE(std::signbit(skin.GetFont()->size));
    EXPECT_TRUE(std::signbit(skin.GetControls().GetAt(0)->GetFont()->size));
    // A size at the default +0.0 is still left out: neither the skin nor the control has a font.
    skin.GetFont()->size = 0.0f;
    skin.GetControls().GetAt(0)->GetFont()->size = 0.0f;
    ASSERT_EQ(Save(again.descriptor, folder.FsPath()), S_OK);
    const Json document = Json::parse(ReadAll(folder.FsPath() / "AppSkins/Application.dsc"));
    EXPECT_FALSE(document.at("skins").at(0).contains("font"));
    EXPECT_FALSE(document.at("skins").at(0).at("subControls").at(0).contains("font"));
}

TEST(JsonDescriptorWriterTests, TextPlacementOfALookListEntryBringsItsPart)
{
    TempFolder folder;
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" + SubControl("box", "Small.Box") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    // The entry of the look list paints its text with a part that no look of its own names.
    const RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"Writer.Ink", RGBAColor{1.0f, 0.0f, 0.0f, 1.0f}, kColorizerSolid,
                                                          RGBAColor{}, 0, 0, 0, 0);
    const RCPtr<LVisualPartDescriptor> paint = LVisualPartDescriptor::CreateNamedWithColorizer(
        u"Writer.TextPaint", ink, SizeL{1, 1}, kResizeStretch, 1.0f, {});
    ASSERT_TRUE(paint);
    LLookTextDescriptor::Placement placement;
    placement.x.relOffset1 = 1.0f;
    placement.y.alignment = 0.5f;
    const ConstRCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(placement, paint, nullptr));
    const RCPtr<LControlDescriptor>& box = loaded.descriptor->GetSkins().GetAt(0)->GetControls().GetAt(0);
    const RCPtr<LLookDescriptor>& entry = box->GetSkinDescriptor()->GetLookList()->GetAt(0);
    ASSERT_EQ(entry->SetOverrides(nullptr, nullptr, text), S_OK);

    const Loaded again = SaveAndReload(loaded.descriptor, folder);
    ASSERT_EQ(again.result, S_OK) << again.reason;
    const RCPtr<LControlDescriptor>& reloaded = again.descriptor->GetSkins().GetAt(0)->GetControls().GetAt(0);
    const LLookTextDescriptor* written = reloaded->GetSkinDescriptor()->GetLookList()->GetAt(0)->GetEffectiveText();
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(Narrow(written->GetForeground()->GetName()), "Writer.TextPaint");
}

// A size reference to a sibling whose name looks like a keyword or a prefixed reference was
// written bare and read back as the keyword ("self") or another kind ("~WID~b"); positions and
// limits, which have no prefix, cannot hold such names and fail the save instead.
TEST(JsonDescriptorWriterTests, ReferencesToSiblingsNamedLikeKeywordsSurviveTheSaveOrFailIt)
{
    TempFolder folder;
    const auto withSize = [](const std::string& name, const std::string& reference) {
        std::string control = SubControl(name, "Small.Box");
        const std::string size = R"("size": {"reference": "self")";
        return control.replace(control.find(size), size.size(), R"("size": {"reference": ")" + reference + R"(")");
    };
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" + withSize("a", "~POS~self") + ", " +
                                                withSize("b", "~POS~~WID~b") + ", " + withSize("c", "~POS~parent") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const RCPtrArray<LControlDescriptor>& controls = loaded.descriptor->GetSkins().GetAt(0)->GetControls();
    EXPECT_EQ(controls.GetAt(0)->GetLayout()->size[0].reference, LLayoutDescriptor::SizeSibling);
    const Loaded again = SaveAndReload(loaded.descriptor, folder);
    ASSERT_EQ(again.result, S_OK) << again.reason;
    ExpectSameModel(*loaded.descriptor, *again.descriptor);
    const std::string written = ReadAll(folder.FsPath() / "AppSkins/Application.dsc");
    EXPECT_NE(written.find(R"("reference": "~POS~~WID~b")"), std::string::npos);

    for (int rule = 0; rule < 2; ++rule) {
        const RCPtr<LLayoutDescriptor> layout = controls.GetAt(0)->TakeOwnLayout();
        const LLayoutDescriptor::PositionRule keptPosition = layout->position[1];
        const LLayoutDescriptor::SizeLimitRule keptLimit = layout->maxSize[1];
        if (rule == 0) {
            layout->position[1].reference = LLayoutDescriptor::Sibling;
            layout->position[1].referenceName = WideString(u"client");
        } else {
            layout->maxSize[1].relative = true;
            layout->maxSize[1].referenceName = WideString(u"self");
        }
        std::string reason;
        EXPECT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), E_FAIL) << rule;
        EXPECT_NE(reason.find("cannot be written"), std::string::npos) << reason;
        layout->position[1] = keptPosition;
        layout->maxSize[1] = keptLimit;
    }
}

TEST(JsonDescriptorWriterTests, FrameworkSkinKeepsItsPlaceInTheSkinList)
{
    TempFolder folder;
    folder.Write("SharedComponents/Skins/Framework.Skinning.appskin",
                 R"({"stringTable": [{"id": "X", "strings": [{"lcid": 9, "text": "x"}]}]})");
    const Loaded loaded = LoadSmall(folder, R"({"name": "Framework.Skinning"}, {"name": "Main", "subControls": [)" +
                                                SubControl("box", "Small.Box") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    ASSERT_EQ(Narrow(loaded.descriptor->GetSkins().GetAt(0)->GetName().name), "Framework.Skinning");
    const Loaded again = SaveAndReload(loaded.descriptor, folder);
    ASSERT_EQ(again.result, S_OK) << again.reason;
    ASSERT_EQ(again.descriptor->GetSkins().GetCount(), 2u);
    // The program starts in skin 0: still the designer's skin, not "Main".
    EXPECT_EQ(Narrow(again.descriptor->GetSkins().GetAt(0)->GetName().name), "Framework.Skinning");
}

TEST(JsonDescriptorWriterTests, ControlSkinsDifferingInSuffixesGetFilesOfTheirOwn)
{
    TempFolder folder;
    const std::string external = R"(, "storage": "external")";
    folder.Write("AppSkins/Framework.Panel/Small.Ext.skn", R"({"lookList": ["Small.Look"],
        "looks": [{"name": "Small.Look", "clientPart": {"name": "Small.Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}}],
        "parts": [{"name": "Small.Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "Ink"}],
        "colorizers": [{"name": "Ink", "color": "#112233FF", "type": "solid"}]})");
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" + SubControl("plain", "Small.Ext", external) +
                                                ", " + SubControl("dark", "Small.Ext", external) + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    // The second child wears the dark variant of the same skin: no looks.
    const RCPtr<LControlDescriptor>& dark = loaded.descriptor->GetSkins().GetAt(0)->GetControls().GetAt(1);
    ASSERT_TRUE(dark->GetSkinDescriptor()->external);
    dark->GetSkinDescriptor()->texts.Add(u"Dark");
    dark->GetSkinDescriptor()->SetLookList(LLookDescriptorList::Create(0, 0));

    std::string reason;
    ASSERT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), S_OK) << reason;
    const Json plain = Json::parse(ReadAll(folder.FsPath() / "AppSkins/Framework.Panel/Small.Ext.skn"));
    const Json variant = Json::parse(ReadAll(folder.FsPath() / "AppSkins/Framework.Panel/Small.Ext--Dark.skn"));
    EXPECT_EQ(plain["lookList"], Json::parse(R"(["Small.Look"])"));
    EXPECT_EQ(variant["lookList"], Json::array());
}

// A folder the save writes into that another user could change (here a control class's folder
// of theirs) fails the save before anything is written, and the report names the folder and why.
TEST(JsonDescriptorWriterTests, AFolderAnotherUserCouldChangeFailsTheSaveBeforeAnythingIsWritten)
{
    if (const std::string reason = Platform::Testing::CannotActAsAnotherUser(); !reason.empty())
        GTEST_SKIP() << reason;
    TempFolder folder;
    folder.Write("AppSkins/Framework.Panel/Small.Ext.skn", R"({"lookList": [], "looks": [], "parts": [], "colorizers": []})");
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" +
                                                SubControl("plain", "Small.Ext", R"(, "storage": "external")") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const fs::path theirs = folder.FsPath() / "AppSkins" / "Framework.Panel";
    ASSERT_TRUE(Platform::Testing::GiveToAnotherUser(theirs.string()));
    loaded.descriptor->SetName(u"Edited");
    const auto before = Snapshot(folder.FsPath());
    std::string reason;
    EXPECT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), E_FAIL);
    EXPECT_EQ(reason, theirs.string() + " is not written into: the folder " + theirs.string() +
                          " belongs to another user (uid 65534), and so another user could change what is saved there"
                          "\nNothing was written.");
    EXPECT_EQ(Snapshot(folder.FsPath()), before);
}

TEST(JsonDescriptorWriterTests, ControlSkinsThatWouldShareAFileFailTheSaveBeforeAnythingIsWritten)
{
    TempFolder folder;
    // "?" becomes "#" in file names; letter case is ignored when a name is looked up.
    for (const auto& [first, second] : {std::pair{"a?b", "a#b"}, std::pair{"Case", "CASE"}}) {
        TempFolder target;
        const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" +
                                                    SubControl("one", "Small.Box") + "]}");
        ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
        const RCPtr<LControlDescriptor>& box = loaded.descriptor->GetSkins().GetAt(0)->GetControls().GetAt(0);
        for (const char* name : {first, second}) {
            RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(Wide(name), u"Framework.Panel");
            skin->external = true;
            RCPtr<LControlDescriptor> child = LControlDescriptor::Create(u"Framework.Panel", Wide(std::string("c") + name),
                                                                         u"Framework.Panel", u"Small.Box");
            child->SetSkinDescriptor(skin);
            child->GetSkinDescriptor()->external = true;
            child->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
            box->GetSkinDescriptor()->GetSubControls()->Add(child);
        }
        std::string reason;
        EXPECT_EQ(Save(loaded.descriptor, target.FsPath(), &reason), E_FAIL) << first;
        EXPECT_NE(reason.find("one file"), std::string::npos) << reason;
        EXPECT_TRUE(Snapshot(target.FsPath()).empty()) << first;
    }
}

// --- replacing files -------------------------------------------------------------------------

TEST(JsonDescriptorWriterTests, SavedFilesAreReplacedWholeNotRewrittenInPlace)
{
    TempFolder folder;
    const Loaded loaded = LoadSmall(folder, R"({"name": "Main", "subControls": [)" + SubControl("box", "Small.Box") + "]}");
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const fs::path descriptor = folder.FsPath() / "AppSkins/Application.dsc";
    const std::string before = ReadAll(descriptor);
    // A reader that has the old file open keeps reading the old file whole.
    std::ifstream reader(descriptor, std::ios::binary);
    struct stat old {};
    ASSERT_EQ(::stat(descriptor.c_str(), &old), 0);
    ASSERT_EQ(Save(loaded.descriptor, folder.FsPath()), S_OK);
    struct stat replaced {};
    ASSERT_EQ(::stat(descriptor.c_str(), &replaced), 0);
    EXPECT_NE(old.st_ino, replaced.st_ino);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>()), before);
    for (const auto& entry : fs::recursive_directory_iterator(folder.FsPath()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(JsonDescriptorWriterTests, SaveIntoAFullDestinationFailsAndKeepsTheOldFiles)
{
    TempFolder folder;
    CopyFolder(kCorpus, folder.FsPath());
    const Loaded loaded = Load(folder.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const auto before = Snapshot(folder.FsPath());
    {
        // Every document is larger than the room left.
        Platform::Testing::FileSizeLimit full(1024);
        std::string reason;
        EXPECT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), E_FAIL);
    }
    EXPECT_EQ(Snapshot(folder.FsPath()), before);
}

TEST(JsonDescriptorWriterTests, SaveIntoAReadOnlyDestinationFailsAndKeepsTheOldFiles)
{
    TempFolder folder;
    CopyFolder(kCorpus, folder.FsPath());
    const Loaded loaded = Load(folder.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const auto before = Snapshot(folder.FsPath());
    for (const auto& entry : fs::recursive_directory_iterator(folder.FsPath()))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(folder.FsPath(), fs::perms::owner_write, fs::perm_options::remove);
    {
        // The superuser too is held to the permissions while it saves.
        const Platform::Testing::PermissionsHoldThisThread held;
        const fs::path probe = folder.FsPath() / "AppSkins/probe";
        ASSERT_FALSE(std::ofstream(probe).good()) << "a read-only folder took a file";
        EXPECT_EQ(Save(loaded.descriptor, folder.FsPath()), E_FAIL);
    }
    EXPECT_EQ(Snapshot(folder.FsPath()), before);
}

// --- where a save lands --------------------------------------------------------------------------

// A save lands where the folder is read from: a descriptor at the folder's top (the reader's
// first choice) is written too, as is a designer skin the reader would find in "AppSkins" before
// "SharedComponents/Skins"; before, the save reported success and the next load read the old
// files.
TEST(JsonDescriptorWriterTests, ASaveLandsWhereTheFolderIsReadFrom)
{
    TempFolder folder;
    CopyFolder(kCorpus, folder.FsPath());
    const Loaded loaded = Load(folder.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    // A copy at the top, as a folder laid out by hand has it, and an old designer skin in AppSkins.
    fs::copy_file(folder.FsPath() / "AppSkins/Application.dsc", folder.FsPath() / "Application.dsc");
    fs::copy_file(folder.FsPath() / "SharedComponents/Skins/Framework.Skinning.appskin",
                  folder.FsPath() / "AppSkins/Framework.Skinning.appskin");

    loaded.descriptor->SetName(u"Edited");
    RCPtr<LAppSkin> designer;
    for (uint32_t i = 0; i < loaded.descriptor->GetSkins().GetCount(); ++i)
        if (loaded.descriptor->GetSkins()[i]->GetName().name == WideString(u"Framework.Skinning"))
            designer = loaded.descriptor->GetSkins()[i];
    ASSERT_TRUE(designer);
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->family = u"Edited Sans";
    font->size = 13.0f;
    designer->SetFont(font);
    std::string reason;
    ASSERT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), S_OK) << reason;

    const auto files = Snapshot(folder.FsPath());
    EXPECT_EQ(files.at("Application.dsc"), files.at("AppSkins/Application.dsc"));
    EXPECT_EQ(files.at("AppSkins/Framework.Skinning.appskin"),
              files.at("SharedComponents/Skins/Framework.Skinning.appskin"));
    const Loaded again = Load(folder.FsPath());
    ASSERT_EQ(again.result, S_OK) << again.reason;
    EXPECT_EQ(Narrow(again.descriptor->GetName()), "Edited");
    ExpectSameModel(*loaded.descriptor, *again.descriptor);
}

// The images the parts show are written where the reader of the save's folder looks first,
// the program's own resources included; a folder that already holds the same bytes keeps its
// file untouched, and one holding other bytes gets what the part shows.
TEST(JsonDescriptorWriterTests, ImagesThePartsShowAreWrittenWhereTheFolderIsRead)
{
    TempFolder from;
    CopyFolder(kCorpus, from.FsPath());
    const Loaded loaded = Load(from.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const std::string atlas = ReadAll(kCorpus / "Images/TestAtlas.png");

    // An empty folder: "Images".
    TempFolder empty;
    std::string reason;
    ASSERT_EQ(Save(loaded.descriptor, empty.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(ReadAll(empty.FsPath() / "Images/TestAtlas.png"), atlas);

    // A folder holding the image at its top (the reader's first choice) with other bytes; and one
    // holding the same bytes, which is left as it was.
    TempFolder top;
    top.Write("TestAtlas.png", "not the atlas");
    ASSERT_EQ(Save(loaded.descriptor, top.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(ReadAll(top.FsPath() / "TestAtlas.png"), atlas);
    EXPECT_FALSE(fs::exists(top.FsPath() / "Images"));
    fs::last_write_time(top.FsPath() / "TestAtlas.png", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(top.FsPath() / "TestAtlas.png");
    ASSERT_EQ(Save(loaded.descriptor, top.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(fs::last_write_time(top.FsPath() / "TestAtlas.png"), stamp);

    // The new folder loads on its own (an image part whose file is not there fails the load).
    const Loaded again = Load(empty.FsPath());
    EXPECT_EQ(again.result, S_OK) << again.reason;
}

// --- application-skin documents ----------------------------------------------------------------

const fs::path kTwoDocuments = fs::path(JSON_WRITER_FIXTURES) / "TwoDocuments";
const fs::path kUnreadableDocument = fs::path(JSON_WRITER_FIXTURES) / "UnreadableDocument";

// The value of key in the element of the document's section whose name is given.
Json ValueOf(const Json& document, const char* section, const char* name, const char* key)
{
    for (const Json& element : document.at(section))
        if (element.at("name") == name) return element.at(key);
    return Json();
}

// Two documents named by the descriptor each call their look "L", their parts "Fill" and "Edge",
// their list "Frame", their colorizer "Ink" and an anonymous one "*1", with other values. Each is
// written back into its own document under its own names, the model reads back the same and a
// second save writes the same bytes; a renamed skin moves to a document of its new name. One
// document still cannot give one name to two looks. Before, every save of such a folder failed
// ("two different looks are named").
TEST(JsonDescriptorWriterTests, SkinDocumentsThatNameTheirComponentsAlikeAreEachWrittenIntoTheirOwn)
{
    TempFolder folder;
    CopyFolder(kTwoDocuments, folder.FsPath());
    const Loaded loaded = Load(folder.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    ASSERT_EQ(loaded.descriptor->GetSkins().GetCount(), 2u);
    std::string reason;
    ASSERT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(reason, "") << "nothing to tell about a save that wrote everything";
    const auto saved = Snapshot(folder.FsPath());
    const Json descriptor = Json::parse(saved.at("AppSkins/Application.dsc"));
    EXPECT_EQ(descriptor.at("skins"), Json::parse(R"([{"name": "Dark"}, {"name": "Light"}])"));
    EXPECT_FALSE(descriptor.contains("looks") || descriptor.contains("colorizers") || descriptor.contains("controls"));
    const struct {
        const char* file;
        const char* ink;
        const char* edge;
        int fill;
    } documents[] = {{"AppSkins/Dark.appskin", "#101010FF", "#404040FF", 4}, {"AppSkins/Light.appskin", "#F0F0F0FF", "#C0C0C0FF", 6}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.file);
        const Json document = Json::parse(saved.at(d.file));
        EXPECT_EQ(ValueOf(document, "colorizers", "Ink", "color"), d.ink);
        EXPECT_EQ(ValueOf(document, "colorizers", "*1", "color"), d.edge);
        EXPECT_EQ(ValueOf(document, "parts", "Fill", "width"), d.fill);
        EXPECT_EQ(ValueOf(document, "looks", "L", "nonClientList"), "Frame");
        EXPECT_EQ(document.at("controls").size(), 1u);
    }

    const Loaded again = Load(folder.FsPath());
    ASSERT_EQ(again.result, S_OK) << again.reason;
    ExpectSameModel(*loaded.descriptor, *again.descriptor);
    ASSERT_EQ(Save(again.descriptor, folder.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(Snapshot(folder.FsPath()), saved) << "an unchanged folder is written byte for byte the same";

    // A renamed skin keeps a document of its own.
    again.descriptor->GetSkins().GetAt(0)->SetName(AppSkinName(u"Dusk"));
    ASSERT_EQ(Save(again.descriptor, folder.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(Json::parse(ReadAll(folder.FsPath() / "AppSkins/Application.dsc")).at("skins"),
              Json::parse(R"([{"name": "Dusk"}, {"name": "Light"}])"));
    EXPECT_EQ(ReadAll(folder.FsPath() / "AppSkins/Dusk.appskin"), saved.at("AppSkins/Dark.appskin"));
    const Loaded renamed = Load(folder.FsPath());
    ASSERT_EQ(renamed.result, S_OK) << renamed.reason;
    ExpectSameModel(*again.descriptor, *renamed.descriptor);

    // Both looks "L" in one document's control skin: that document cannot name both.
    const auto boxOf = [&](uint32_t skin) {
        return renamed.descriptor->GetSkins().GetAt(skin)->GetControls().GetAt(0)->GetSkinDescriptor();
    };
    const RCPtr<LLookDescriptorList> both = LLookDescriptorList::Create(0, 2);
    both->Add(boxOf(0)->GetLookList()->GetAt(0));
    both->Add(boxOf(1)->GetLookList()->GetAt(0));
    boxOf(0)->SetLookList(both);
    const auto before = Snapshot(folder.FsPath());
    EXPECT_EQ(Save(renamed.descriptor, folder.FsPath(), &reason), E_FAIL);
    EXPECT_NE(reason.find("two different looks are named \"L\""), std::string::npos) << reason;
    EXPECT_NE(reason.find("Nothing was written."), std::string::npos) << reason;
    EXPECT_EQ(Snapshot(folder.FsPath()), before);
}

// A control skin stored by itself ("AppSkins/Framework.Panel/Shared.Box.skn") that two skin
// documents use: each holds a copy, and the save writes the file once. Copies that differ (an
// edit that reached one document's only) fail the save before anything is written, naming the
// file and both documents; the second document's copy used to be skipped without a word.
TEST(JsonDescriptorWriterTests, AControlSkinStoredByItselfThatTwoDocumentsHoldDifferentlyFailsTheSave)
{
    TempFolder folder;
    folder.Write("AppSkins/Application.dsc", R"({"version": 1, "name": "Shared", "locales": [9],
        "skins": [{"name": "Dark"}, {"name": "Light"}]})");
    for (const char* skin : {"Dark", "Light"})
        folder.Write(std::string("AppSkins/") + skin + ".appskin",
                     R"({"version": 1, "subControls": [)" + SubControl("box", "Shared.Box", R"(, "storage": "external")") +
                         "]}");
    folder.Write("AppSkins/Framework.Panel/Shared.Box.skn", R"({"version": 1,
        "colorizers": [{"name": "Ink", "color": "#112233FF", "type": "solid"}],
        "parts": [{"name": "Shared.Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "Ink"}],
        "looks": [{"name": "Shared.Look", "clientPart": {"name": "Shared.Fill", "offsetLeft": 0, "offsetTop": 0,
          "offsetRight": 0, "offsetBottom": 0}}],
        "lookList": ["Shared.Look", "Shared.Look"]})");
    const Loaded loaded = Load(folder.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    const auto boxOf = [&](uint32_t skin) {
        return loaded.descriptor->GetSkins().GetAt(skin)->GetControls().GetAt(0)->GetSkinDescriptor();
    };
    ASSERT_TRUE(boxOf(0)->external && boxOf(1)->external);
    ASSERT_NE(boxOf(0).Get(), boxOf(1).Get()) << "each document holds a copy";
    const fs::path file = folder.FsPath() / "AppSkins/Framework.Panel/Shared.Box.skn";
    std::string reason;
    ASSERT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(Json::parse(ReadAll(file)).at("lookList").size(), 2u);

    // One look taken out of the second document's copy alone, then of the first's alone.
    for (const uint32_t edited : {1u, 0u}) {
        SCOPED_TRACE(edited == 1 ? "Light's copy" : "Dark's copy");
        const RCPtr<LLookDescriptorList> one = LLookDescriptorList::Create(0, 1);
        one->Add(boxOf(edited)->GetLookList()->GetAt(0));
        const RCPtr<LLookDescriptorList> before = boxOf(edited)->GetLookList();
        boxOf(edited)->SetLookList(one);
        const auto files = Snapshot(folder.FsPath());
        EXPECT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), E_FAIL);
        EXPECT_NE(reason.find(file.string()), std::string::npos) << reason;
        EXPECT_NE(reason.find("the skin \"Dark\""), std::string::npos) << reason;
        EXPECT_NE(reason.find("the skin \"Light\""), std::string::npos) << reason;
        EXPECT_NE(reason.find("Nothing was written."), std::string::npos) << reason;
        EXPECT_EQ(Snapshot(folder.FsPath()), files);
        boxOf(edited)->SetLookList(before);
    }
    // The same edit in both copies is written.
    for (const uint32_t skin : {0u, 1u}) {
        const RCPtr<LLookDescriptorList> one = LLookDescriptorList::Create(0, 1);
        one->Add(boxOf(skin)->GetLookList()->GetAt(0));
        boxOf(skin)->SetLookList(one);
    }
    ASSERT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), S_OK) << reason;
    EXPECT_EQ(Json::parse(ReadAll(file)).at("lookList").size(), 1u);
}

// A copy of the descriptor at the folder's top that cannot be written (here a link to a file of
// a folder no one can create files in) stops the save before the descriptor's own place, and
// the save names what it wrote and what it did not. Before, "AppSkins/Application.dsc" was
// replaced and the save only said that the copy could not be written.
TEST(JsonDescriptorWriterTests, ACopyAtTheTopThatCannotBeWrittenIsNamedWithWhatWasAndWasNotWritten)
{
    TempFolder folder;
    CopyFolder(kCorpus, folder.FsPath());
    const Loaded loaded = Load(folder.FsPath());
    ASSERT_EQ(loaded.result, S_OK) << loaded.reason;
    fs::create_symlink("/proc/version", folder.FsPath() / "Application.dsc");
    const std::string before = ReadAll(folder.FsPath() / "AppSkins/Application.dsc");
    loaded.descriptor->SetName(u"Edited");
    std::string reason;
    EXPECT_EQ(Save(loaded.descriptor, folder.FsPath(), &reason), E_FAIL);
    EXPECT_EQ(ReadAll(folder.FsPath() / "AppSkins/Application.dsc"), before);
    const std::string top = (folder.FsPath() / "Application.dsc").string();
    EXPECT_EQ(reason.rfind(top + " could not be written: ", 0), 0u) << reason;
    const std::string designer = (folder.FsPath() / "SharedComponents/Skins/Framework.Skinning.appskin").string();
    EXPECT_NE(reason.find("\nWritten before it:\n  " + designer + "\n"), std::string::npos) << reason;
    EXPECT_NE(reason.find("\nNot written:\n  " + top + "\n  " + (folder.FsPath() / "AppSkins/Application.dsc").string()),
              std::string::npos)
        << reason;
}

// A document named by the descriptor that cannot be read (not JSON, or missing) leaves its skin
// out of the load and is reported through the folder's store with the file and the reason; a
// save writes its entry back at its place, leaves the file as it is and says so; a skin that
// would be written over that file fails the save. Before, the load said nothing and the save
// dropped the entries.
TEST(JsonDescriptorWriterTests, ASkinDocumentThatCannotBeReadKeepsItsEntryAndItsFile)
{
    TempFolder folder;
    CopyFolder(kUnreadableDocument, folder.FsPath());
    SkinRootScope scope(folder.FsPath(), &Choose);
    const fs::path broken = folder.FsPath() / "AppSkins/Broken.appskin";
    const fs::path gone = folder.FsPath() / "AppSkins/Gone.appskin";
    const std::string brokenBytes = ReadAll(broken);
    const std::string entries = R"([{"name": "Broken"}, {"name": "Good"}, {"name": "Gone"}])";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the fixture" : "the folder saved once");
        JsonSkinStorageBackend store;
        RCPtr<LApplicationDescriptor> descriptor;
        ASSERT_EQ(store.LoadApplication(folder.Path(), 9, descriptor), S_OK);
        ASSERT_GE(descriptor->GetSkins().GetCount(), 1u);
        EXPECT_EQ(Narrow(descriptor->GetSkins().GetAt(0)->GetName().name), "Good");
        const std::vector<std::string> problems = store.GetLoadProblems();
        ASSERT_GE(problems.size(), 2u);
        EXPECT_EQ(problems[0].rfind(broken.string() + ": [json.exception.parse_error", 0), 0u) << problems[0];
        EXPECT_NE(problems[0].find("the skin \"Broken\" is left out"), std::string::npos) << problems[0];
        EXPECT_EQ(problems[1].rfind(gone.string() + ": there is no such file", 0), 0u) << problems[1];

        std::string problem;
        ASSERT_GE(store.Save(descriptor, folder.Path(), &problem), 0) << problem;
        EXPECT_EQ(ReadAll(broken), brokenBytes);
        EXPECT_FALSE(fs::exists(gone));
        // The designer's skin, when the program gives its own, comes last.
        Json skins = Json::parse(ReadAll(folder.FsPath() / "AppSkins/Application.dsc")).at("skins");
        ASSERT_GE(skins.size(), 3u);
        skins.erase(skins.begin() + 3, skins.end());
        EXPECT_EQ(skins, Json::parse(entries));
        EXPECT_NE(problem.find(broken.string() + "\nwas left as it is"), std::string::npos) << problem;
        EXPECT_NE(problem.find(gone.string() + "\nwas left as it is"), std::string::npos) << problem;

        if (round == 1) {
            // The skin read takes the name of the one that could not be read.
            descriptor->GetSkins().GetAt(0)->SetName(AppSkinName(u"broken"));
            const auto before = Snapshot(folder.FsPath());
            EXPECT_EQ(store.Save(descriptor, folder.Path(), &problem), E_FAIL);
            EXPECT_NE(problem.find("would be written over " + broken.string()), std::string::npos) << problem;
            EXPECT_EQ(Snapshot(folder.FsPath()), before);
        }
    }
}

// --- small functions -----------------------------------------------------------------------------

TEST(JsonDescriptorWriterTests, NamesAndNumbersAreWrittenAsTheReaderReadsThem)
{
    EXPECT_EQ(Narrow(MakeImageReference(u"::KavroDJZQ5100.png")), "KavroDJZQ5100.png");
    EXPECT_EQ(Narrow(MakeImageReference(u"C:\\skins\\Images\\Knob.png")), "Knob.png");
    EXPECT_EQ(Narrow(MakeImageReference(u"/skins/Images/Knob.png")), "Knob.png");
    EXPECT_EQ(Narrow(MakeImageReference(u"/skins/")), "");
    EXPECT_EQ(Narrow(MakeSafeFileName(u"a<b>c:d\"e/f\\g|h?i*j")), "a#b#c#d#e#f#g#h#i#j");
    EXPECT_EQ(Narrow(MakeControlSkinFileName(u"Round", {u"Dark", u"Large"})), "Round--Dark_Large.skn");
    EXPECT_EQ(JsonFormat::FormatColor(RGBAColor{1.0f, 0.5f, 0.0f, 1.0f}), "#FF8000FF");
    EXPECT_EQ(SerializeDescriptorDocument(Json::parse(R"({"a": 16.0, "b": [], "c": {}, "d": "\u00e9"})")),
              "{\n\t\"a\": 16.0,\n\t\"b\": [],\n\t\"c\": {},\n\t\"d\": \"\xC3\xA9\"\n}");
}

TEST(JsonDescriptorWriterTests, TextThatIsNotWellFormedFailsTheSave)
{
    TempFolder folder;
    const char16_t broken[] = {u'A', 0xD800, u'B', 0};
    const RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(WideString(broken), RCPtrArray<LAppSkin>());
    EXPECT_EQ(Save(descriptor, folder.FsPath()), E_FAIL);
    EXPECT_TRUE(Snapshot(folder.FsPath()).empty());
}

} // namespace
} // namespace HY
