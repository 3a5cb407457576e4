#include "Device/ZIRurivarov/Settings/XNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(ZQ_ADDRESS_SANITIZER)
// The address sanitizer's count of the bytes the program holds (its allocator replaces malloc).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace {

// A failed parse is recorded without ending the test, and null is returned, so callers check the
// result before they use it.
std::unique_ptr<XNode> ParseOk(const std::string& text)
{
    auto root = XNode::Parse(text, "test", nullptr);
    EXPECT_NE(root, nullptr) << text;
    return root;
}

std::string Body(const XNode& root, uint32_t options = 0)
{
    XNode::OutputString sink;
    EXPECT_EQ(root.Write(sink, options), 0);
    return sink.text;
}

// Nested(2) gives <array><array></array></array>, which makes the argument the exact depth of the
// document.
std::string Nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<array>";
    for (int i = 0; i < levels; ++i) text += "</array>";
    return text;
}

// Compares the whole document byte for byte. The dot in the second path makes 1_0_0 a dictionary
// around CurrentSkinIndex, and entries appear in the order of their creation.
TEST(XNodeWriter, SettingsFileHasTheFixedLayoutWithCrLfLineEnds)
{
    XNode root(nullptr, XNode::TypeDictionary);
    root.Find("Application", XNode::kFindCreate)->SetString("1.2.3");
    root.Find("1_0_0.CurrentSkinIndex", XNode::kFindCreate)->SetInteger(2);
    int32_t status = -1;
    const std::string document = root.ToDocument(0, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(document,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r\n"
              "<plist version=\"1.0\">\r\n"
              "<dict>\r\n"
              "\t<key>Application</key><string>1.2.3</string>\r\n"
              "\t<key>1_0_0</key><dict>\r\n"
              "\t\t<key>CurrentSkinIndex</key><integer>2</integer>\r\n"
              "\t</dict>\r\n"
              "</dict>\r\n"
              "</plist>\r\n");
}

TEST(XNodeWriter, ValuesAttributesAndEscaping)
{
    XNode root(nullptr, XNode::TypeArray);
    auto* text = new XNode(&root, XNode::TypeString);
    text->SetString("a<b & \"c\" 'd'>");
    auto* data = new XNode(&root, XNode::TypeData);
    // SetFromText takes its argument literally and does not decode entities, so the ampersand is
    // escaped once more on writing and comes out as &amp;amp;.
    data->SetFromText("AAEC&amp;");
    auto* real = new XNode(&root, XNode::TypeReal);
    real->SetReal(0.1f);
    auto* flag = new XNode(&root, XNode::TypeBoolean);
    flag->SetBoolean(true);
    // Flags come out as attributes of the element, visible before locked; a node without flags
    // gets none.
    flag->SetFlag(XNode::kVisible, true);
    flag->SetFlag(XNode::kLocked, true);
    new XNode(&root, XNode::TypeDictionary);
    EXPECT_EQ(Body(root),
              "<array>\n"
              "\t<string>a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;</string>\n"
              "\t<data>AAEC&amp;amp;</data>\n"
              "\t<real>0.100000</real>\n"
              "\t<true visible=\"true\" locked=\"true\"/>\n"
              "\t<dict/>\n"
              "</array>\n");
}

TEST(XNodeWriter, VolatileNodesAndKeysWithoutValue)
{
    XNode root(nullptr, XNode::TypeDictionary);
    // A volatile node is left out of an ordinary save, and a dictionary with nothing else to write
    // collapses to <dict/>. With both options set it is written and marked, so it can be told
    // apart.
    root.Find("Temp", XNode::kFindCreateVolatile)->SetInteger(5);
    EXPECT_FALSE(root.IsDirty()) << "a volatile child does not dirty its container";
    EXPECT_EQ(Body(root), "<dict/>\n");
    EXPECT_EQ(Body(root, XNode::kWriteVolatile | XNode::kWriteState),
              "<dict>\n\t<key>Temp</key><integer volatile=\"true\">5</integer>\n</dict>\n");

    XNode other(nullptr, XNode::TypeDictionary);
    // Find creates the entry without a type, and no setter gives it one. Its tab is written but
    // neither key nor line end, so the closing tag follows on the same line.
    other.Find("Pending", XNode::kFindCreate);
    EXPECT_EQ(Body(other), "<dict>\n\t</dict>\n") << "a key without a value is its indentation only";
}

// A piece cut at some fixed buffer length would shorten the text or lose the closing tag.
TEST(XNodeWriter, LongPiecesAreWrittenWhole)
{
    XNode root(nullptr, XNode::TypeString);
    const std::string text(100000, 'x');
    root.SetString(text);
    EXPECT_EQ(Body(root), "<string>" + text + "</string>\n");
}

TEST(XNodeWriter, RefusesTreesTheReaderCouldNotRead)
{
    // 63 levels is the deepest tree that the writer accepts, the same limit that the reader tests
    // below find.
    auto deepest = ParseOk(Nested(63));
    XNode::OutputString sink;
    EXPECT_EQ(deepest->Write(sink, 0), 0);

    XNode root(nullptr, XNode::TypeArray);
    XNode* node = &root;
    // The root and 63 arrays inside it make 64 levels, one too many.
    for (int i = 0; i < 63; ++i) node = new XNode(node, XNode::TypeArray);
    XNode::OutputString refused;
    // The document option would put a header first, so the empty sink shows that the depth is
    // checked before any output.
    EXPECT_EQ(root.Write(refused, XNode::kWriteDocument), XNode::kStatusTooDeep);
    EXPECT_EQ(refused.text, "") << "nothing of a refused tree is written";

    // More values than the reader takes from a document of that size.
    XNode flags(nullptr, XNode::TypeArray);
    for (int i = 0; i < 200000; ++i) new XNode(&flags, XNode::TypeBoolean);
    int32_t status = 0;
    EXPECT_EQ(flags.ToDocument(0, status), "");
    EXPECT_EQ(status, XNode::kStatusTooLarge);
}

// XML parsers turn \r\n and a lone \r into \n, so a carriage return written raw would be lost at
// the next load. Keys are affected as well as values, and a plain \n must not gain a \r although
// the file's own lines end in \r\n.
TEST(XNodeWriter, CarriageReturnsSurviveEverySave)
{
    for (const std::string text : {"x\r\ny", "a\rb", "\r", "\r\n\r\n", "line\n"}) {
        XNode root(nullptr, XNode::TypeDictionary);
        root.Find("k\rey", XNode::kFindCreate)->SetString(text);
        int32_t status = -1;
        std::string document = root.ToDocument(0, status);
        ASSERT_EQ(status, 0);
        // The second pass parses what the loaded tree wrote, which catches an escape that is lost
        // or doubled on a later save.
        for (int save = 0; save < 2; ++save) {
            auto loaded = ParseOk(document);
            ASSERT_NE(loaded, nullptr);
            ASSERT_NE(loaded->Find("k\rey", 0), nullptr) << save;
            EXPECT_EQ(loaded->Find("k\rey", 0)->GetText(), text) << "save " << save;
            document = loaded->ToDocument(0, status);
        }
    }
}

TEST(XNodeReader, ValuesByElement)
{
    // All three getters are checked on every value. Those that do not fit its type must give zero
    // or false, so the real -2.5e2 has the integer 0, not -250.
    struct Case {
        const char* element;
        XNode::Type type;
        int32_t integer;
        float real;
        bool boolean;
    };
    // Integers follow C prefixes, so 0x1F is 31 and 010 is 8. Characters after the digits are
    // ignored, values out of range stop at the 32-bit limits, and text without digits gives 0. For
    // booleans the element name decides, whatever text it encloses.
    const Case cases[] = {
        {"<integer>0x1F</integer>", XNode::TypeInteger, 31, 0, false},
        {"<integer>010</integer>", XNode::TypeInteger, 8, 0, false},
        {"<integer> -12abc</integer>", XNode::TypeInteger, -12, 0, false},
        {"<integer>99999999999</integer>", XNode::TypeInteger, INT32_MAX, 0, false},
        {"<integer>-99999999999</integer>", XNode::TypeInteger, INT32_MIN, 0, false},
        {"<integer>x</integer>", XNode::TypeInteger, 0, 0, false},
        {"<INTEGER>\n  42\n</INTEGER>", XNode::TypeInteger, 42, 0, false},
        {"<real>0.1</real>", XNode::TypeReal, 0, 0.1f, false},
        {"<real>\n\t-2.5e2\n</real>", XNode::TypeReal, 0, -250.0f, false},
        {"<real>junk</real>", XNode::TypeReal, 0, 0.0f, false},
        {"<TRUE/>", XNode::TypeBoolean, 0, 0, true},
        {"<true>false</true>", XNode::TypeBoolean, 0, 0, true},
        {"<False/>", XNode::TypeBoolean, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto root = ParseOk(std::string("<array>") + c.element + "</array>");
        ASSERT_NE(root, nullptr);
        const XNode* value = root->GetChild(0);
        ASSERT_NE(value, nullptr) << c.element;
        EXPECT_EQ(value->GetType(), c.type) << c.element;
        EXPECT_EQ(value->GetInteger(), c.integer) << c.element;
        EXPECT_EQ(value->GetReal(), c.real) << c.element;
        EXPECT_EQ(value->GetBoolean(), c.boolean) << c.element;
        EXPECT_FALSE(value->IsDirty()) << "a loaded tree is clean";
    }
    // The base of a number is not kept: hexadecimal and octal input is written back in decimal.
    auto integers = ParseOk("<array><integer>0x1F</integer><integer>010</integer></array>");
    EXPECT_EQ(Body(*integers), "<array>\n\t<integer>31</integer>\n\t<integer>8</integer>\n</array>\n");
}

TEST(XNodeReader, TextArrivingInPiecesIsKeptWhole)
{
    // Entities and line ends are places where a parser may split text into pieces. The integer
    // spells 123 with &#50; for its 2, so converting a single piece would give 1, 2 or 3.
    auto root = ParseOk("<plist><dict>"
                        "<key>a &amp; b&lt;c</key><string>x &amp; y\r\nline two &#x263A;</string>"
                        "<key>bin</key><data>\n\tAAEC\n\tAwQF\n\t</data>"
                        "<key>n</key><integer>1&#50;3</integer>"
                        "</dict></plist>");
    ASSERT_NE(root, nullptr);
    const XNode* text = root->Find("a & b<c", 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "x & y\nline two \xE2\x98\xBA");
    ASSERT_NE(root->Find("bin", 0), nullptr);
    // Blanks inside data are part of the stored text; the reader neither strips them nor decodes
    // the base64.
    EXPECT_EQ(root->Find("bin", 0)->GetText(), "\n\tAAEC\n\tAwQF\n\t");
    EXPECT_EQ(root->Find("n", 0)->GetInteger(), 123);
}

TEST(XNodeReader, WrittenDocumentsReadBackTheSame)
{
    XNode root(nullptr, XNode::TypeDictionary);
    root.Find("amp", XNode::kFindCreate)->SetString("&amp; <tag> \"q\"");
    // Find creates the entry without a type, so it is made a data node before the text is set.
    root.Find("data", XNode::kFindCreate)->SetType(XNode::TypeData);
    root.Find("data", 0)->SetFromText("&amp;");
    root.Find("key & <x>", XNode::kFindCreate)->SetInteger(-7);
    // Creates a two-element array and sets its second element; the lookup after loading shows that
    // the position survives the save.
    root.Find("list[1]", XNode::kFindCreate)->SetReal(1.5f);
    root.Find("flag", XNode::kFindCreate)->SetBoolean(false);
    root.SetFlag(XNode::kVisible, true);
    int32_t status = -1;
    const std::string first = root.ToDocument(0, status);
    ASSERT_EQ(status, 0);
    auto loaded = ParseOk(first);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Find("amp", 0)->GetText(), "&amp; <tag> \"q\"");
    EXPECT_EQ(loaded->Find("data", 0)->GetText(), "&amp;");
    EXPECT_EQ(loaded->Find("KEY & <X>", 0)->GetInteger(), -7);
    EXPECT_EQ(loaded->Find("list[1]", 0)->GetReal(), 1.5f);
    EXPECT_TRUE(loaded->GetFlags() & XNode::kVisible);
    // Comparing the text of both saves also covers order, flags and escaping that the single
    // lookups above leave out.
    EXPECT_EQ(loaded->ToDocument(0, status), first) << "a second round trip changes nothing";
}

// Attribute names and the value true are matched without regard to case, and locked="no" leaves
// its flag unset. Stray text and unknown elements are dropped, and the unknown element does not
// use up the key before it, so the string still lands under A.
TEST(XNodeReader, AttributesAndLenientStructure)
{
    auto root = ParseOk("<DICT Visible=\"TRUE\" locked=\"no\" other=\"1\">stray text<key>A</key>"
                        "<unknown/><string>s</string></DICT>");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->GetFlags() & XNode::kVisible);
    EXPECT_FALSE(root->GetFlags() & XNode::kLocked);
    EXPECT_EQ(root->CountChildren(true), 1u);
    EXPECT_EQ(root->Find("a", 0)->GetText(), "s");
    EXPECT_EQ(Body(*root), "<dict visible=\"true\">\n\t<key>A</key><string>s</string>\n</dict>\n");
}

