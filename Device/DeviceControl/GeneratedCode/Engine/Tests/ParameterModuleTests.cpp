// The parameter-module tree: the mapping of IDs to modules, the defaults, the
// checks of first IDs and of IDs that reach a module, and the sorted search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/EngineTestValues.h"

using namespace HY;
using namespace HY::EngineTesting;

namespace {

// Checks the module tree on a block of twelve IDs that starts at F. The fixture first gives the
// root its first ID, which passes shifted first IDs down through the device to four leaf modules;
// lookups by ID and defaults depend on that step. Leaves then answer for their own IDs, while a
// wrong first ID or a read outside a leaf ends in a logic error whose text the helpers compare. A
// device with only one module and the sorted descriptor search are tested without the fixture.
constexpr int32_t F = 100;

// Only std::logic_error is caught; another exception leaves the helper and fails the test. A call
// that does not throw yields "no error", which cannot match an expected prefix.
std::string LogicErrorOf(const auto& call)
{
    try {
        call();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "no error";
}

// A logic error's text names the place of the check in this tree: everything
// before the line number is compared, and a line number must follow.
void ExpectLogicErrorAt(const auto& call, const std::string& detailsFunctionAndPath)
{
    const std::string text = LogicErrorOf(call);
    const std::string expected = "Logic Error : " + detailsFunctionAndPath + " : Line ";
    EXPECT_TRUE(text.starts_with(expected)) << text << "\nexpected: " << expected;
    // The offset is capped at the text's length, so a text that is too short reads as an empty
    // string. atoi then gives 0 and the check fails without reading past the end.
    EXPECT_GT(std::atoi(text.c_str() + std::min(text.size(), expected.size())), 0) << text;
}

constexpr const char* kInterfaceSource = "Device/DeviceControl/GeneratedCode/Engine/Src/RootModuleInterface.cpp";

class ModuleTreeTest : public ::testing::Test {
protected:
    void SetUp() override { root_->SetFirstParamID(nullptr, F, 0); }
    // Declared before the device because members are initialised in this order and the device is
    // obtained from the root.
    RCPtr<LRootModule> root_ = LRootModule::Create(true);
    RCPtr<IDevice> device_ = root_->GetDevice();
};

TEST_F(ModuleTreeTest, EachIDMapsToTheModuleThatOwnsIt)
{
    LParameterizedModule* versions = device_->GetVersions().Get();
    LParameterizedModule* properties = device_->GetDriverStandardProperties().Get();
    LParameterizedModule* status = device_->GetAudioStatus().Get();
    LParameterizedModule* hardware = device_->GetHardwareConfig().Get();
    // The leaves own 2, 7, 2 and 1 consecutive IDs, twelve in all from 100 to 111; 99 and 112 test
    // both edges.
    const struct {
        int32_t id;
        LParameterizedModule* module;
    } cases[] = {{99, nullptr},       {100, versions},   {101, versions}, {102, properties}, {108, properties},
                 {109, status},       {110, status},     {111, hardware}, {112, nullptr},    {-1, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(root_->FindParamModule(c.id).Get(), c.module) << c.id;
        // The device must give the same answer as the root, for the IDs outside the block too.
        EXPECT_EQ(device_->FindParamModule(c.id).Get(), c.module) << c.id;
    }
}

TEST_F(ModuleTreeTest, FirstIDsArePassedDownAndCheckedAgainstTheTop)
{
    EXPECT_EQ(device_->GetFirstParamID(), F);
    EXPECT_EQ(device_->GetVersions()->GetFirstParamID(), F);
    // Each first ID is F plus the sizes of the leaves before it: 2, then 2 + 7 = 9, then 9 + 2 =
    // 11.
    EXPECT_EQ(device_->GetDriverStandardProperties()->GetFirstParamID(), F + 2);
    EXPECT_EQ(device_->GetAudioStatus()->GetFirstParamID(), F + 9);
    EXPECT_EQ(device_->GetHardwareConfig()->GetFirstParamID(), F + 11);
    EXPECT_EQ(device_->GetVersions()->GetParent(), device_.Get());
    EXPECT_EQ(device_->GetParent(), root_.Get());

    // The audio status block belongs at F + 9, so being given F + 8 is an error that names the
    // leaf's own class.
    ExpectLogicErrorAt([&] { device_->GetAudioStatus()->SetFirstParamID(device_.Get(), F + 8, 0); },
                       std::string("Invalid FirstParamID : HY::LAudioStatus : HY::LParameterLeafModule::SetFirstParamID : ") +
                           kInterfaceSource);
    // The device passes its first ID on to the versions block, which checks it first.
    ExpectLogicErrorAt([&] { device_->SetFirstParamID(root_.Get(), F + 1, 0); },
                       std::string("Invalid FirstParamID : HY::LVersions : HY::LParameterLeafModule::SetFirstParamID : ") +
                           kInterfaceSource);
}

TEST_F(ModuleTreeTest, DefaultsOfTheTwelveParameters)
{
    // The position in this table is the ID less F, so 256 at index 2 is the default of ID 102.
    const VariantFast expected[12] = {
        VariantFast(),
        VariantFast(),
        Int(256),
        List({Int(64), Int(4096), Int(32)}),
        Double(44100.0),
        List({Int(0), Bool(false), Double(44100.0)}),
        Int(0),
        List({List({Int(0), Int(0x73706466)})}),
        Bool(true),
        Bool(false),
        Bool(false),
        Int(0),
    };
    for (int32_t i = 0; i < 12; ++i) {
        // -5 is none of the defaults, so a call that leaves its output alone is noticed, also
        // where the default is empty.
        VariantFast value = Int(-5);
        root_->FindParamModule(F + i)->GetParamValueDefault(value, F + i);
        EXPECT_TRUE(value.Equals(expected[i])) << "index " << i << ": " << value.ToNarrowString().GetBuffer();
        EXPECT_EQ(value.GetType(), expected[i].GetType()) << "index " << i;
    }
}

TEST_F(ModuleTreeTest, IDsOutsideALeafAreAnsweredOrThrownByOperation)
{
    auto properties = device_->GetDriverStandardProperties();
    // F belongs to the versions block, so it is a valid ID of the tree but foreign to the
    // properties leaf.
    const ParamDescriptor foreign{F, VariantFast()};
    EXPECT_EQ(properties->SetParamValueLocal(foreign, Int(1), false), -1);
    EXPECT_EQ(properties->SetParamValueLocal({-257, VariantFast()}, Int(1), false), -1);
    EXPECT_EQ(properties->SetParamValueLocal({-128, VariantFast()}, Int(1), false), -1);
    // As a signed number 0xFFFFFF7F is -129, right beside the refused -128, yet it is answered
    // with 1 instead of -1.
    EXPECT_EQ(properties->SetParamValueLocal({static_cast<int32_t>(0xFFFFFF7F), VariantFast()}, Int(1), true), 1);

    VariantFast out;
    // Where a leaf's write answers -1, its reads throw. The device throws for F + 2 on both,
    // although that ID lies in its tree, because the leaf below holds the value.
    const struct {
        std::function<void()> call;
        const char* detailsAndFunction;
    } cases[] = {
        {[&] { properties->GetParamValueLocal(out, foreign); },
         "HY::LDriverStandardProperties : HY::LParameterLeafModule::GetParamValueLocal"},
        {[&] { device_->GetHardwareConfig()->GetParamValueDefault(out, F + 12); },
         "HY::LHardwareConfig : HY::LParameterLeafModule::GetParamValueDefault"},
        {[&] { device_->SetParamValueLocal({F + 2, VariantFast()}, Int(1), false); },
         "HY::LParameterizedModule::SetParamValueLocal"},
        {[&] { device_->GetParamValueLocal(out, {F + 2, VariantFast()}); },
         "HY::LParameterizedModule::GetParamValueLocal"},
    };
    for (const auto& c : cases)
        ExpectLogicErrorAt(c.call, std::string(c.detailsAndFunction) + " : " + kInterfaceSource);

}

// The panel's mirror of the device holds only the modules its views show.
class MirrorDevice : public IDevice {
public:
    RCPtr<IVersions> GetVersions() override { return nullptr; }
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() override { return properties_; }
    RCPtr<IAudioStatus> GetAudioStatus() override { return nullptr; }
    RCPtr<IHardwareConfig> GetHardwareConfig() override { return nullptr; }

private:
    // Created once with the mirror, so repeated calls of the getter return the same module and its
    // first ID and parent persist.
    RCPtr<IDriverStandardProperties> properties_{LDriverStandardProperties::Create()};
};

TEST(MirrorDeviceTest, MissingModulesAreSkippedAndOwnNoIDs)
{
    RCPtr<MirrorDevice> mirror(new MirrorDevice);
    mirror->SetFirstParamID(nullptr, F, 0);
    const RCPtr<IDriverStandardProperties> properties = mirror->GetDriverStandardProperties();
    // The properties still start at F + 2 although there is no versions block: absent modules keep
    // their share of the IDs.
    EXPECT_EQ(properties->GetFirstParamID(), F + 2);
    EXPECT_EQ(properties->GetParent(), mirror.Get());
    // These are IDs of the three absent modules; they find nothing instead of falling to the
    // module that is there.
    for (const int32_t id : {F, F + 1, F + 9, F + 10, F + 11})
        EXPECT_EQ(mirror->FindParamModule(id).Get(), nullptr) << id;
    EXPECT_EQ(mirror->FindParamModule(F + 4).Get(), properties.Get());
    // Nothing is compared here: the two broadcasts only have to get past the null modules without
    // failing.
    mirror->BroadcastHookA();
    mirror->BroadcastHookB();
}

TEST(SortedDescriptorSearchTest, FindsOrGivesTheComplementOfTheInsertionPoint)
{
    const ParamDescriptor records[] = {{5, Int(0)}, {7, Int(0)}, {9, Int(0)}};
    const struct {
        int32_t id;
        int32_t expected;
    } cases[] = {{7, 1}, {6, ~1}, {10, ~3}, {4, ~0}, {5, 0}, {9, 2}, {-1, ~3}};
    // A miss gives the complement of the place to insert at: 6 belongs at index 1, so the answer
    // is ~1, or -2. ID -1 gives ~3, the end, because IDs compare as unsigned.
    for (const auto& c : cases)
        EXPECT_EQ(FindSortedDescriptor({c.id, Int(0)}, records, 3), c.expected) << c.id;
    // An empty list has its insertion point at 0, and ~0 is -1; the null pointer is not read.
    EXPECT_EQ(FindSortedDescriptor({7, Int(0)}, nullptr, 0), -1);
    // Equal IDs are ordered by their descriptor values.
    const ParamDescriptor keyed[] = {{7, Int(1)}, {7, Int(3)}};
    // Value 2 falls between 1 and 3 under the same ID, so it would be inserted at index 1.
    EXPECT_EQ(FindSortedDescriptor({7, Int(2)}, keyed, 2), ~1);
    EXPECT_EQ(FindSortedDescriptor({7, Int(3)}, keyed, 2), 1);
}

} // namespace
