// Loading a synthetic skins document of about 100 KB and one 10 times its size, against Expat's
// parse of the same bytes with handlers that do nothing, in the same run. Each group of the
// document has a colorizer, two parts, a look with a client part, text placement and frame, a
// look list and a sub-control with two children of its own. A load includes reading the file
// and releasing everything it built.
#include <benchmark/benchmark.h>

#include <expat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"

namespace {

namespace fs = std::filesystem;

// One group comes to roughly 1.6 KB of XML, so 60 make about 100 KB; scale 10 gives 600 groups.
constexpr int kGroupsPer100KB = 60;

// One pass over the groups fills five streams, one per section, because the document keeps
// elements of a kind together. The names tie a group's pieces to each other: with prefix "S1_" and
// g = 3, ListS1_3 names LookS1_3, which names FillS1_3 and EdgeS1_3, and both of these use
// InkS1_3.
std::string Document(int groups, const std::string& prefix)
{
    std::ostringstream colorizers, parts, looks, lists, controls;
    for (int g = 0; g < groups; ++g) {
        const std::string n = prefix + std::to_string(g);
        char colour[16];
        // The mask holds the number to six hex digits, so the text is eight characters and a
        // terminator, within the 16 bytes; g = 10 gives FF00000A.
        std::snprintf(colour, sizeof colour, "FF%06X", g & 0xFFFFFF);
        colorizers << "<Colorizer Name=\"Ink" << n << "\" ColorType=\"Solid\" Color=\"" << colour << "\"/>\n";
        // The Edge height runs from 1 to 1000 and is never 0; with at most 600 groups, no two in a
        // document share it.
        parts << "<Part Name=\"Fill" << n << "\" Width=\"8\" Height=\"8\" ResizeType=\"Tile\" ColorizerName=\"Ink" << n
              << "\"/>\n<Part Name=\"Edge" << n << "\" Width=\"4\" Height=\"" << (g % 1000 + 1)
              << "\" ResizeType=\"Stretch\" ColorizerName=\"Ink" << n << "\" ColorizerAlphaMod=\"0.5\"/>\n";
        looks << "<Look Name=\"Look" << n << "\"><ClientPart Name=\"Fill" << n
              << "\" OffsetLeft=\"4\" OffsetTop=\"0\" OffsetRight=\"-4\" OffsetBottom=\"0\"/>"
              << "<TextProperties TextLeftRel=\"0\" TextLeftAbs=\"2\" TextRightRel=\"1\" TextRightAbs=\"-2\" TextHAlign=\"0.5\""
                 " TextTopRel=\"0\" TextTopAbs=\"0\" TextBottomRel=\"1\" TextBottomAbs=\"0\" TextVAlign=\"0.5\" TextForegroundPart=\"Edge"
              << n << "\"/><NonClientParts Name=\"Frame" << n << "\"><NonClientPart Name=\"Edge" << n
              << "\" OffsetLeft=\"0\" OffsetTop=\"0\" OffsetBottom=\"0\"/><NonClientPart Name=\"Edge" << n
              << "\" OffsetTop=\"0\" OffsetRight=\"0\" OffsetBottom=\"0\" Width=\"4\"/></NonClientParts></Look>\n";
        // Both entries name the same look, under indexes 0 and 1, to agree with NumLooks.
        lists << "<LookList Name=\"List" << n << "\" NumLooks=\"2\"><Look Name=\"Look" << n
              << "\" Index=\"0\"/><Look Name=\"Look" << n << "\" Index=\"1\"/></LookList>\n";
        // LayoutOrder cycles through 0 to 6, so box0 and box7 tie. The children go inside the
        // box's Skin element, which stays open until they are written.
        controls << "<SubControl Class=\"Framework.Panel\" Name=\"box" << g << "\" LayoutOrder=\"" << (g % 7)
                 << "\" XPositionToControl=\"Client\" XSizeToControl=\"Self\" XSizeAbs=\"40\" YSizeToControl=\"Self\" YSizeAbs=\"20\">"
                 << "<Skin Name=\"Box" << n << "\" LookList=\"List" << n << "\">";
        // The two children have equal LayoutOrder and come with "b" before "a". The &amp; makes
        // the parser decode an entity in each text.
        for (const char* child : {"b", "a"})
            controls << "<SubControl Class=\"Framework.Label\" Name=\"" << child << "\" LayoutOrder=\"1\"><Skin Name=\"Leaf" << n
                     << "\"/><CreateParamList><CreateParam ID=\"TEXT\" Type=\"String\">Item &amp; " << g
                     << "</CreateParam></CreateParamList></SubControl>";
        controls << "</Skin></SubControl>\n";
    }
    // Sections are joined so that a name is defined before a later section refers to it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SkinsDocument>\n<Application Name=\"Bench\"/>\n<Colorizers>\n" +
           colorizers.str() + "</Colorizers>\n<Parts>\n" + parts.str() + "</Parts>\n<Looks>\n" + looks.str() +
           "</Looks>\n<LookLists>\n" + lists.str() + "</LookLists>\n<Skins><Skin Name=\"Main\" FontName=\"Arial\" FontSize=\"9\">\n" +
           controls.str() + "</Skin></Skins>\n</SkinsDocument>\n";
}

// One document per size, written once and removed at exit.
struct Fixture {
    fs::path file;
    std::string bytes;

    explicit Fixture(int scale)
    {
        // The process id and scale keep concurrent runs, and the two sizes, from overwriting each
        // other's file.
        file = fs::temp_directory_path() / ("zq-xml-bench-" + std::to_string(getpid()) + "-" + std::to_string(scale) + ".xml");
        bytes = Document(kGroupsPer100KB * scale, "S" + std::to_string(scale) + "_");
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // a load opens the file.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ~Fixture()
    {
        // The error_code overload reports failure without throwing, which in a destructor would
        // end the program.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
};

Fixture& FixtureOf(int scale)
{
    // Both documents are built on the first call, whichever scale it asks for, and reused when the
    // benchmark function is run again.
    static Fixture x1(1), x10(10);
    return scale == 1 ? x1 : x10;
}

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BM_LoadXmlSkins(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    Fixture& fixture = FixtureOf(scale);
    const HY::WideString file(fixture.file.string().c_str());
    BenchCommon::Against(
        state,
        [&] {
            // Constructed inside the timed body so that its destructor, which releases the loaded
            // skins, counts too.
            HY::XmlSkinStorageBackend backend(u"Bench");
            if (backend.LoadSkins(file) != 0) state.SkipWithError("the load failed");
            benchmark::DoNotOptimize(backend.GetSkins().GetCount());
        },
        [&] {
            // A fresh parser for each pass, created and freed within the timing, mirrors the
            // backend's lifetime. It parses from memory, so the baseline has no file reading.
            XML_Parser parser = XML_ParserCreate(nullptr);
            XML_SetElementHandler(parser, &NoStart, &NoEnd);
            XML_SetCharacterDataHandler(parser, &NoText);
            const XML_Status status = XML_Parse(parser, fixture.bytes.data(), static_cast<int>(fixture.bytes.size()), XML_TRUE);
            XML_ParserFree(parser);
            benchmark::DoNotOptimize(status);
        },
        1);
    state.counters["bytes"] = static_cast<double>(fixture.bytes.size());
    // Must follow Against: it needs the ns counter already set, and looking up an absent counter
    // would add it as 0.
    state.counters["ns_per_byte"] = state.counters["ns"] / static_cast<double>(fixture.bytes.size());
}
BENCHMARK(BM_LoadXmlSkins)->Arg(1)->Arg(10)->ArgName("x100KB")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