// Later values under plist are skipped together with their contents. The child counts and texts
// would show it if anything from them leaked into the first value.
TEST(XNodeReader, OfSeveralValuesAtTheTopTheFirstIsKept)
{
    auto dict = ParseOk("<plist><dict><key>a</key><true/></dict><array><string>x</string><dict/></array></plist>");
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->GetType(), XNode::TypeDictionary);
    EXPECT_EQ(dict->CountChildren(true), 1u);
    EXPECT_TRUE(dict->Find("a", 0)->GetBoolean());

    auto text = ParseOk("<plist version=\"1.0\"><string>first</string><dict><key>k</key><string>v</string></dict>"
                        "<string>third</string></plist>");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "first");
}

TEST(XNodeReader, RefusesMalformedInput)
{
    XNode error(nullptr, XNode::TypeNone);
    // The closing dict meets an open key. The parser's message and line go into the error node as
    // its text.
    EXPECT_EQ(XNode::Parse("<dict><key>a</dict>", "file.ini", &error), nullptr);
    EXPECT_EQ(error.GetText(), "XML Load Error \"mismatched tag\" line 1");

    // In turn: no element at all, twice; two root elements, which XML does not allow; one level
    // more than the limit; and a long run of opening brackets.
    const std::string refused[] = {
        "",
        "   ",
        "<dict/><dict/>",
        Nested(64),
        std::string(100000, '<'),
    };
    for (const std::string& text : refused) EXPECT_EQ(XNode::Parse(text, nullptr, nullptr), nullptr) << text.size();
    // One level less than the refused case loads, which fixes the limit at 63, as for the writer.
    EXPECT_NE(XNode::Parse(Nested(63), nullptr, nullptr), nullptr);
}

