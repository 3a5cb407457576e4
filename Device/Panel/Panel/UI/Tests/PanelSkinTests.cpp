// The panel's embedded skin through the real readers: the JSON descriptor loads with the JSON
// store active, every class it names is registered at start-up, every control, look list and
// string the panel's pages look up is there, every image part lies inside the atlas and shows
// something, the XML fallback loads and describes the same controls and strings, the committed
// files are what the generator writes, the skin saved into a folder twice in one process keeps
// every name, and the icon and cursors are well-formed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinModel.h"
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Platform/Gdiplus/PngCodec.h"

namespace HY {
namespace {

// std::string takes its copy while the temporary made by NarrowString is still alive, which is
// until the end of the return statement. Splitting the expression and keeping just the buffer
// pointer would lose that.
std::string Narrow(const WideString& text) { return NarrowString(text).GetBuffer(); }

// Gives the bytes of an embedded resource, or an empty string when it cannot be loaded, so a
// failed load and an empty resource look alike to the caller. Later steps notice it: the JSON
// parser throws on empty text, ReadIconFile returns no images and the comparisons with the
// generator's output fail.
std::string ResourceText(const PanelSkin::ResourceName& resource)
{
    const void* data = nullptr;
    uint32_t size = 0;
    if (LoadResourceToBuffer(resource.name, resource.type, data, size) != S_OK)
        return {};
    // The length is passed explicitly because icons and cursors contain zero bytes, at which a
    // plain C string would end.
    return std::string(static_cast<const char*>(data), size);
}

// The panel's own classes, which the panel program registers after the framework's.
const char16_t* const kPanelClasses[] = {u"ControlPanel.MainControl", u"ControlPanel.Panel.DriverStandardProperties",
                                         u"ControlPanel.View.Device", u"ControlPanel.Panel.SampleRate",
                                         u"ControlPanel.Panel.BufferSize"};

// A loaded skin as plain data: every control by its path of names, and the strings of the
// skin and of each control.
struct ControlSummary {
    std::string className;
    // The number of slots in the look list, empty slots included. It stays 0 for a control without
    // a skin descriptor or look list.
    uint32_t looks = 0;
    // How many of those slots hold no look. A list of 14 with one empty slot has looks 14 and
    // missingLooks 1, so the two have to be checked separately.
    uint32_t missingLooks = 0;
    std::map<std::string, std::string> strings;
    // Compares all four fields, so a field added to this struct automatically joins the comparison
    // of the XML skin with the JSON one.
    friend bool operator==(const ControlSummary&, const ControlSummary&) = default;
};

struct SkinSummary {
    // Set from the factory's GetStoreKind once loading has succeeded; after a failed load it keeps
    // this 0.
    int32_t store = 0;
    std::map<std::string, ControlSummary> controls;
    std::map<std::string, std::string> skinStrings;
};

// Collects a string table as a map from ID to text. The texts come from GetString by ID rather
// than from the entries, so the map holds what a lookup returns. A null table gives an empty map,
// the same as a table without entries.
std::map<std::string, std::string> Texts(const RCPtr<LStringTable>& table)
{
    std::map<std::string, std::string> texts;
    if (!table)
        return texts;
    for (const auto& [id, entry] : table->GetEntries()) {
        WideString text;
        table->GetString(id.GetBuffer(), text);
        texts[Narrow(id)] = Narrow(text);
    }
    return texts;
}

// Records one control and then descends into its children, handing its own path down as their
// parent. With parent "mainControl" and the name "viewDevice" the key becomes
// "mainControl/viewDevice". The keys are only as distinct as the names: two siblings of the same
// name would share one entry.
void Summarise(const RCPtr<LControlDescriptor>& d, const std::string& parent, SkinSummary& out)
{
    const std::string path = parent.empty() ? Narrow(d->GetName()) : parent + "/" + Narrow(d->GetName());
    // The entry is created before anything is known about the control, so even one without looks
    // or strings appears in the map and counts when the tests compare paths.
    ControlSummary& c = out.controls[path];
    c.className = Narrow(d->GetClassName());
    if (const RCPtr<LSkinDescriptor>& skin = d->GetSkinDescriptor(); skin && skin->GetLookList()) {
        c.looks = skin->GetLookList()->GetCount();
        for (uint32_t i = 0; i < c.looks; ++i)
            c.missingLooks += skin->GetLookList()->GetAt(i) ? 0 : 1;
    }
    c.strings = Texts(d->GetStringTable());
    for (uint32_t i = 0; i < d->GetSubControlCount(); ++i)
        Summarise(d->GetSubControl(i), path, out);
}

// Loads through the control factory as start-up does; without the JSON store the factory falls
// back to the XML documents.
SkinSummary LoadSkin(bool withJsonStore)
{
    // Nothing is asserted in this function. A failed load returns a summary without controls, and
    // a test that then asks for a control with at() fails on the exception.
    SkinSummary summary;
    RCPtr<LControlFactory> factory =
        LControlFactory::Create(u"::", std::make_unique<XmlSkinStorageBackend>(u"ZQ5100"),
                                withJsonStore ? std::make_unique<JsonSkinStorageBackend>() : nullptr);
    if (factory->LoadSkinsAndStringTables(u"::", LStringTable::kEnglish) < 0)
        return summary;
    // Recorded before the skin is examined, so the caller learns which store was used even if
    // there is no current skin.
    summary.store = factory->GetStoreKind();
    const RCPtr<LAppSkin> skin = factory->GetCurrentSkin();
    if (!skin)
        return summary;
    summary.skinStrings = Texts(skin->GetStringTable());
    // Top-level controls get an empty parent, so their paths are bare names such as "mainControl",
    // "contextMenu" and "toolTip", without a leading slash.
    for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i)
        Summarise(skin->GetControls()[i], "", summary);
    return summary;
}

class PanelSkinTest : public ::testing::Test {
protected:
    // Loads the skin once for the whole suite. The tests share this summary and only read it; a
    // test that changed it would affect those running after it.
    static void SetUpTestSuite() { json = new SkinSummary(LoadSkin(true)); }
    static void TearDownTestSuite()
    {
        delete json;
        json = nullptr;
    }
    // Static because the framework makes a new fixture object for each test. The pointer is valid
    // from SetUpTestSuite to TearDownTestSuite, so tests of other suites have to load a summary of
    // their own.
    static inline SkinSummary* json = nullptr;
};

TEST_F(PanelSkinTest, TheEmbeddedDescriptorLoadsThroughTheJsonStore)
{
    EXPECT_EQ(json->store, LControlFactory::kJsonStore);
    EXPECT_EQ(json->controls.at("mainControl").className, "ControlPanel.MainControl");
}

TEST_F(PanelSkinTest, EveryClassItNamesIsRegisteredAtStartUp)
{
    // The known classes are the framework's table plus the panel's own five. A new panel class
    // used in the skin has to be added to kPanelClasses, or the loop below reports the controls
    // that use it.
    std::set<std::string> registered;
    for (const FrameworkClassRegistration& r : GetFrameworkClassTable())
        registered.insert(Narrow(r.name));
    for (const char16_t* name : kPanelClasses)
        registered.insert(Narrow(name));
    for (const auto& [path, control] : json->controls)
        EXPECT_TRUE(registered.count(control.className)) << path << " is of the unknown class " << control.className;
}

// Every control the panel's pages and the standard controls look up by name, with the class
// they take it as. "a/b" is the child b of a.
TEST_F(PanelSkinTest, EveryControlThePanelLooksUpIsThereWithItsClass)
{
    // The paths are built on one another, so moving a panel in the skin needs a change in one line
    // here. The last one, for example, comes out as
    // mainControl/viewDevice/panelDriverStandardProperties/panelSampleRate/comboBoxSampleRate/listBox.
    const std::string view = "mainControl/viewDevice";
    const std::string properties = view + "/panelDriverStandardProperties";
    const std::string rate = properties + "/panelSampleRate";
    const std::string buffer = properties + "/panelBufferSize";
    const std::string list = rate + "/comboBoxSampleRate/listBox";
    // The check runs one way: each control listed has to be in the skin, while further controls in
    // the skin do not disturb it.
    const std::pair<std::string, const char*> expected[] = {
        {"mainControl", "ControlPanel.MainControl"},
        {view, "ControlPanel.View.Device"},
        {view + "/labelProductName", "Framework.Label"},
        {view + "/labelProductPicture", "Framework.Label"},
        {view + "/labelStreamingStatus", "Framework.Label"},
        {view + "/labelAttachedState", "Framework.Label"},
        {view + "/labelVersion", "Framework.Label"},
        {view + "/labelVersionNumber", "Framework.Label"},
        {view + "/buttonSupport", "Framework.Button"},
        {properties, "ControlPanel.Panel.DriverStandardProperties"},
        {properties + "/comboBoxClockSource", "Framework.ComboBox"},
        {properties + "/comboBoxClockSource/listBox", "Framework.ListBox"},
        {properties + "/labelBufferInfo", "Framework.Label"},
        {properties + "/labelClockExternalAbsent", "Framework.Label"},
        {properties + "/labelClockRateMismatch", "Framework.Label"},
        {properties + "/labelInputLatencyLabel", "Framework.Label"},
        {properties + "/labelInputLatency", "Framework.Label"},
        {properties + "/labelOutputLatencyLabel", "Framework.Label"},
        {properties + "/labelOutputLatency", "Framework.Label"},
        {properties + "/labelRoundTripLatencyLabel", "Framework.Label"},
        {properties + "/labelRoundTripLatency", "Framework.Label"},
        {rate, "ControlPanel.Panel.SampleRate"},
        {rate + "/comboBoxSampleRate", "Framework.ComboBox"},
        {rate + "/labelSampleRate", "Framework.Label"},
        {buffer, "ControlPanel.Panel.BufferSize"},
        {buffer + "/comboBoxBuffer", "Framework.ComboBox"},
        {buffer + "/comboBoxBuffer/listBox", "Framework.ListBox"},
        {buffer + "/slider", "Framework.Slider"},
        {buffer + "/slider/thumbStart", "Framework.Button"},
        {buffer + "/slider/thumbEnd", "Framework.Button"},
        {buffer + "/buttonInc", "Framework.Button"},
        {buffer + "/buttonDec", "Framework.Button"},
        {buffer + "/labelValue", "Framework.Label"},
        {buffer + "/labelBufferSize", "Framework.Label"},
        {buffer + "/labelBufferSizePow2", "Framework.Label"},
        {list, "Framework.ListBox"},
        {list + "/templateItem", "Framework.ListBoxItem"},
        {list + "/vBar", "Framework.ScrollBar"},
        {list + "/vBar/dec", "Framework.Button"},
        {list + "/vBar/inc", "Framework.Button"},
        {list + "/vBar/channel", "Framework.ScrollChannel"},
        {list + "/vBar/channel/thumb", "Framework.Button"},
        {"contextMenu", "Framework.PopupMenu"},
        {"contextMenu/templateItem", "Framework.MenuItem"},
        {"contextMenu/templateItem/checkBox", "Framework.Button"},
        {"contextMenu/templateItem/hotKeyLabel", "Framework.Label"},
        {"contextMenu/hBar", "Framework.ScrollBar"},
        {"contextMenu/vBar", "Framework.ScrollBar"},
        {"contextMenu/corner", "Framework.Label"},
        {"toolTip", "Framework.ToolTip"},
    };
    // A missing control ends the test, because the iterator is dereferenced on the next line. A
    // wrong class is only recorded, and the loop goes on to the remaining controls.
    for (const auto& [path, className] : expected) {
        const auto found = json->controls.find(path);
        ASSERT_NE(found, json->controls.end()) << path;
        EXPECT_EQ(found->second.className, className) << path;
    }
    // The device view takes the one "labelSampleRate" below it.
    int captions = 0;
    // Counts the paths that begin with the view's path and end in "/labelSampleRate", which is 16
    // characters long. The leading slash makes the whole last name match and not just its tail,
    // and the length is tested first so that the subtraction cannot wrap below zero.
    for (const auto& [path, control] : json->controls)
        captions += path.rfind(view + "/", 0) == 0 && path.size() >= 16 &&
                    path.compare(path.size() - 16, 16, "/labelSampleRate") == 0;
    EXPECT_EQ(captions, 1);
}

// Each class's look list has one look per state the class draws, none left empty.
TEST_F(PanelSkinTest, EveryLookListHasALookForEachStateOfItsClass)
{
    // The exact number of looks for the classes named here. Classes left out, such as
    // Framework.Label and the panel's own, need just one look or more.
    const std::map<std::string, uint32_t> stateCounts = {
        {"Framework.Button", 14},  {"Framework.ListBoxItem", 14}, {"Framework.MenuItem", 14},
        {"Framework.ComboBox", 7}, {"Framework.ListBox", 3},      {"Framework.PopupMenu", 3},
        {"Framework.Slider", 3}};
    for (const auto& [path, control] : json->controls) {
        const auto count = stateCounts.find(control.className);
        if (count != stateCounts.end())
            EXPECT_EQ(control.looks, count->second) << path;
        else
            EXPECT_GE(control.looks, 1u) << path;
        // The counts above include empty slots, so a list of the right length can still lack a
        // look; this line finds that.
        EXPECT_EQ(control.missingLooks, 0u) << path;
    }
}

// The strings the pages read: the application's table, and each control's own.
TEST_F(PanelSkinTest, EveryStringThePanelReadsIsThere)
{
    const std::string view = "mainControl/viewDevice";
    const std::string properties = view + "/panelDriverStandardProperties";
    const std::string rate = properties + "/panelSampleRate";
    const std::string buffer = properties + "/panelBufferSize";
    // Adjacent literals are joined by the compiler, and the result is compared exactly, including
    // the two spaces after "available.".
    const char* const rateSegment2 =
        "is not supported by this control panel, but the driver reports that it is available.  Please download and "
        "install the latest driver package for your device.";
    struct Expected {
        std::string owner; // empty: the application skin's table
        const char* id;
        const char* text;  // null: any non-empty text
    };
    const Expected expected[] = {
        {"", "STREAMING_STATUS_STREAMING", "Streaming"},
        {"", "STREAMING_STATUS_NOT_STREAMING", "Not Streaming"},
        {"", "SAMPLE_RATE_LABEL_STREAMING", nullptr},
        {"", "SAMPLE_RATE_LABEL_NOT_STREAMING", nullptr},
        {"", "ATTACHED_STATE_ATTACHED", "Hardware Connected"},
        {"", "ATTACHED_STATE_NOT_ATTACHED", "Hardware Not Connected"},
        {"", "URL_SUPPORT", nullptr},
        {"", "STARTUP_ERROR", "The application encountered problems during startup and will now close."},
        {"", "STARTUP_ERROR_CAPTION", "Error"},
        {"", "EXCEPTION_ID", nullptr},
        {"mainControl", "HARDWARE_CONFIG_ERROR_TITLE", "Error"},
        {"mainControl", "HARDWARE_CONFIG_ERROR_MESSAGE",
         "This control panel must exit because the Driver Interface process was not found. If this error persists, "
         "you may need to reinstall the driver package."},
        {rate, "SAMPLE_RATE_NOT_SUPPORTED_TITLE", "Kavro DJ ZQ5100 Control Panel Error"},
        {rate, "SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", "The Sample Rate"},
        {rate, "SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2", rateSegment2},
        {properties, "CLOCK_SOURCE_INTERNAL", "Internal"},
        {properties, "CLOCK_SOURCE_SPDIF", "S/PDIF Coax"},
        {properties, "CLOCK_SOURCE_WORDCLOCK", "Word Clock"},
        {properties, "CLOCK_SOURCE_ADAT", "ADAT"},
        {properties, "CLOCK_SOURCE_AES", "AES"},
        {view + "/labelProductName", "LABEL", "ZQ5100"},
        {view + "/labelStreamingStatus", "LABEL", "Not Streaming"},
        {view + "/labelAttachedState", "LABEL", "Hardware Not Connected"},
        {view + "/labelVersion", "LABEL", "Version"},
        {view + "/labelVersionNumber", "LABEL", "N/A"},
        {view + "/buttonSupport", "LABEL", nullptr},
        {rate + "/labelSampleRate", "LABEL", "Sample Rate"},
        {rate + "/comboBoxSampleRate", "LABEL", ""},
        {buffer + "/labelBufferSize", "LABEL", "Preferred Buffer Size"},
        {buffer + "/labelBufferSizePow2", "LABEL", "Preferred Buffer Size"},
        {buffer + "/labelValue", "LABEL", "4096"},
    };
    // An owner missing from the skin makes at() throw and ends the test there. The message of the
    // ASSERT below covers the other case, where the control exists but its table lacks the ID.
    for (const Expected& e : expected) {
        // Both branches name an existing map, so the reference binds to the shared summary without
        // copying a table.
        const std::map<std::string, std::string>& table =
            e.owner.empty() ? json->skinStrings : json->controls.at(e.owner).strings;
        const auto found = table.find(e.id);
        ASSERT_NE(found, table.end()) << (e.owner.empty() ? "the application" : e.owner) << " lacks " << e.id;
        // Null and "" ask for different things: null accepts any text that is not empty, while ""
        // demands an entry whose text is empty, as for the LABEL of comboBoxSampleRate.
        if (e.text != nullptr)
            EXPECT_EQ(found->second, e.text) << e.id;
        else
            EXPECT_FALSE(found->second.empty()) << e.id;
    }
    // Only the beginning of the address is fixed, so the page behind it may change. The lookup
    // cannot throw here, since the loop above has already asserted that the ID exists.
    EXPECT_EQ(json->skinStrings.at("URL_SUPPORT").rfind("https://support.example.invalid/", 0), 0u);
}

// Every image part is cut from the atlas inside its bounds, and shows something there.
TEST(PanelSkinAtlasTest, EveryImagePartLiesInsideTheAtlasAndShowsSomething)
{
    const nlohmann::json document = nlohmann::json::parse(ResourceText(PanelSkin::kApplicationDescriptor));
    const RCPtr<LBitmap> atlas = LBitmap::LoadNamedBitmap(u"::KavroDJZQ5100.png");
    ASSERT_TRUE(atlas);
    const RectL bounds = atlas->GetRect();
    int images = 0;
    for (const nlohmann::json& part : document.at("parts")) {
        // Parts without an image file take nothing from the atlas and are left out of the count.
        if (!part.contains("imageFile"))
            continue;
        ++images;
        const std::string name = part.at("name");
        EXPECT_EQ(part.at("imageFile"), "KavroDJZQ5100.png") << name;
        const int x = part.at("imageLocX"), y = part.at("imageLocY");
        const int w = part.at("width"), h = part.at("height");
        // The right and bottom edges are exclusive: a part at x 10 with width 20 fits an atlas 30
        // wide and covers columns 10 to 29. This has to be an ASSERT, because the loops below read
        // these very pixels.
        ASSERT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= bounds.width && y + h <= bounds.height) << name;
        int inked = 0;
        for (int py = y; py < y + h; ++py)
            for (int px = x; px < x + w; ++px)
                inked += atlas->GetPixel(px, py).alpha > 0.5f;
        // The limit is one per cent in integer division. A part of 20 by 20 pixels gives 400 / 100
        // = 4 and so needs at least 5 inked pixels; below 100 pixels the limit is 0 and a single
        // one is enough.
        EXPECT_GT(inked, w * h / 100) << name << " is (nearly) empty in the atlas";
    }
    // Without this minimum a descriptor whose parts had lost their image entries would pass, since
    // the loop would have nothing to check.
    EXPECT_GE(images, 20);
}

