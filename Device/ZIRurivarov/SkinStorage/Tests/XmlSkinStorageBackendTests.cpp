// The XML skin storage: attribute values, string-table ids and LCIDs, sources and image paths,
// our fixture documents read into the skin model, the language the tables and font translations
// follow, and documents that are malformed or put elements where nothing can take them.
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"

namespace HY {
namespace {

namespace fs = std::filesystem;

// The conversion goes through c_str(), so a zero byte inside the text would end it early.
WideString Wide(const std::string& text) { return WideString(text.c_str()); }
// The std::string is built before the temporary NarrowString is destroyed, so callers hold a copy
// of their own. Expected texts with umlauts are written as UTF-8 bytes to match this narrow form.
std::string Narrow(const WideString& text) { return NarrowString(text).GetBuffer(); }

// The folder comes from a macro that has to be defined as a string when this file is compiled.
const std::string kFixtures = XML_SKIN_FIXTURES;

// Documents written into a folder of their own, removed with the object.
class TempDocuments {
public:
    TempDocuments()
    {
        // Two random numbers go into the folder name, so test processes running at the same time
        // do not write into each other's documents.
        std::random_device random;
        path_ = fs::temp_directory_path() / ("zq-xml-skins-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempDocuments()
    {
        // The overload taking an error code does not throw for a file it cannot remove, which
        // matters in a destructor: an exception leaving it would end the test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Returns the full path, ready to pass to LoadSkins or LoadFile. Writing a name a second time
    // replaces the earlier document, which the colon cases rely on.
    WideString Write(const std::string& name, const std::string& content) const
    {
        // Binary mode keeps the bytes exactly as given. The stream is a temporary that closes at
        // the end of this statement, so the content is on disk before the path is handed out.
        std::ofstream(path_ / name, std::ios::binary) << content;
        return Wide((path_ / name).string());
    }

private:
    fs::path path_;
};

WideString Fixture(const char* name) { return Wide(kFixtures + "/" + name); }

// The index counts in the order EndSubControl leaves after sorting, not in document order.
RCPtr<LControlDescriptor> Child(const RCPtr<LControlDescriptor>& parent, uint32_t index)
{
    return parent->GetSubControl(index);
}

TEST(XmlAttributeValuesTest, GettersReadTheirOwnFormsAndLeaveAbsentTargetsAlone)
{
    // Parsing stops at the first character that does not fit, so " 12px" gives 12. Hex needs a
    // lower-case "0x": "0X1F" is read as decimal and stops at the X, giving 0. At most four hex
    // digits count, so "0x12345" is 0x1234, or 4660. A decimal number too large for 32 bits gives
    // 0.
    const struct {
        const char16_t* text;
        int32_t value;
    } ints[] = {{u"0x1F", 31},  {u"0X1F", 0},  {u"0x12345", 4660}, {u"-7", -7},         {u"0x0409", 1033},
                {u"0x", 0},     {u"abc", 0},   {u" 12px", 12},      {u"99999999999", 0}, {u"0xg1", 0}};
    for (const auto& c : ints) {
        XmlSkinStorageBackend::AttributeMap attributes{{u"V", c.text}};
        // Starting at 123 tells a written 0 apart from a target that was left alone.
        int32_t value = 123;
        // The result reports that the attribute is present, not that its text was readable: "abc"
        // also returns true and sets 0.
        EXPECT_TRUE(XmlSkinStorageBackend::GetIntAttribute(attributes, u"V", value));
        EXPECT_EQ(value, c.value) << Narrow(c.text);
    }
    const XmlSkinStorageBackend::AttributeMap attributes{
        {u"Yes", u"True"}, {u"Lower", u"true"}, {u"F", u"1.5"}, {u"Junk", u"abc"}, {u"Huge", u"1e999"}, {u"S", u"x y"}};
    bool flag = true;
    EXPECT_TRUE(XmlSkinStorageBackend::GetBoolAttribute(attributes, u"Yes", flag));
    EXPECT_TRUE(flag);
    // The value is case-sensitive. "true" is present, so the getter succeeds, but it sets the flag
    // to false.
    EXPECT_TRUE(XmlSkinStorageBackend::GetBoolAttribute(attributes, u"Lower", flag));
    EXPECT_FALSE(flag);
    float number = 7.0f;
    EXPECT_TRUE(XmlSkinStorageBackend::GetFloatAttribute(attributes, u"F", number));
    EXPECT_FLOAT_EQ(number, 1.5f);
    EXPECT_TRUE(XmlSkinStorageBackend::GetFloatAttribute(attributes, u"Junk", number));
    EXPECT_EQ(number, 0.0f);
    // Set back to 7, so that the 0 expected for "1e999" cannot be the one left over from "abc".
    number = 7.0f;
    EXPECT_TRUE(XmlSkinStorageBackend::GetFloatAttribute(attributes, u"Huge", number));
    EXPECT_EQ(number, 0.0f);
    // The decimal getter does not know the hex form: "0x10" stops at the x and gives 0, where
    // GetIntAttribute would give 16.
    int32_t decimal = 5;
    EXPECT_TRUE(XmlSkinStorageBackend::GetDecimalAttribute({{u"D", u"0x10"}}, u"D", decimal));
    EXPECT_EQ(decimal, 0);

    // Absent: false, target untouched.
    WideString text = u"kept";
    int32_t kept = 42;
    EXPECT_FALSE(XmlSkinStorageBackend::GetStringAttribute(attributes, u"Missing", text));
    EXPECT_FALSE(XmlSkinStorageBackend::GetIntAttribute(attributes, u"Missing", kept));
    EXPECT_EQ(Narrow(text), "kept");
    EXPECT_EQ(kept, 42);
}

TEST(XmlAttributeValuesTest, StringTableIdsSplitIntoTwoPiecesAndLcidsReadHexOrDecimal)
{
    // The id is cut at "|" and the first two pieces are kept, so the C of "A|B|C" is dropped.
    // Empty pieces count: "A||C" gives "A" and an empty second piece, not "A" and "C".
    const struct {
        const char16_t* id;
        const char* first;
        const char* second;
    } ids[] = {{u"A|B|C", "A", "B"}, {u"A", "A", ""}, {u"|X", "", "X"}, {u"", "", ""}, {u"A||C", "A", ""}};
    for (const auto& c : ids) {
        const auto key = XmlSkinStorageBackend::SplitTableId(c.id);
        EXPECT_EQ(Narrow(key.first), c.first) << Narrow(c.id);
        EXPECT_EQ(Narrow(key.second), c.second) << Narrow(c.id);
    }
    // Unlike GetIntAttribute, ParseLcid accepts "0X" as well. Values beyond 32 bits give 0 instead
    // of being cut down: "0x1ffffffff" would otherwise come out as -1.
    const struct {
        const char16_t* text;
        int32_t lcid;
    } lcids[] = {{u"0x0409", 1033}, {u"0X0409", 1033}, {u"1033", 1033}, {u"0x", 0},
                 {u"abc", 0},       {u"-5", -5},       {u"0x1ffffffff", 0}, {u"4294967296", 0}};
    for (const auto& c : lcids) EXPECT_EQ(XmlSkinStorageBackend::ParseLcid(c.text), c.lcid) << Narrow(c.text);
}

TEST(XmlSourcesTest, LocationsNameResourcesOrFilesAndImagesFollowTheSource)
{
    // A source of "::" selects resources, and the location is that prefix followed by a resource
    // name.
    const auto resources = XmlSkinStorageBackend::GetXmlSources(u"::");
    EXPECT_EQ(Narrow(resources.appStrings), "::APP_STRINGS");
    EXPECT_EQ(Narrow(resources.frameworkStrings), "::FRAMEWORK_STRINGS");
    EXPECT_EQ(Narrow(resources.skins), "::APP_SKINS");
    // A backslash is put between folder and file name unless the folder already ends in one. With
    // an empty source the bare file name is left.
    EXPECT_EQ(Narrow(XmlSkinStorageBackend::GetXmlSources(u"C:\\Skins").appStrings), "C:\\Skins\\StringTables.xml");
    EXPECT_EQ(Narrow(XmlSkinStorageBackend::GetXmlSources(u"C:\\Skins\\").skins), "C:\\Skins\\Skins.xml");
    EXPECT_EQ(Narrow(XmlSkinStorageBackend::GetXmlSources(u"").frameworkStrings), "FrameworkStrings.xml");

    XmlSkinStorageBackend backend(u"Panel");
    backend.SetSource(u"C:\\skins");
    EXPECT_EQ(Narrow(backend.GetImageFilePath(u"a.png")), "C:\\skins\\a.png");
    // The source can be set again, and later image paths follow it. After "::" the image name is
    // appended without a separator.
    backend.SetSource(u"::");
    EXPECT_EQ(Narrow(backend.GetImageFilePath(u"a.png")), "::a.png");
}

// gtest constructs a new fixture object for each test, so the backend starts without the tables,
// language or skins another test loaded into its own.
class XmlFixtureTest : public ::testing::Test {
protected:
    XmlSkinStorageBackend backend{u"ZQ5100"};

    // The order matters. The source is set first because image paths are resolved while Part
    // elements are read. The tables come before ChooseLanguage, which picks among their locales,
    // and the language comes before the skins because FontXLat elements are compared with it
    // during parsing.
    void LoadAll(int32_t language)
    {
        backend.SetSource(Wide(kFixtures));
        ASSERT_EQ(backend.LoadFiles(Fixture("StringTables.xml"), Fixture("FrameworkStrings.xml")), S_OK);
        backend.ChooseLanguage(language);
        ASSERT_EQ(backend.LoadSkins(Fixture("Skins.xml")), S_OK);
        ASSERT_EQ(backend.GetSkins().GetCount(), 1u);
    }
    // Valid after LoadAll has succeeded, since it takes the first sub-control of the first skin
    // without checking that either exists.
    RCPtr<LControlDescriptor> MainPanel() { return backend.GetSkins()[0]->GetSubControl(0); }
};

TEST_F(XmlFixtureTest, StringTablesAreFiledByTheirIdsWithEveryLocaleText)
{
    LoadAll(9);
    const auto& map = backend.GetDescriptorMap();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(Narrow(backend.GetApplicationName()), "ZQ5100 Panel");
    // Table keys are the two pieces of the table id. The application's table has an empty first
    // piece, while the framework's label table uses a class and a control name.
    const auto app = map.find({WideString(), WideString(u"ZQ5100 Panel")});
    ASSERT_NE(app, map.end());
    LStringTable::Entry entry;
    ASSERT_TRUE(app->second->GetEntry(u"IDS_TITLE", entry));
    // Texts are indexed by LCID, so 7 is the German text and 9 the English one.
    EXPECT_EQ(Narrow(entry.texts[7]), "ZQ5100 Bedienfeld");
    EXPECT_EQ(Narrow(entry.texts[9]), "ZQ5100 Control Panel");
    const auto label = map.find({WideString(u"Framework.Label"), WideString(u"title")});
    ASSERT_NE(label, map.end());
    ASSERT_TRUE(label->second->GetEntry(u"IDS_CAPTION", entry));
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow: "\x9Fe" would be read as one escape.
    EXPECT_EQ(Narrow(entry.texts[7]), "Rate & Gr\xC3\xB6\xC3\x9F" "e");
    // The set gathers the LCIDs met in both documents, and each appears once.
    EXPECT_EQ(backend.GetLocales(), (std::set<int32_t>{7, 9}));
}

TEST_F(XmlFixtureTest, TheSkinsDocumentBuildsDescriptorsLayoutsAndLooks)
{
    LoadAll(9);
    const RCPtr<LControlDescriptor>& root = backend.GetSkins()[0];
    EXPECT_EQ(Narrow(root->GetSkinDescriptor()->GetSkinName()), "Standard");
    EXPECT_EQ(Narrow(root->GetFont()->family), "Arial");
    // What the Skin element leaves keeps the descriptor's defaults (it was -1, not set).
    EXPECT_EQ(root->GetFont()->xOverflow, LFontDescriptor::kOverflowClip);
    EXPECT_EQ(root->GetFont()->yOverflow, LFontDescriptor::kOverflowClip);

    const RCPtr<LControlDescriptor> panel = MainPanel();
    EXPECT_EQ(Narrow(panel->GetClassName()), "ControlPanel.Panel");
    const LLayoutDescriptor& layout = *panel->GetLayout();
    // "Screen" is another spelling of "Parent" for positions; PositionReference maps both to the
    // same code.
    EXPECT_EQ(layout.position[0].reference, LLayoutDescriptor::Parent); // "Screen"
    EXPECT_EQ(layout.size[0].reference, LLayoutDescriptor::Self);
    EXPECT_EQ(layout.size[0].absOffset, 400.0);
    // For size limits LimitReference gives "Self" alone a fixed meaning, so "Parent" ends up as a
    // control name here although it is a keyword for positions and sizes.
    EXPECT_TRUE(layout.minSize[0].relative); // "Parent" names a control
    EXPECT_EQ(Narrow(layout.minSize[0].referenceName), "Parent");
    EXPECT_EQ(layout.tabStop, 0); // not read directly inside a top-level skin

    // Children sorted by layout order, then name: a (1), title (1), b (2).
    ASSERT_EQ(panel->GetSubControlCount(), 3u);
    EXPECT_EQ(Narrow(Child(panel, 0)->GetName()), "a");
    EXPECT_EQ(Narrow(Child(panel, 1)->GetName()), "title");
    const RCPtr<LControlDescriptor> knob = Child(panel, 2);
    EXPECT_EQ(Narrow(knob->GetName()), "b");
    // The knob lies inside a panel that has a class, so its TabStop and IsVisible attributes are
    // read, unlike the panel's own.
    EXPECT_EQ(knob->GetLayout()->tabStop, 3);
    EXPECT_FALSE(knob->GetLayout()->visible);

    const RCPtr<LControlDescriptor> title = Child(panel, 1);
    EXPECT_EQ(Narrow(title->GetFont()->textDecoration), "Underline");
    EXPECT_EQ(title->GetFont()->xOverflow, LFontDescriptor::kOverflowWrap);
    EXPECT_EQ(title->GetFont()->yOverflow, LFontDescriptor::kOverflowClip); // "Wrap" is horizontal only
    ASSERT_TRUE(title->GetCreateParams());
    WideString value;
    // Expat hands "Rate ", "&" and " Size" over in pieces; the value is all of them.
    ASSERT_TRUE(title->GetCreateParams()->GetValue(u"TEXT", value));
    EXPECT_EQ(Narrow(value), "Rate & Size");
    ASSERT_TRUE(title->GetCreateParams()->GetValue(u"MAX", value));
    EXPECT_EQ(Narrow(value), "96000");

    // The panel's look list: two entries of the look with client part, text and frame.
    const RCPtr<LLookDescriptorList>& looks = panel->GetSkinDescriptor()->GetLookList();
    ASSERT_TRUE(looks);
    ASSERT_EQ(looks->GetCount(), 2u);
    ASSERT_TRUE(looks->GetAt(1));
    const LLookDescriptorBase& look = *looks->GetAt(0)->GetLook();
    EXPECT_EQ(Narrow(look.GetName()), "XmlPanelNormal");
    ASSERT_TRUE(look.GetClientPart());
    EXPECT_EQ(look.GetClientPart()->GetRecord().offsetRight, -2);
    const LVisualPartDescriptor& back = *look.GetClientPart()->GetPart();
    // ColorizerCode returns 1 for "LinearGradient", and the type survives because the end colour
    // and the four coordinates are present. With one of them missing it would be 0.
    EXPECT_EQ(back.GetColorizer()->GetColorizerType(), 1); // complete linear gradient
    EXPECT_EQ(back.GetColorizer()->GetEndColor().ToARGB(), 0xFF405060u);
    ASSERT_TRUE(look.GetText());
    EXPECT_FLOAT_EQ(look.GetText()->GetPlacement().x.alignment, 0.5f);
    // The second x offset comes from TextRightAbs; negative values are kept as they are.
    EXPECT_EQ(look.GetText()->GetPlacement().x.absOffset1, -4);
    const LColorizer& accent = *look.GetText()->GetForeground()->GetColorizer();
    EXPECT_EQ(accent.GetColor().alpha, 0.0f); // six digits keep alpha 0
    // The mask removes the alpha byte, so this line compares red, green and blue alone.
    EXPECT_EQ(accent.GetColor().ToARGB() & 0xFFFFFFu, 0x3399CCu);
    ASSERT_TRUE(look.GetNonClientList());
    const auto& frame = look.GetNonClientList()->GetDockedParts();
    ASSERT_EQ(frame.GetCount(), 2u);
    // The marks are added up over both frame parts, so the check does not depend on the order in
    // which the list holds them.
    int widthMarks = 0, heightMarks = 0;
    for (uint32_t i = 0; i < frame.GetCount(); ++i) {
        widthMarks += frame[i]->GetRecord().widthSet;
        heightMarks += frame[i]->GetRecord().heightSet;
    }
    EXPECT_EQ(widthMarks, 1);  // Width="1"
    EXPECT_EQ(heightMarks, 0); // Height="0"

    // The knob's list (NumLooks in hex) holds the image part's look.
    const RCPtr<LLookDescriptorList>& knobLooks = knob->GetSkinDescriptor()->GetLookList();
    // The conditions run from left to right, so the entry is not fetched from a missing or empty
    // list.
    ASSERT_TRUE(knobLooks && knobLooks->GetCount() == 1u && knobLooks->GetAt(0));
    const LVisualPartDescriptor& face = *knobLooks->GetAt(0)->GetLook()->GetClientPart()->GetPart();
    // The stored path is the source folder, a backslash and the name from the document, although
    // the fixtures folder itself is joined with "/" elsewhere in these tests.
    EXPECT_EQ(Narrow(face.GetImage().file), kFixtures + "\\knob.png");
    EXPECT_EQ(face.GetMask().x, 32);
    // The set keeps names as the document writes them, without the source folder, and includes
    // mask files next to the images.
    EXPECT_EQ(backend.GetImageNameSet(), (std::set<WideString>{u"knob.png", u"knobmask.png"}));

    // A part with neither image nor known colorizer builds nothing, so the look over it has no
    // client part and is not pooled; an incomplete gradient is solid.
    EXPECT_FALSE(LVisualPartDescriptor::Find(u"XmlNothing", false));
    EXPECT_FALSE(LLookDescriptorBase::Find(u"XmlGhost", false));
    const auto& pool = LColorizer::GetPool();
    // Without this flag the test would pass when the pool holds no colorizer of that name, because
    // the checks inside the loop would not run.
    bool foundHalf = false;
    for (uint32_t i = 0; i < pool.GetCount(); ++i) {
        if (pool.GetAt(i)->GetName() == WideString(u"XmlHalfFade")) {
            foundHalf = true;
            EXPECT_EQ(pool.GetAt(i)->GetColorizerType(), 0);
            // The end colour of a gradient that became solid is not parsed and keeps the default
            // of 0.
            EXPECT_EQ(pool.GetAt(i)->GetEndColor().ToARGB(), 0u);
        }
    }
    EXPECT_TRUE(foundHalf);
}

TEST_F(XmlFixtureTest, FontTranslationsFollowTheChosenLanguageNotTheLastLocaleRead)
{
    // The framework strings end in English, so the last Locale read is 9; German is asked for.
    LoadAll(7);
    EXPECT_EQ(backend.GetLanguage(), 7);
    // The root's font is already set when the FontXLat elements arrive, so StartSkinElement
    // changes it on the spot. The panel's font below takes the other path: StartSkin looks its
    // family up in the collected translations.
    EXPECT_EQ(Narrow(backend.GetSkins()[0]->GetFont()->family), "Liberation Sans");
    EXPECT_EQ(Narrow(MainPanel()->GetFont()->family), "Liberation Sans");
}

TEST_F(XmlFixtureTest, EnglishOrAnUnlistedLanguageKeepsTheFontFamilies)
{
    // 12 is not among the fixtures' locales, which are 7 and 9, so ChooseLanguage falls back to 9.
    for (const int32_t language : {9, 12}) {
        // Each round gets its own backend, so index 0 below is the skin loaded in that language.
        XmlSkinStorageBackend fresh(u"ZQ5100");
        ASSERT_EQ(fresh.LoadFiles(Fixture("StringTables.xml"), Fixture("FrameworkStrings.xml")), S_OK);
        EXPECT_EQ(fresh.ChooseLanguage(language), 9);
        ASSERT_EQ(fresh.LoadSkins(Fixture("Skins.xml")), S_OK);
        EXPECT_EQ(Narrow(fresh.GetSkins()[0]->GetSubControl(0)->GetFont()->family), "Arial") << language;
    }
}

TEST_F(XmlFixtureTest, TheApplicationLoadGivesEveryTableTheChosenLanguage)
{
    RCPtr<LApplicationDescriptor> descriptor;
    // This single call takes the folder and the language and covers the steps LoadAll does one by
    // one.
    ASSERT_EQ(backend.LoadApplication(Wide(kFixtures), 7, descriptor), S_OK);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->GetLanguage(), 7);
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 1u);
    const LAppSkin& skin = *descriptor->GetSkins()[0];
    EXPECT_EQ(Narrow(skin.GetName().name), "Standard");
    WideString text;
    ASSERT_TRUE(skin.GetStringTable());
    ASSERT_TRUE(skin.GetStringTable()->GetString(u"IDS_RATE", text));
    EXPECT_EQ(Narrow(text), "Abtastrate");
    // Index 1 is the title because the panel's children are sorted to a, title, b.
    const RCPtr<LControlDescriptor>& title = skin.GetControls()[0]->GetSubControl(1);
    ASSERT_TRUE(title->GetStringTable());
    // The control's table is the framework one filed under "Framework.Label" and "title", and it
    // answers in the chosen German.
    ASSERT_TRUE(title->GetStringTable()->GetString(u"IDS_CAPTION", text));
    EXPECT_EQ(Narrow(text), "Rate & Gr\xC3\xB6\xC3\x9F" "e");
}

// --- malformed and misplaced input ----------------------------------------------------------------

TEST(XmlMalformedTest, AnEmptyBufferIsRefusedWithoutReadingPastIt)
{
    XmlSkinStorageBackend backend(u"Panel");
    // The buffer holds valid characters on purpose: a reader that ignored the length of 0 would
    // find a tag here and run on past the end.
    const std::vector<char> bytes{'<', 'a', '>'}; // no terminating zero
    EXPECT_EQ(backend.Parse(bytes.data(), 0), E_FAIL);
    TempDocuments docs;
    EXPECT_EQ(backend.LoadSkins(docs.Write("empty.xml", "")), E_FAIL);
}

TEST(XmlMalformedTest, StringTableElementsWithoutTheirParentsAreSkipped)
{
    TempDocuments docs;
    XmlSkinStorageBackend backend(u"Panel");
    // Of the three Locale texts one is filed. The first sits in a String outside a StringTable,
    // and the second has no LCID. The load still succeeds, since misplaced elements are skipped.
    EXPECT_EQ(backend.LoadFile(docs.Write("s.xml", R"(<R><String ID="X"><Locale LCID="9">orphan</Locale></String>
        <StringTable ID="T"><String ID="Y"><Locale>no lcid</Locale><Locale LCID="9">kept</Locale></String></StringTable></R>)")),
              S_OK);
    ASSERT_EQ(backend.GetDescriptorMap().size(), 1u);
    const LStringTable& table = *backend.GetDescriptorMap().begin()->second;
    EXPECT_EQ(table.GetEntries().size(), 1u);
    LStringTable::Entry entry;
    ASSERT_TRUE(table.GetEntry(u"Y", entry));
    EXPECT_EQ(entry.texts.size(), 1u);
    EXPECT_EQ(Narrow(entry.texts[9]), "kept");
}

// The order is needed because names are resolved against earlier definitions: the part refers to
// the colorizer and the look to the part. StartLook does not define a look whose name is already
// pooled, so these names must differ from those in the fixture documents.
constexpr const char* kPartAndLook = R"(<Colorizers><Colorizer Name="MxFill" ColorType="Solid" Color="FF102030"/></Colorizers>
  <Parts><Part Name="MxPart" Width="2" Height="2" ResizeType="Stretch" ColorizerName="MxFill"/></Parts>
  <Looks><Look Name="MxLook"><ClientPart Name="MxPart" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/></Look></Looks>)";

TEST(XmlMalformedTest, LookListsOfImpossibleSizesAndEntriesOutsideTheirListAreSkipped)
{
    TempDocuments docs;
    XmlSkinStorageBackend backend(u"Panel");
    // "MxOne" has length 1, so 0 is its one valid index and 5, -1 and 1 all fall outside. The
    // other two lists have sizes of -1 and two thousand million, which StartLookList refuses
    // before it creates anything.
    const std::string document = std::string("<R>") + kPartAndLook + R"(<LookLists>
        <LookList Name="MxOne" NumLooks="1"><Look Name="MxLook" Index="5"/><Look Name="MxLook" Index="-1"/>
          <Look Name="MxLook" Index="1"/></LookList>
        <LookList Name="MxNegative" NumLooks="-1"><Look Name="MxLook" Index="0"/></LookList>
        <LookList Name="MxHuge" NumLooks="2000000000"><Look Name="MxLook" Index="0"/></LookList></LookLists>
      <Skins><Skin Name="S"><SubControl Class="C" Name="one"><Skin Name="K" LookList="MxOne"/></SubControl>
        <SubControl Class="C" Name="neg"><Skin Name="K" LookList="MxNegative"/></SubControl>
        <SubControl Class="C" Name="huge"><Skin Name="K" LookList="MxHuge"/></SubControl></Skin></Skins></R>)";
    ASSERT_EQ(backend.LoadSkins(docs.Write("looks.xml", document)), S_OK);
    const RCPtr<LControlDescriptor>& root = backend.GetSkins()[0];
    ASSERT_EQ(root->GetSubControlCount(), 3u);
    const RCPtr<LLookDescriptorList>& one = root->GetSubControl(0)->GetSkinDescriptor()->GetLookList();
    ASSERT_TRUE(one);
    ASSERT_EQ(one->GetCount(), 1u);
    // Entry 0 is still the null that StartLookList filled in, because no Look element addressed
    // it.
    EXPECT_FALSE(one->GetAt(0));
    // No list was made for the impossible sizes: those skins keep an empty one.
    for (uint32_t i = 1; i < 3; ++i) {
        const RCPtr<LLookDescriptorList>& list = root->GetSubControl(i)->GetSkinDescriptor()->GetLookList();
        // Both a null list and an empty one are accepted, so the test does not fix which of them a
        // new skin descriptor starts with.
        EXPECT_TRUE(!list || list->GetCount() == 0u) << i;
    }
}

TEST(XmlMalformedTest, ElementsOutsideTheirParentsAndUnknownParameterTypesAreSkipped)
{
    TempDocuments docs;
    XmlSkinStorageBackend backend(u"Panel");
    const std::string document = std::string("<R>") + kPartAndLook + R"(
      <SubControl Class="Lost" Name="lost"/>
      <ClientPart Name="MxPart" OffsetLeft="1" OffsetTop="1" OffsetRight="1" OffsetBottom="1"/>
      <TextProperties TextLeftRel="0" TextLeftAbs="0" TextRightRel="1" TextRightAbs="0" TextHAlign="0" TextTopRel="0"
        TextTopAbs="0" TextBottomRel="1" TextBottomAbs="0" TextVAlign="0" TextForegroundPart="MxPart"/>
      <NonClientParts Name="MxFrame"><NonClientPart Name="MxPart" Width="2"/></NonClientParts>
      <FontLocale LCID="-1"><FontXLat Name="A" XLat="B"/></FontLocale>
      <LookLists><LookList Name="MxList" NumLooks="1"/></LookLists>
      <Skins><Skin Name="S">
        <SubControl Class="Outer" Name="outer"><SubControl Class="Inner" Name="inner"/>
          <CreateParamList><CreateParam ID="P" Type="Colour">red</CreateParam><CreateParam ID="Q" Type="Boolean">True</CreateParam>
          </CreateParamList></SubControl>
        <SubControl Class="Next" Name="next"><Skin Name="N"/></SubControl>
      </Skin></Skins></R>)";
    ASSERT_EQ(backend.LoadSkins(docs.Write("misplaced.xml", document)), S_OK);
    ASSERT_EQ(backend.GetSkins().GetCount(), 1u);
    const RCPtr<LControlDescriptor>& root = backend.GetSkins()[0];
    ASSERT_EQ(root->GetSubControlCount(), 2u);
    const RCPtr<LControlDescriptor> outer = root->GetSubControl(0);
    // "inner" was recorded as a skipped entry, and its end tag removed just that entry. "outer"
    // therefore stayed current and could still take its parameter list.
    EXPECT_EQ(outer->GetSubControlCount(), 0u); // "inner" had no Skin to join
    ASSERT_TRUE(outer->GetCreateParams());
    EXPECT_FALSE(outer->GetCreateParams()->HasParam(u"P"));
    EXPECT_TRUE(outer->GetCreateParams()->HasParam(u"Q"));
    EXPECT_EQ(Narrow(root->GetSubControl(1)->GetName()), "next");
    // The look defined before kept its own client part: the elements after it changed nothing.
    const RCPtr<LLookDescriptorBase> look = LLookDescriptorBase::Find(u"MxLook", false);
    ASSERT_TRUE(look);
    // The stray ClientPart carried offsets of 1; the 0 comes from the element inside the look.
    EXPECT_EQ(look->GetClientPart()->GetRecord().offsetLeft, 0);
    EXPECT_FALSE(look->GetText());
}

TEST(XmlMalformedTest, AFailedDocumentKeepsWhatItBuiltAndLeavesNothingOpenForTheNext)
{
    TempDocuments docs;
    XmlSkinStorageBackend backend(u"Panel");
    // Breaks off inside a nested sub-control of the second skin.
    EXPECT_EQ(backend.LoadSkins(docs.Write("broken.xml", R"(<R><Skins><Skin Name="One"/>
        <Skin Name="Two"><SubControl Class="A" Name="a"><Skin Name="X"><SubControl Class="B" Name="b"><Skin Name="Y">
        </SubControl></Skin></Skins></R>)")),
              E_FAIL);
    // A top-level skin joins the list at its start tag, so "Two" is kept although its end was not
    // reached.
    ASSERT_EQ(backend.GetSkins().GetCount(), 2u);
    // A sub-control without a class ends the load with the reader's error.
    EXPECT_EQ(backend.LoadSkins(docs.Write("bad.xml", R"(<R><Skin Name="Three"><SubControl Name="x"/></Skin></R>)")),
              E_FAIL);
    // "Three" was added before its sub-control raised the error.
    ASSERT_EQ(backend.GetSkins().GetCount(), 3u);
    ASSERT_EQ(backend.LoadSkins(docs.Write("good.xml", R"(<R><Skin Name="Four"><SubControl Class="C" Name="c">
        <Skin Name="Z"/></SubControl></Skin></R>)")),
              S_OK);
    ASSERT_EQ(backend.GetSkins().GetCount(), 4u);
    const RCPtr<LControlDescriptor>& four = backend.GetSkins()[3];
    EXPECT_EQ(Narrow(four->GetSkinDescriptor()->GetSkinName()), "Four");
    ASSERT_EQ(four->GetSubControlCount(), 1u);
    EXPECT_EQ(Narrow(four->GetSubControl(0)->GetName()), "c");
    // The broken skin's open sub-controls took nothing from the later document.
    const RCPtr<LControlDescriptor>& two = backend.GetSkins()[1];
    ASSERT_EQ(two->GetSubControlCount(), 1u);
    // "b" joined "a" before the document broke off, so the tree built up to that point is intact.
    EXPECT_EQ(two->GetSubControl(0)->GetSubControlCount(), 1u);
}

// Sub-controls nested deeper than the JSON documents may nest, and names that cannot be part of
// an identity, fail the document; 30,000 nested controls (1.5 MB) used to build a tree whose
// release overflowed the stack.
TEST(XmlMalformedTest, DeepNestingAndNamesHoldingAColonFailTheDocument)
{
    TempDocuments docs;
    XmlSkinStorageBackend backend(u"Panel");
    // Each level needs a Skin of its own, because a sub-control joins its parent's skin; without
    // it the deeper levels would be skipped instead of nested.
    const auto nested = [](size_t depth) {
        std::string text = R"(<R><Skin Name="Top">)";
        for (size_t i = 0; i < depth; ++i) text += R"(<SubControl Class="C" Name="c"><Skin Name="S">)";
        for (size_t i = 0; i < depth; ++i) text += "</Skin></SubControl>";
        return text + "</Skin></R>";
    };
    ASSERT_EQ(backend.LoadSkins(docs.Write("deepest.xml", nested(XmlSkinLimits::kMaxSubControlDepth))), S_OK);
    RCPtr<LControlDescriptor> control = backend.GetSkins()[0];
    size_t depth = 0;
    // Walks down the single chain of children; the innermost control has none and ends the loop,
    // so the count equals the nesting depth.
    for (; control->GetSubControlCount() == 1; ++depth) control = control->GetSubControl(0);
    EXPECT_EQ(depth, XmlSkinLimits::kMaxSubControlDepth);
    // One level more fails at the start tag of the extra sub-control. The cases from here on reuse
    // the backend and look at the result code alone.
    EXPECT_EQ(backend.LoadSkins(docs.Write("deeper.xml", nested(XmlSkinLimits::kMaxSubControlDepth + 1))), E_FAIL);
    EXPECT_EQ(backend.LoadSkins(docs.Write("hostile.xml", nested(2000))), E_FAIL);

    // The colon is tried once in the control's name and once in its class, since both are checked.
    for (const char* sub : {R"(Class="C" Name="a:b")", R"(Class="C:1" Name="a")"}) {
        const std::string document = std::string(R"(<R><Skin Name="Top"><SubControl )") + sub + R"(><Skin Name="S"/></SubControl></Skin></R>)";
        EXPECT_EQ(backend.LoadSkins(docs.Write("colon.xml", document)), E_FAIL) << sub;
    }
}

} // namespace
} // namespace HY