TEST(XNodeReader, LoadsOnlyRegularFilesWithADocument)
{
    Platform::Testing::TempFolder folder;
    const std::string fifo = folder.Path() + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable[] = {
        folder.MakeFolder("folder.ini"),
        fifo, // refused without waiting for a writer
        folder.Path() + "/missing.ini",
        folder.MakeFile("empty.ini"),
    };
    for (const std::string& path : unreadable) EXPECT_EQ(XNode::LoadFile(path, nullptr), nullptr) << path;
    // A plain file in the same folder loads, even without a plist element around its dictionary,
    // so the refusals above come from the files themselves.
    auto loaded = XNode::LoadFile(folder.MakeFile("ok.ini", "<dict><key>k</key><true/></dict>"), nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->Find("k", 0)->GetBoolean());
}

// Every reason a file gives no tree is told, but a missing or empty file; and whether a writer
// may replace the file.
TEST(XNodeReader, FilesGivingNoTreeSayWhy)
{
    Platform::Testing::TempFolder folder;
    const std::string large = folder.MakeFile("large.ini", "<dict/>");
    // Extends the file to one byte over the limit without writing the bytes. It begins with a
    // valid <dict/>, so its size is what gets it refused.
    ASSERT_EQ(truncate(large.c_str(), off_t{XNode::kMaxDocumentSize} + 1), 0);
    const struct {
        std::string path;
        XNode::LoadResult result;
        std::string error;
    } cases[] = {
        {large, XNode::LoadResult::Unreadable, "XML Load Error \"the file is larger than 64 MiB\" line 0"},
        {folder.MakeFolder("folder.ini"), XNode::LoadResult::Unreadable, "XML Load Error \"not a regular file\" line 0"},
        {folder.MakeFile("broken.ini", "<dict>"), XNode::LoadResult::Malformed,
         "XML Load Error \"no element found\" line 1"},
        {folder.MakeFile("empty.ini"), XNode::LoadResult::Malformed, ""},
        {folder.Path() + "/missing.ini", XNode::LoadResult::Missing, ""},
    };
    for (const auto& c : cases) {
        XNode error(nullptr, XNode::TypeNone);
        // Starts as Loaded, which no case expects, so a result that is left unset fails the
        // comparison.
        XNode::LoadResult result = XNode::LoadResult::Loaded;
        testing::internal::CaptureStderr();
        EXPECT_EQ(XNode::LoadFile(c.path, &error, &result), nullptr) << c.path;
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_EQ(error.GetText(), c.error) << c.path;
        // Something is printed exactly when there is error text, so missing and empty files stay
        // silent.
        EXPECT_EQ(printed.empty(), c.error.empty()) << printed;
    }
}