// Every file below the folder by its relative path, with its bytes.
std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder)
{
    // The keys are relative to the folder so that two folders in different places can be compared
    // file by file. Directories are skipped, so an empty one makes no difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        // Binary mode keeps line endings and zero bytes as they are on disk, which the byte
        // comparison of the two saves relies on.
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The embedded skin saved into a folder, and that folder read and saved again while the first
// model lives: its parts resolve to the folder's atlas, so the pool holds their names with other
// values, and the second save used to write 121 of the names as "*1", "*2"... Every name stays.
TEST(PanelSkinFolderTest, SavedTwiceInOneProcessTheFolderKeepsEveryName)
{
    // Prepares an empty folder holding just the atlas. The process ID in the name keeps test runs
    // at the same time apart, and remove_all clears what an earlier run with the same ID may have
    // left. Images has to exist before the copy, because copy_file does not create directories.
    const auto fresh = [](const char* name) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("zq-panel-skin-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Images");
        std::filesystem::copy_file(std::filesystem::path(PANEL_SKIN_FOLDER) / "KavroDJZQ5100.png",
                                   folder / "Images" / "KavroDJZQ5100.png");
        return folder;
    };
    const std::filesystem::path first = fresh("first"), second = fresh("second");
    // The configured path outlives this test, so the previous one is kept here and put back after
    // the second save.
    const WideString previousRoot = SkinUtils::SetConfiguredPath(WideString(first.c_str()));
    // Both models stay in scope until the end of the test. Releasing embedded before the second
    // read or save would remove the clash of names that this test is about.
    RCPtr<LApplicationDescriptor> embedded, reread;
    ControlSkinMap skins;
    ASSERT_EQ(ReadApplicationDescriptorJson(embedded, skins, u"::", u"Application.dsc"), S_OK);
    ASSERT_EQ(WriteApplicationDescriptorJson(embedded, WideString(first.c_str()), u"Application.dsc", 1), S_OK);
    ASSERT_EQ(ReadApplicationDescriptorJson(reread, skins, WideString(first.c_str()), u"Application.dsc"), S_OK);
    // The path follows the folder being written: first while the embedded skin is saved and read
    // back, second before the reread model is saved.
    SkinUtils::SetConfiguredPath(WideString(second.c_str()));
    ASSERT_EQ(WriteApplicationDescriptorJson(reread, WideString(second.c_str()), u"Application.dsc", 1), S_OK);
    SkinUtils::SetConfiguredPath(previousRoot);

    const auto once = FolderFiles(first), twice = FolderFiles(second);
    // Equal sizes, together with each file of the first folder being found in the second, mean
    // that both hold the same set of files.
    ASSERT_EQ(twice.size(), once.size());
    for (const auto& [file, bytes] : once) {
        ASSERT_EQ(twice.count(file), 1u) << file;
        // Comparing inside EXPECT_TRUE makes a failure print the file's name instead of the full
        // bytes of both files.
        EXPECT_TRUE(twice.at(file) == bytes) << file;
    }
    const nlohmann::json written = nlohmann::json::parse(once.at("AppSkins/Application.dsc"));
    // Equal folders alone would not show that names survived, as both saves could contain the same
    // starred names. rfind with position 0 looks at the first character only and returns 0 exactly
    // when the name starts with '*'.
    for (const char* section : {"parts", "nonClientLists", "looks"})
        for (const nlohmann::json& entry : written.at(section))
            EXPECT_NE(entry.at("name").get<std::string>().rfind('*', 0), 0u) << section;
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
}

