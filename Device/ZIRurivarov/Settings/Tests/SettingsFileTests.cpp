// Settings files against another reader and writer of the same format (Python's plistlib), and
// against a writer killed while it saves.
#include "Device/ZIRurivarov/Settings/XNode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace {

using nlohmann::json;

// Prints a property list as JSON (data as {"$data": base64}); with "write" it first writes a
// sample with plistlib, including hand-spaced numbers, and prints that sample.
constexpr char kPlistTool[] = R"PY(
import base64, json, plistlib, sys

def plain(value):
    if isinstance(value, bytes):
        return {"$data": base64.b64encode(value).decode()}
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value

mode, path = sys.argv[1], sys.argv[2]
if mode == "write":
    sample = {
        "plain": "text",
        "entities & <keys> \"q\" 'a'": "a & b < c > d \"e\" 'f'",
        "unicode": "\u00e9t\u00e9 \u263a \U0001D11E",
        "multi\nline": "first\nsecond\n\tthird",
        "int": 42, "neg": -7, "max": 2147483647, "min": -2147483648,
        "real": 0.1, "pi": 3.14159, "big": 1.5e9, "t": True, "f": False,
        "blob": bytes(range(256)) * 2, "short": b"\x00\x01",
        "nested": {"list": [1, "two", [3.5], {}], "empty": []},
        "emptystr": "",
    }
    text = plistlib.dumps(sample).decode()
    text = text.replace("<integer>42</integer>", "<integer>\n\t\t42\n\t</integer>")
    text = text.replace("<real>0.1</real>", "<real> 0.1 </real>")
    with open(path, "w") as f:
        f.write(text)
    with open(path, "rb") as f:
        assert plistlib.load(f) == sample
    print(json.dumps(plain(sample)))
else:
    with open(path, "rb") as f:
        print(json.dumps(plain(plistlib.load(f))))
)PY";

// Each test gets its own temporary folder holding the script above, and RunTool runs the script
// from there. The expected values come back from plistlib as JSON, and ExpectSame holds an XNode
// tree against them.
class PlistlibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so a machine without
        // python3 reports skipped tests and not failed ones.
        if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before RunTool starts python3 on it.
        std::ofstream(folder.Path() + "/plist_tool.py") << kPlistTool;
    }

    // Runs the script in the given mode and parses what it prints. Output that is not JSON gives a
    // discarded value and no exception, so callers test is_discarded before they trust the result.
    json RunTool(const std::string& mode, const std::string& path)
    {
        const std::string command = "python3 " + folder.Path() + "/plist_tool.py " + mode + " " + path;
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        // Drains the output to its end before pclose, so a script that prints more than a pipe
        // holds is not left blocked. If popen failed, the loop is skipped and the status becomes
        // -1.
        while (pipe != nullptr && !feof(pipe)) {
            const size_t n = fread(buffer, 1, sizeof buffer, pipe);
            output.append(buffer, n);
        }
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        // The status is nonzero when the script raises, for instance because plistlib cannot load
        // the file or the script's own assert fails.
        EXPECT_EQ(status, 0) << command;
        return json::parse(output, nullptr, false);
    }

    Platform::Testing::TempFolder folder;
};