// Counts for the whole process, so it is useful only as the difference between two readings.
size_t AllocatedBytes()
{
#if defined(ZQ_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A document of the smallest values could make a tree many times its size: the reader takes
// as many values as keep the tree within a small multiple of the document, and refuses one
// more with a clear error.
TEST(XNodeReader, TheTreeStaysWithinASmallMultipleOfTheDocument)
{
    constexpr size_t kSize = 2u << 20;
    // Pads with blanks to exactly kSize bytes. Each <true/> takes 7 bytes and the array tags 15,
    // so at most 299591 values fit into 2 MiB; with more, the padding length would wrap around.
    auto document = [&](size_t values) {
        std::string text = "<array>";
        for (size_t i = 0; i < values; ++i) text += "<true/>";
        text += std::string(kSize - text.size() - 8, ' ') + "</array>";
        return text;
    };
    // The array is a value too.
    const size_t most = XNode::MaxNodesFor(kSize);
    // The booleans and the array around them make exactly the permitted number of values.
    const std::string fits = document(most - 1);
    ASSERT_EQ(fits.size(), kSize);
    // Read after the text has been built, so the difference covers the tree and not the document.
    const size_t before = AllocatedBytes();
    auto tree = XNode::Parse(fits, "fits", nullptr);
    const size_t taken = AllocatedBytes() - before;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetSlotCount(), most - 1);
    // The bound comes to 8 * 2 MiB + 16 MiB = 32 MiB.
    EXPECT_LE(taken, 8 * kSize + (16u << 20)) << "bytes for a document of " << kSize;
    tree.reset();

    XNode error(nullptr, XNode::TypeNone);
    XNode::LoadResult result = XNode::LoadResult::Loaded;
    testing::internal::CaptureStderr();
    // One boolean more in a document of the same size goes over the limit. The XML is well formed,
    // so the result is Unreadable and not Malformed. Capturing stderr keeps the expected message
    // out of the test's output.
    EXPECT_EQ(XNode::Parse(document(most), "over", &error, &result), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, XNode::LoadResult::Unreadable);
    EXPECT_EQ(error.GetText(), "XML Load Error \"the document holds more than " + std::to_string(most) +
                                   " values, the most a document of its size may hold\" line 1");
}