// The XML documents name the same controls, looks counts and strings as the JSON descriptor.
TEST(PanelSkinXmlTest, TheXmlFallbackLoadsAndAgreesWithTheJsonDescriptor)
{
    // Both summaries are loaded here, because the one shared by PanelSkinTest belongs to that
    // suite and lives no longer than it.
    const SkinSummary fromJson = LoadSkin(true);
    const SkinSummary fromXml = LoadSkin(false);
    // Makes sure the second summary really came from the XML documents; two loads from the same
    // store would agree without proving anything.
    ASSERT_EQ(fromXml.store, LControlFactory::kXmlStore);
    EXPECT_EQ(fromXml.skinStrings, fromJson.skinStrings);
    // The paths are compared first, so a control missing on one side shows up by name, and the
    // at() in the last loop is sure to find its entry.
    std::set<std::string> jsonPaths, xmlPaths;
    for (const auto& [path, control] : fromJson.controls)
        jsonPaths.insert(path);
    for (const auto& [path, control] : fromXml.controls)
        xmlPaths.insert(path);
    ASSERT_EQ(xmlPaths, jsonPaths);
    // Compares class, number of looks, number of empty looks and strings. What the individual
    // looks contain is not part of the summary and so is not compared.
    for (const auto& [path, control] : fromJson.controls)
        EXPECT_EQ(fromXml.controls.at(path), control) << path;
}

