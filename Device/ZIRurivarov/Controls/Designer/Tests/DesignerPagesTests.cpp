// The designer's page types: registered by start-up in their order, each created by the factory
// as its page class (a placeholder of that class until the class is built), through a slot the
// designer library fills; and the skin model's answers the designer's lists rely on (skin
// identifier texts, the skins of a class).
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/PlaceholderControl.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinClassNames.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/ObjectBase/TypeName.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"
#include "Platform/Base/Utf.h"

namespace HY::DesignerPages {
namespace {

std::string Narrow(const std::u16string_view text)
{
    return Platform::Utf16ToUtf8(text);
}

std::string Narrow(const WideString& text)
{
    return Narrow(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// The class a control is, as source code spells it: the placeholder's stand-in name, else the
// real class's name without its namespace.
std::string ClassOf(const LControl& control)
{
    if (const char16_t* standIn = GetStandInClassName(&control))
        return Narrow(std::u16string_view(standIn));
    const std::string name = DynamicTypeName(typeid(control));
    return name.substr(name.find_last_of(':') + 1);
}

TEST(DesignerPages, StartUpRegistersTheThirteenTypesInTheirOrder)
{
    std::vector<std::u16string> pageNames;
    for (const PageType& page : GetPageTypes())
        pageNames.emplace_back(page.typeName);
    ASSERT_EQ(pageNames.size(), 13u);
    std::vector<std::u16string> registered;
    for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
        if (std::find(pageNames.begin(), pageNames.end(), registration.name) != pageNames.end())
            registered.emplace_back(registration.name);
    EXPECT_EQ(registered, pageNames);
}

TEST(DesignerPages, TheFactoryCreatesEachTypeAsItsPageClass)
{
    DesignerTesting::DesignerEnvironment environment;
    InstallDesignerClasses();
    for (const PageType& page : GetPageTypes()) {
        RCPtr<LControl> control;
        environment.factory->CreateControlForDescriptor(
            control, Testing::PlacedDescriptor(page.typeName, u"page", 0, 0, 200, 100).Get(), nullptr);
        ASSERT_TRUE(control) << Narrow(std::u16string_view(page.typeName));
        EXPECT_EQ(ClassOf(*control), Narrow(std::u16string_view(page.className)))
            << Narrow(std::u16string_view(page.typeName));
        control->Dispose();
    }
}

RCPtr<LControl>& CreateRecorded(RCPtr<LControl>& result, const RCPtr<LControl>& parent,
                                const RCPtr<LControlDescriptor>& descriptor, const RCPtr<LRootWindow>& root)
{
    return LControl::Create<Testing::TestControl>(result, parent, descriptor, root);
}

TEST(DesignerPages, ABuiltClassCreatesThroughItsSlot)
{
    DesignerTesting::DesignerEnvironment environment;
    const ControlCreateFunction previous = SetDesignerClassCreator(DesignerClass::PartEditPanel, &CreateRecorded);
    RCPtr<LControl> control;
    environment.factory->CreateControlForDescriptor(
        control, Testing::PlacedDescriptor(u"Framework.PartPanel", u"page", 0, 0, 200, 100).Get(), nullptr);
    SetDesignerClassCreator(DesignerClass::PartEditPanel, previous);
    auto* created = dynamic_cast<Testing::TestControl*>(control.Get());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->initializeCalls, 1);
    control->Dispose();
}

TEST(SkinIdentifierText, AnApplicationSkinReadsAsApp)
{
    EXPECT_EQ(Narrow(LSkinIdentifier::Create(u"", u"Default")->ToString()), "-App-:Default");
    EXPECT_EQ(Narrow(LSkinIdentifier::Create(u"", u"")->ToString()), "-App-:");
    EXPECT_EQ(Narrow(LSkinIdentifier::Create(u"Framework.Button", u"Transparent.Button")->ToString()),
              "Framework.Button:Transparent.Button");
}

TEST(SkinNamesForClass, ListsTheRegisteredSkinsOfAClass)
{
    // The skins of the designer skin's layouts are registered while it is held.
    DesignerTesting::DesignerEnvironment environment;
    StringArray names;
    names.Add(u"stale");
    EXPECT_EQ(SkinUtils::GetSkinNamesForClass(u"Framework.Skinning.DialogAppSkinEditor", names), 1u);
    ASSERT_EQ(names.GetCount(), 1u);
    EXPECT_EQ(Narrow(names[0]), "Designer.Dialog");
    EXPECT_EQ(SkinUtils::GetSkinNamesForClass(u"Framework.NoSuchClass", names), 0u);
    EXPECT_EQ(names.GetCount(), 0u);
}

} // namespace
} // namespace HY::DesignerPages