TEST(XNodeFind, PathsTheyNameAndCreate)
{
    auto root = ParseOk("<dict><key>a</key><dict><key>B</key><integer>1</integer></dict>"
                        "<key>[</key><integer>2</integer></dict>");
    ASSERT_NE(root, nullptr);
    XNode* b = root->Find("a.B", 0);
    ASSERT_NE(b, nullptr);
    // With the create flag an existing entry is returned as it is, and nothing is marked dirty, as
    // the check further down confirms.
    EXPECT_EQ(root->Find("A.b", XNode::kFindCreate), b) << "names fold ASCII case";
    // "[" is 0x5B, and with bit 0x20 set it becomes 0x7B, which is "{".
    ASSERT_NE(root->Find("{", 0), nullptr);
    EXPECT_EQ(root->Find("{", 0)->GetInteger(), 2) << "the fold sets bit 0x20, so \"{\" names the entry \"[\"";
    EXPECT_EQ(root->Find("", 0), root.get());
    EXPECT_EQ(root->Find("a..B", 0), b) << "an empty component keeps the node";
    EXPECT_EQ(root->Find("a.B.", 0), b) << "a trailing dot ends the walk";
    EXPECT_EQ(root->Find("missing.x", 0), nullptr);
    EXPECT_FALSE(root->IsDirty());

    // An index past the end makes the array long enough to hold it, here four slots.
    XNode* fourth = root->Find("L[3]", XNode::kFindCreate);
    ASSERT_NE(fourth, nullptr);
    const XNode* list = root->Find("L", 0);
    EXPECT_EQ(list->GetType(), XNode::TypeArray);
    EXPECT_EQ(list->GetSlotCount(), 4u);
    EXPECT_EQ(list->GetChild(3), fourth);
    EXPECT_EQ(fourth->GetType(), XNode::TypeDictionary);
    EXPECT_TRUE(root->IsDirty()) << "creation dirties the containers";

    // The last name of a created path has no type until a setter gives it one.
    EXPECT_EQ(root->Find("L[2].x", XNode::kFindCreate)->GetType(), XNode::TypeNone);
    // A path that has to pass through a plain value turns that value into a dictionary, so
    // creating below an existing setting replaces it.
    EXPECT_EQ(root->Find("a.B.c", XNode::kFindCreate)->GetName(), "c");
    EXPECT_EQ(root->Find("a.B", 0)->GetType(), XNode::TypeDictionary) << "the integer became a dictionary";

    XNode array(nullptr, XNode::TypeArray);
    // Slots added by count alone hold no node, unlike the elements that an indexed path creates.
    array.SetElementCount(2);
    EXPECT_EQ(array.Find("[0]", XNode::kFindCreate), nullptr) << "an existing empty slot is not filled";

    // Removal returns null even when it succeeds. The array closes the gap, so what was L[3] is
    // found as L[2], and indices kept from before no longer fit.
    EXPECT_EQ(root->Find("L[1]", XNode::kFindRemove), nullptr);
    EXPECT_EQ(list->GetSlotCount(), 3u);
    EXPECT_EQ(root->Find("L[2]", 0), fourth) << "later elements move up";
}