// The committed files are what the generator writes from the skin's description.
TEST(PanelSkinGeneratorTest, TheCommittedFilesAreWhatTheGeneratorWrites)
{
    // One model feeds all three writers, and the results are compared byte for byte, so even a
    // change of spacing or line endings in a committed file fails here.
    const SkinGenerator::Model model = SkinGenerator::BuildPanelModel();
    EXPECT_TRUE(ResourceText(PanelSkin::kApplicationDescriptor) == SkinGenerator::WriteDescriptorJson(model))
        << "Skin/Application.dsc is stale: build the panel-skin target and commit the result";
    EXPECT_TRUE(ResourceText(PanelSkin::kAppSkins) == SkinGenerator::WriteSkinsXml(model)) << "Skin/Skins.xml is stale";
    EXPECT_TRUE(ResourceText(PanelSkin::kAppStrings) == SkinGenerator::WriteAppStringsXml(model))
        << "Skin/StringTables.xml is stale";
    // The framework's texts: every ID of the built-in table, in English at least.
    const std::string framework = ResourceText(PanelSkin::kFrameworkStrings);
    for (const auto& [id, entry] : FillFrameworkStringTable()->GetEntries()) {
        // The file is searched as plain text, not parsed, so the spelling and spacing of the tag
        // matter. The closing quote keeps an ID from being found in a longer one that starts with
        // it.
        EXPECT_NE(framework.find("<String ID=\"" + Narrow(id) + "\">"), std::string::npos) << Narrow(id);
        EXPECT_TRUE(entry.texts.count(LStringTable::kEnglish));
    }
}

