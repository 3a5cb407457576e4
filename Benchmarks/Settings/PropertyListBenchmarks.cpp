// The property-list reader against Expat alone on the same document, and the writer against a
// copy of the bytes it produces.
#include "Device/ZIRurivarov/Settings/XNode.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>

namespace {

// A settings document of many sections, keys, strings with entities, numbers and arrays.
std::string SampleDocument()
{
    // Each of the 50 sections gets 40 integers, 40 strings and a ten-element list, so the tree
    // holds 4500 leaf values. The dotted prefix names the section, and kFindCreate is passed
    // because none of these paths exist yet.
    XNode root(nullptr, XNode::TypeDictionary);
    for (int section = 0; section < 50; ++section) {
        const std::string prefix = "Section" + std::to_string(section) + ".";
        for (int key = 0; key < 40; ++key) {
            root.Find(prefix + "Int" + std::to_string(key), XNode::kFindCreate)->SetInteger(section * key);
            root.Find(prefix + "Text" + std::to_string(key), XNode::kFindCreate)->SetString("value & <more> text");
        }
        for (int i = 0; i < 10; ++i)
            root.Find(prefix + "List[" + std::to_string(i) + "]", XNode::kFindCreate)->SetReal(0.5f * i);
    }
    int32_t status = 0;
    return root.ToDocument(0, status);
}

const std::string& Document()
{
    // Built on the first call and kept for the whole run. Each benchmark fetches it before its
    // timing loop, so the building is not timed and all of them work on identical bytes.
    static const std::string document = SampleDocument();
    return document;
}

void BM_ExpatOnly(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        // A parser that was given its final chunk cannot take another document without a reset, so
        // each round creates and frees one, and both are timed. No handlers are registered, which
        // leaves Expat's own scanning.
        XML_Parser parser = XML_ParserCreate(nullptr);
        benchmark::DoNotOptimize(XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE));
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ExpatOnly);

void BM_XNodeParse(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        // The tree is destroyed at the end of the round, so its release is timed along with the
        // parse.
        auto root = XNode::Parse(document, nullptr, nullptr);
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_XNodeParse);

void BM_MemcpyDocument(benchmark::State& state)
{
    const std::string& document = Document();
    // Allocated once, outside the loop, so that only the copying is timed.
    std::string copy(document.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), document.data(), document.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_MemcpyDocument);

void BM_XNodeWrite(benchmark::State& state)
{
    // Parsed once before the loop; only the writing is timed, including the creation and release
    // of the returned string.
    auto root = XNode::Parse(Document(), nullptr, nullptr);
    int32_t status = 0;
    for (auto _ : state) {
        std::string written = root->ToDocument(0, status);
        benchmark::DoNotOptimize(written.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_XNodeWrite);

} // namespace
