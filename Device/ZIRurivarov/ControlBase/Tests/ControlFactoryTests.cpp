// The control factory: the class registry (first registration wins, exact names), the creator
// cached in the descriptor, named creation and lookup in the current skin, the skin font, the
// store forwarders and the order in which the factory lets its stores go.
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;
using Testing::DescriptorEnvironment;
using Testing::TestControl;

// Counts the calls of CreateOther. It is a global because the creator is a free function with no
// object to count in; a test sets it to 0 before it starts counting.
int gOtherCreations = 0;

// Has the shape of the factory's create function and makes the same kind of control as the
// ordinary creator. The counter is what tells the two apart.
RCPtr<LControl>& CreateOther(RCPtr<LControl>& result, const RCPtr<LControl>& parent,
                             const RCPtr<LControlDescriptor>& descriptor, const RCPtr<LRootWindow>& root)
{
    ++gOtherCreations;
    return LControl::Create<TestControl>(result, parent, descriptor, root);
}

// Records its questions and its destruction into a shared log.
class RecordingStore : public ISkinStorageBackend {
public:
    // The log is held by reference and is still written to in the destructor, so it must outlive
    // the store.
    RecordingStore(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    ~RecordingStore() override { log_.push_back(name_ + " destroyed"); }
    RCPtr<LVisualPartDescriptor> ReadPart(const WideString&) override { return nullptr; }
    void GetPartNames(IArray<WideString>&) override { log_.push_back(name_ + " parts"); }
    RCPtr<LNonClientList> ReadNonClientList(const WideString&) override { return nullptr; }
    void GetNonClientListNames(IArray<WideString>&) override {}
    // Adds one name besides logging, so a caller can tell from the array as well as from the log
    // that this store was asked.
    void GetLookNames(IArray<WideString>& names) override
    {
        log_.push_back(name_ + " looks");
        names.Add(u"StoredLook");
    }
    // Answers with the store's own name, which shows which of two stores the factory turned to.
    void GetImageNames(IArray<WideString>& names) override { names.Add(WideString(name_.c_str())); }
    WideString GetImageFilePath(const WideString&) override { return u"path"; }
    // Does not look at the descriptor, so a test can save with a null one. What counts is the
    // folder, which the factory has to pass along.
    HRESULT Save(const RCPtr<LApplicationDescriptor>&, const WideString& folder, std::string*) override
    {
        log_.push_back(name_ + " save into " + NarrowString(folder).GetBuffer());
        return S_OK;
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class ControlFactoryTest : public ::testing::Test {
protected:
    DescriptorEnvironment env;
};

// A class name is tied to the first creator given for it, and an unknown name ends in an
// exception, not in an empty result.
TEST_F(ControlFactoryTest, FirstRegistrationWinsAndUnknownClassesRaiseTheFactoryError)
{
    // The environment has this class registered already. The second attempt still reports S_OK, so
    // the lookup below is what proves that the first creator stayed.
    EXPECT_EQ(env.Factory().RegisterControlClass(Testing::kTestControlClass, &CreateOther), S_OK);
    LControlFactory::CreateFunction creator = nullptr;
    EXPECT_EQ(env.Factory().GetControlCreateFunction(Testing::kTestControlClass, creator), S_OK);
    EXPECT_EQ(creator, &LControl::Create<TestControl>);

    // Differs from the name used elsewhere in these tests just by its lower-case letters, and that
    // is enough for the class not to be found.
    DescriptorBuilder wrongCase(u"test.control", u"x");
    RCPtr<LControl> out;
    try {
        env.Factory().CreateControl(out, wrongCase.Get(), nullptr);
        FAIL() << "no error for an unknown class";
    } catch (const std::runtime_error& e) {
        // The text is compared in full, so a change to any part of the message breaks this check.
        EXPECT_STREQ(e.what(), "Runtime Error : HY::LControlFactory::GetControlCreateFunction : "
                               "Device\\ZIRurivarov\\ControlBase\\ControlFactory : Line 54");
    }
    EXPECT_FALSE(out);
    // A failed lookup leaves no creator behind in the descriptor, so a later registration of the
    // class could still be found.
    EXPECT_EQ(wrongCase.Get()->GetCreateFunction(), nullptr);
}

TEST_F(ControlFactoryTest, TheDescriptorKeepsItsCreatorOnceFound)
{
    DescriptorBuilder d(u"Late.Class", u"late");
    RCPtr<LControl> out;
    env.Factory().RegisterControlClass(u"Late.Class", &CreateOther);
    // The counter is shared by the tests of this file, so it is reset before the first creation
    // that matters.
    gOtherCreations = 0;
    env.Factory().CreateControl(out, d.Get(), nullptr);
    EXPECT_EQ(gOtherCreations, 1);
    // Another factory without the class: the cached creator is used, the registry not asked.
    RCPtr<LControlFactory> bare = LControlFactory::Create(u"");
    // This factory was given no such class. The count going to 2 shows that the creator came with
    // the descriptor.
    bare->CreateControl(out, d.Get(), nullptr);
    EXPECT_EQ(gOtherCreations, 2);

    // A template copy given its creator is made with it, registered or not.
    DescriptorBuilder unregistered(u"Nowhere.Class", u"item");
    RCPtr<LControlDescriptor> item;
    // The copy is named item1 while its template is named item. The control made from it takes the
    // name of the copy, as the last check shows.
    LControlFactory::CreateSubControlIfPresent(item, unregistered.Get(), nullptr, u"item1", &CreateOther);
    bare->CreateControl(out, item, nullptr);
    EXPECT_EQ(gOtherCreations, 3);
    EXPECT_EQ(out->GetName(), u"item1");
}

// Goes from no skin through a loaded one to an index past the end, because the lookup by name
// depends on which skin is current.
TEST_F(ControlFactoryTest, NamedCreationAndLookupUseTheCurrentSkin)
{
    RCPtr<LControl> out;
    // Nothing loaded: no current skin, even with an explicit skin.
    RCPtr<LAppSkin> loose = LAppSkin::Create(AppSkinName(u"Loose"), nullptr, nullptr, {});
    EXPECT_FALSE(env.Factory().FindControlDescriptor(u"main", loose));

    DescriptorBuilder main(u"Test.Control", u"main");
    // Starts hidden, so that the check below can see named creation switch it on.
    main.Get()->GetLayout()->visible = false;
    DescriptorBuilder broken(u"Unregistered.Class", u"broken");
    env.Install(Testing::BuildApplication(u"Main", {main.Get(), broken.Get()}));
    EXPECT_EQ(env.Factory().GetSkinCount(), 1);
    // Compares the pointers: the lookup hands out the descriptor of the skin itself, not a copy of
    // it.
    EXPECT_EQ(env.Factory().FindControlDescriptor(u"main").Get(), main.Get().Get());

    // An unknown name gives an empty result without an error. The exception further down is for a
    // name that is found but whose class is not registered.
    env.Factory().CreateNamedControl(out, u"nobody", nullptr);
    EXPECT_FALSE(out);
    env.Factory().CreateNamedControl(out, u"main", nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetName(), u"main");
    EXPECT_TRUE(main.Get()->GetLayout()->visible); // shown, in the shared descriptor
    EXPECT_THROW(env.Factory().CreateNamedControl(out, u"broken", nullptr), std::runtime_error);

    // The one loaded skin has index 0. Setting 1 raises nothing here; the lookups that follow come
    // back empty or with E_FAIL.
    env.Factory().SetCurrentSkinIndex(1); // beyond the skins
    EXPECT_FALSE(env.Factory().FindControlDescriptor(u"main"));
    EXPECT_EQ(env.Factory().SelectSkinOfControl(out), E_FAIL);
}

TEST_F(ControlFactoryTest, SkinFontWritesOnlyWhatTheSkinGives)
{
    // These start values show what GetSkinFont leaves alone: a family or style the skin does not
    // give must come out as it went in.
    WideString family = u"Keep";
    float size = 0;
    int32_t style = 3;
    EXPECT_EQ(env.Factory().GetSkinFont(family, size, style), E_FAIL);

    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->size = 0.5f;
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(u"Main"), font, nullptr, {}));
    env.Install(LApplicationDescriptor::Create(u"App", skins));
    // The result 1 stands for a font without a family. The size is written all the same, as 9.0
    // for the descriptor's 0.5, so it is converted and not just copied.
    EXPECT_EQ(env.Factory().GetSkinFont(family, size, style), 1);
    EXPECT_EQ(family, u"Keep");
    EXPECT_FLOAT_EQ(size, 9.0f);
    EXPECT_EQ(style, 3);
    // The skin holds this same font object, so a family set after the install is seen by the next
    // call, which now returns 0.
    font->family = u"Sans";
    EXPECT_EQ(env.Factory().GetSkinFont(family, size, style), 0);
    EXPECT_EQ(family, u"Sans");
}

// Builds its own factory with two recording stores, so it does not use the fixture's environment.
TEST(ControlFactoryStoreTest, ForwardersAskTheLoadedStoreAndStoresGoJsonFirst)
{
    // Declared outside the inner block, since the stores write their last lines while the factory
    // is being destroyed at the end of it.
    std::vector<std::string> log;
    {
        RCPtr<LControlFactory> factory = LControlFactory::Create(u"skins", std::make_unique<RecordingStore>("xml", log),
                                                                 std::make_unique<RecordingStore>("json", log));
        Array<WideString> names;
        factory->GetImageNames(names);
        EXPECT_EQ(names.GetCount(), 0u); // nothing loaded yet
        EXPECT_EQ(factory->GetImageFilePath(u"a"), u"");
        factory->GetLookNames(names); // looks always come from the JSON store
        EXPECT_EQ(names.GetCount(), 1u);
        // Marks the XML store as the loaded one. That takes no descriptor: null is enough for the
        // forwarders to start asking it.
        factory->InstallLoadedDescriptor(nullptr, LControlFactory::kXmlStore, 9);
        // The array still holds the look name from before. A count of 1 with "xml" in it shows
        // that it is emptied before it is filled.
        factory->GetImageNames(names);
        ASSERT_EQ(names.GetCount(), 1u);
        EXPECT_EQ(names.GetAt(0), u"xml");
        // Fails before any store is asked, so this attempt leaves no line in the log.
        EXPECT_EQ(factory->SaveApplicationDescriptor(nullptr), E_FAIL); // no configured folder
        factory->SetConfiguredPath(u"/skins");
        // Saving goes to the JSON store although the XML store is the loaded one, as the expected
        // log shows.
        EXPECT_EQ(factory->SaveApplicationDescriptor(nullptr), S_OK);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"json looks", "json save into /skins", "json destroyed", "xml destroyed"}));
}

} // namespace
} // namespace HY