// Each container holds one reference to a child, and the node is freed when the last one is
// dropped. A raw pointer such as shared is good only as long as some container still holds the
// node.
TEST(XNodeTree, SharedNodesLiveUntilTheirLastContainerDropsThem)
{
    XNode first(nullptr, XNode::TypeArray);
    auto second = std::make_unique<XNode>(nullptr, XNode::TypeDictionary);
    auto* shared = new XNode(&first, XNode::TypeString);
    shared->SetString("kept");
    second->AddChild(shared);
    EXPECT_EQ(shared->GetReferenceCount(), 2u);
    second.reset();
    EXPECT_EQ(shared->GetReferenceCount(), 1u);
    EXPECT_EQ(first.GetChild(0)->GetText(), "kept");

    first.SetElementCount(3);
    // A node made without a parent is handed over here; the array owns it from then on.
    first.SetElement(2, new XNode(nullptr, XNode::TypeInteger));
    first.SetElement(0, new XNode(nullptr, XNode::TypeBoolean)); // releases the shared string
    EXPECT_EQ(first.GetChild(0)->GetType(), XNode::TypeBoolean);
    // Shrinking drops the slots beyond the new count together with their nodes, here the integer
    // at index 2.
    first.SetElementCount(1);
    EXPECT_EQ(first.GetSlotCount(), 1u);
    // SetType returns 0 when the type stays the same and 1 when it changes. A change to string
    // also drops the children.
    EXPECT_EQ(first.SetType(XNode::TypeArray), 0);
    EXPECT_EQ(first.SetType(XNode::TypeString), 1);
    EXPECT_EQ(first.CountChildren(true), 0u);
}

// Relies on a parsed tree starting clean, so each mark seen below comes from the step just before
// it.
TEST(XNodeTree, DirtyMarksUpwardsAndStopsAtVolatileNodes)
{
    auto root = ParseOk("<dict><key>a</key><dict><key>b</key><integer>1</integer></dict></dict>");
    ASSERT_NE(root, nullptr);
    XNode* b = root->Find("a.b", 0);
    b->SetInteger(1);
    EXPECT_FALSE(root->IsDirty()) << "the same integer changes nothing";
    b->SetInteger(2);
    EXPECT_TRUE(root->Find("a", 0)->IsDirty());
    EXPECT_TRUE(root->IsDirty());
    // Clearing goes down the tree while marking goes up: resetting the root also cleans b, two
    // levels below.
    root->SetDirty(false);
    EXPECT_FALSE(b->IsDirty());

    // Neither creating the volatile entry nor setting its text marks anything, although its
    // container a is an ordinary node.
    XNode* temp = root->Find("a.t", XNode::kFindCreateVolatile);
    temp->SetString("x");
    EXPECT_FALSE(temp->IsDirty());
    EXPECT_FALSE(root->IsDirty());
}

} // namespace