// An .ico or .cur file: its directory and its PNG images, each of the size its entry states.
struct IconImage {
    // Edge length in pixels, taken from the width byte of the directory entry.
    int size = 0;
    // The hot spot of a cursor. In an icon the same two fields hold colour planes and bits per
    // pixel, so these values mean something only for cursors.
    int hotX = 0;
    int hotY = 0;
    // Stays false if the entry points outside the file, the PNG cannot be decoded, or its width or
    // height differs from size.
    bool decodes = false;
};

// Walks the directory: a header of 6 bytes with a zero word, the type (1 for icons, 2 for cursors)
// and the count, then 16 bytes per image. Data too short for the header or of another type gives
// an empty list.
std::vector<IconImage> ReadIconFile(const std::string& bytes, int expectedType)
{
    // Reads two bytes, low byte first: 0x34 0x12 gives 0x1234. The casts stop a signed char of
    // 0x80 or more from spreading its sign into the upper bits. Neither reader checks bounds, so
    // the conditions below have to be tested before each use.
    auto u16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
    std::vector<IconImage> images;
    if (bytes.size() < 6 || u16(0) != 0 || u16(2) != expectedType)
        return images;
    const int count = u16(4);
    // Entry i ends at byte 6 + 16 * (i + 1), so four entries need 70 bytes. A directory cut short
    // yields fewer images than it claims, which the callers' checks on the count then notice.
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= static_cast<int>(bytes.size()); ++i) {
        const size_t entry = 6 + 16 * static_cast<size_t>(i);
        IconImage image;
        // The format stores the width in one byte and writes 256 as 0. The height byte is not
        // read; the decoded height is compared with this same size, so images have to be square.
        image.size = static_cast<uint8_t>(bytes[entry]) == 0 ? 256 : static_cast<uint8_t>(bytes[entry]);
        image.hotX = u16(entry + 4);
        image.hotY = u16(entry + 6);
        const uint32_t length = u32(entry + 8), offset = u32(entry + 12);
        // Testing the offset first keeps the subtraction from wrapping, whereas offset + length
        // could overflow 32 bits. In a file of 100 bytes, offset 90 with length 20 is refused,
        // because only 10 bytes remain.
        if (offset <= bytes.size() && length <= bytes.size() - offset) {
            const std::vector<uint8_t> png(bytes.begin() + offset, bytes.begin() + offset + length);
            Gdiplus::DecodedImage decoded;
            image.decodes = Gdiplus::DecodePng(png, decoded) == Gdiplus::Ok &&
                            decoded.width == image.size && decoded.height == image.size;
        }
        // An image that does not decode is added too, so the size of the list tells how many
        // entries were read and decodes tells which are usable.
        images.push_back(image);
    }
    return images;
}