// plistlib breaks base64 into indented lines and the reader keeps that text as it stands, so
// "\n\tAAEC\n\tAwQF\n\t" must become "AAECAwQF" before it can equal the tool's unbroken base64.
std::string WithoutBlanks(const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Compares names byte for byte, where XNode::Find folds ASCII case and splits its argument at
// dots. Empty slots are passed over, and null means that no child has the name.
const XNode* ChildNamed(const XNode& node, const std::string& name)
{
    for (uint32_t i = 0; i < node.GetSlotCount(); ++i)
        if (const XNode* child = node.GetChild(i); child != nullptr && child->GetName() == name) return child;
    return nullptr;
}

// Walks the tree and the JSON together, with the JSON value choosing which node type is required.
// A failed ASSERT leaves just the current call, so siblings are still compared, and the trace of
// nested paths such as root.nested.list[0] tells where a mismatch lies.
void ExpectSame(const XNode& node, const json& value, const std::string& where)
{
    SCOPED_TRACE(where);
    if (value.is_boolean()) {
        EXPECT_EQ(node.GetType(), XNode::TypeBoolean);
        EXPECT_EQ(node.GetBoolean(), value.get<bool>());
    } else if (value.is_number_integer()) {
        // Python prints the real 1.5e9 as 1500000000.0, so whole-valued reals still parse as
        // floats and do not land in this branch.
        EXPECT_EQ(node.GetType(), XNode::TypeInteger);
        EXPECT_EQ(node.GetInteger(), value.get<int64_t>());
    } else if (value.is_number_float()) {
        EXPECT_EQ(node.GetType(), XNode::TypeReal);
        const double expected = value.get<double>();
        // The tolerance has a relative and an absolute part, because reals are set in single
        // precision and written with six decimals: 0.1 may differ by 2e-6, 1.5e9 by about 1500.
        EXPECT_NEAR(node.GetReal(), expected, 1e-6 * std::max(1.0, std::abs(expected)) + 1e-6);
    } else if (value.is_string()) {
        EXPECT_EQ(node.GetType(), XNode::TypeString);
        EXPECT_EQ(node.GetText(), value.get<std::string>());
    } else if (value.is_object() && value.contains("$data")) {
        // Bytes arrive as an object with the key "$data", so this test has to come before the one
        // for ordinary objects.
        EXPECT_EQ(node.GetType(), XNode::TypeData);
        EXPECT_EQ(WithoutBlanks(node.GetText()), value["$data"].get<std::string>());
    } else if (value.is_object()) {
        ASSERT_EQ(node.GetType(), XNode::TypeDictionary);
        // The loop below finds entries the node lacks; this count finds entries it has too many.
        EXPECT_EQ(node.CountChildren(true), value.size());
        for (const auto& [key, entry] : value.items()) {
            const XNode* child = ChildNamed(node, key);
            ASSERT_NE(child, nullptr) << key;
            ExpectSame(*child, entry, where + "." + key);
        }
    } else if (value.is_array()) {
        ASSERT_EQ(node.GetType(), XNode::TypeArray);
        ASSERT_EQ(node.GetSlotCount(), value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            ASSERT_NE(node.GetChild(static_cast<uint32_t>(i)), nullptr);
            ExpectSame(*node.GetChild(static_cast<uint32_t>(i)), value[i], where + "[" + std::to_string(i) + "]");
        }
    } else {
        ADD_FAILURE() << "unexpected JSON " << value.dump();
    }
}

// Constructing a node with a parent attaches it there, and the parent then owns it, so callers use
// the returned pointer without deleting it.
XNode* AddEntry(XNode& dictionary, const std::string& name, XNode::Type type)
{
    auto* node = new XNode(&dictionary, type);
    node->SetName(name);
    return node;
}

TEST_F(PlistlibTest, FilesWrittenHereLoadThereWithTheSameValues)
{
    XNode root(nullptr, XNode::TypeDictionary);
    AddEntry(root, "plain", XNode::TypeString)->SetString("text");
    // The five characters &amp; are plain text here. If the writer did not escape their ampersand
    // again, plistlib would read back a lone &.
    AddEntry(root, "key & <x> \"q\" 'a'", XNode::TypeString)->SetString("&amp; < > \" ' done");
    AddEntry(root, "unicode", XNode::TypeString)->SetString("\xC3\xA9t\xC3\xA9 \xE2\x98\xBA \xF0\x9D\x84\x9E");
    AddEntry(root, "lines", XNode::TypeString)->SetString("first\nsecond\n\tthird");
    AddEntry(root, "empty", XNode::TypeString)->SetString("");
    AddEntry(root, "max", XNode::TypeInteger)->SetInteger(INT32_MAX);
    AddEntry(root, "min", XNode::TypeInteger)->SetInteger(INT32_MIN);
    AddEntry(root, "half", XNode::TypeReal)->SetReal(1.5f);
    AddEntry(root, "tenth", XNode::TypeReal)->SetReal(0.1f);
    AddEntry(root, "large", XNode::TypeReal)->SetReal(-123456.75f);
    AddEntry(root, "yes", XNode::TypeBoolean)->SetBoolean(true);
    AddEntry(root, "no", XNode::TypeBoolean)->SetBoolean(false);
    // This is base64 for the bytes 0 to 4. The tool decodes and encodes it again, so the text has
    // to be valid base64 to compare equal.
    AddEntry(root, "bytes", XNode::TypeData)->SetFromText("AAECAwQ=");
    XNode* list = AddEntry(root, "list", XNode::TypeArray);
    new XNode(list, XNode::TypeDictionary);
    (new XNode(list, XNode::TypeInteger))->SetInteger(3);
    (new XNode(new XNode(list, XNode::TypeArray), XNode::TypeString))->SetString("deep");
    XNode* section = AddEntry(root, "1_0_0", XNode::TypeDictionary);
    AddEntry(*section, "CurrentSkinIndex", XNode::TypeInteger)->SetInteger(4);

    const std::string path = folder.Path() + "/ours.ini";
    ASSERT_EQ(root.WriteFile(path, 0), 0);
    const json loaded = RunTool("read", path);
    ASSERT_FALSE(loaded.is_discarded());
    ExpectSame(root, loaded, "root");
}

TEST_F(PlistlibTest, FilesWrittenThereLoadHereWithTheSameValues)
{
    const std::string path = folder.Path() + "/theirs.plist";
    // The JSON is printed from the script's sample itself, not from a parse of the file, so it is
    // an independent statement of what LoadFile should find.
    const json sample = RunTool("write", path);
    ASSERT_FALSE(sample.is_discarded());
    auto root = XNode::LoadFile(path, nullptr);
    ASSERT_NE(root, nullptr);
    ExpectSame(*root, sample, "root");

    // Written back here, the file still means the same to plistlib.
    const std::string again = folder.Path() + "/again.ini";
    ASSERT_EQ(root->WriteFile(again, 0), 0);
    const json reread = RunTool("read", again);
    // The tree was checked against the sample above, so it can now serve as the reference for the
    // file written from it.
    ExpectSame(*root, reread, "rewritten");
}

// A document whose every value depends on its round, so a file mixed from two saves shows.
std::unique_ptr<XNode> RoundDocument(int round)
{
    auto root = std::make_unique<XNode>(nullptr, XNode::TypeDictionary);
    root->Find("Round", XNode::kFindCreate)->SetInteger(round);
    // Entry 5 of round 3 holds 30005. As the index stays below 10000, no two rounds share a value,
    // and one entry is enough to tell which save it came from.
    for (int i = 0; i < 2000; ++i)
        root->Find("Section.Entry" + std::to_string(i), XNode::kFindCreate)->SetInteger(round * 10000 + i);
    return root;
}

// A forked child saves over the same file again and again until the parent kills it at a random
// moment; the parent then loads the file and requires one complete round in it.
TEST(SettingsFileCrash, AWriterKilledWhileSavingNeverLeavesATruncatedFile)
{
    Platform::Testing::TempFolder folder;
    const std::string path = folder.Path() + "/UserSettings.ini";
    // The file must exist before the first kill, since a child killed before finishing any save
    // would otherwise leave nothing to load.
    ASSERT_EQ(RoundDocument(0)->WriteFile(path, 0), 0);
    std::mt19937 random(28);
    for (int attempt = 0; attempt < 24; ++attempt) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            std::vector<std::unique_ptr<XNode>> documents;
            // The documents are built before the child reports ready, so the kill falls among the
            // saves and not in the construction of the trees.
            for (int round = 1; round <= 4; ++round) documents.push_back(RoundDocument(round));
            const char byte = 1;
            [[maybe_unused]] const ssize_t sent = write(ready[1], &byte, 1);
            // Cycles through rounds 1 to 4, so successive saves differ in every value, and goes on
            // long enough that the kill is likely to find the child still writing.
            for (int n = 0; n < 1000; ++n) documents[n % 4]->WriteFile(path, 0);
            // Leaves without running destructors or exit handlers: the temporary folder and the
            // test framework's state belong to the parent.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 and fail the test; otherwise the read would wait forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // A random stretch of work before the kill, so that it lands anywhere in a save.
        volatile uint64_t spin = 0;
        const uint64_t spins = std::uniform_int_distribution<uint64_t>(0, 20'000'000)(random);
        // The counter is volatile so that the compiler cannot drop the loop.
        for (uint64_t i = 0; i < spins; ++i) spin = spin + 1;
        kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and makes sure it is gone before the file is loaded, so nothing
        // is still writing to it.
        waitpid(child, &status, 0);

        auto loaded = XNode::LoadFile(path, nullptr);
        ASSERT_NE(loaded, nullptr) << "attempt " << attempt;
        // Any round from 0 to 4 is acceptable, depending on which save finished last; what counts
        // is that the entries agree with it.
        const int round = loaded->Find("Round", 0)->GetInteger();
        const XNode* section = loaded->Find("Section", 0);
        ASSERT_NE(section, nullptr);
        ASSERT_EQ(section->CountChildren(true), 2000u) << "attempt " << attempt;
        // Samples 21 entries, from 0 to 1940. Entries were created in index order, so slot i holds
        // Entry i.
        for (int i = 0; i < 2000; i += 97)
            ASSERT_EQ(section->GetChild(i)->GetInteger(), round * 10000 + i) << "attempt " << attempt;
    }
    // The next save clears away what the killed writers left behind; the writers' lock file
    // stays beside the settings file.
    ASSERT_EQ(RoundDocument(9)->WriteFile(path, 0), 0);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"UserSettings.ini", "UserSettings.ini.lock"}));
}

} // namespace