TEST(PanelSkinResourcesTest, IconAndCursorsAreWellFormedAndTheVersionBlockNamesTheProduct)
{
    const std::vector<IconImage> icon = ReadIconFile(ResourceText(PanelSkin::kIcon), 1);
    ASSERT_EQ(icon.size(), 4u);
    for (const IconImage& image : icon)
        EXPECT_TRUE(image.decodes) << image.size;
    for (const PanelSkin::ResourceName cursor : {PanelSkin::kDropMoveCursor, PanelSkin::kDropCopyCursor}) {
        const std::vector<IconImage> images = ReadIconFile(ResourceText(cursor), 2);
        // An ASSERT, because the lines below take images[0].
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0].decodes);
        // Positions count from 0, so the hot spot has to be less than the size: in a 32-pixel
        // cursor the last valid value is 31.
        EXPECT_LT(images[0].hotX, images[0].size);
        EXPECT_LT(images[0].hotY, images[0].size);
    }
    for (const PanelSkin::ResourceName& resource : PanelSkin::GetEmbeddedResources())
        EXPECT_FALSE(ResourceText(resource).empty()) << Narrow(resource.name);
    EXPECT_EQ(PanelSkin::QueryVersionString(u"CompanyName"), u"Kavro DJ");
    // The XML documents name their application as the factory is named, the product.
    EXPECT_EQ(PanelSkin::QueryVersionString(u"ProductName"), u"ZQ5100");
    const std::u16string_view product = PanelSkin::QueryVersionString(u"ProductName");
    // Copying each UTF-16 unit into a char is exact for ASCII text, which the product name is.
    // LoadSkin passes the same name to the XML backend as a literal, so a renamed product has to
    // be changed there as well.
    EXPECT_EQ(std::string(product.begin(), product.end()), SkinGenerator::kXmlApplicationName);
    EXPECT_FALSE(PanelSkin::QueryVersionString(u"ProductVersion").empty());
    // An unknown key gives an empty value, which is why the version test above checks that its
    // text is not empty.
    EXPECT_TRUE(PanelSkin::QueryVersionString(u"NoSuchValue").empty());
}

} // namespace
} // namespace HY
