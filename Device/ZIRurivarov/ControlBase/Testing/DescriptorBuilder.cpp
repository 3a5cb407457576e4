/*
 * Builds control descriptors and applications in memory and hosts them for tests. Each setter
 * changes the one descriptor its builder holds and returns the builder, so calls chain. Finished
 * descriptors go as children into other builders, or through BuildApplication into an application
 * with one skin, which DescriptorEnvironment installs in its factory.
 */
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

namespace HY::Testing {

DescriptorBuilder::DescriptorBuilder(const WideString& className, const WideString& name, const WideString& skinName)
    : descriptor_(LControlDescriptor::Create(className, name, className, skinName))
{
    // The skin descriptor is tied to the control's identifier, so the control descriptor has to
    // exist first.
    descriptor_->SetSkinDescriptor(LSkinDescriptor::Create(skinName, className, descriptor_->GetIdentifier()));
    descriptor_->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
}

DescriptorBuilder& DescriptorBuilder::LayoutOrder(int32_t lOrder)
{
    descriptor_->GetLayout()->lOrder = lOrder;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::TabStop(int32_t tabStop)
{
    descriptor_->GetLayout()->tabStop = tabStop;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Param(const WideString& name, const WideString& value, int32_t type)
{
    // The table is made on first use, so a descriptor without parameters has none.
    if (!descriptor_->GetCreateParams())
        descriptor_->SetCreateParams(LCreateParamTable::CreateFromMap({}));
    descriptor_->GetCreateParams()->SetParam(name, value, type);
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Text(const WideString& id, const WideString& text)
{
    if (!descriptor_->GetStringTable())
        descriptor_->SetStringTable(LStringTable::Create({}));
    LStringTable::Entry entry;
    entry.texts[LStringTable::kEnglish] = text;
    descriptor_->GetStringTable()->SetEntry(id, entry);
    // English is made the current language because it is the only text the entry has.
    descriptor_->GetStringTable()->currentLanguage = LStringTable::kEnglish;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Child(const DescriptorBuilder& child)
{
    // The tree takes a copy, so the child's layout, texts and own children must be set before this
    // call.
    descriptor_->AddSubControl(child.Get());
    return *this;
}

DescriptorBuilder PlacedDescriptor(const WideString& className, const WideString& name, double x, double y, double w,
                                   double h)
{
    DescriptorBuilder b(className, name);
    LLayoutDescriptor& l = *b.Get()->GetLayout();
    const double at[2][2] = {{x, w}, {y, h}};
    for (int axis = 0; axis < 2; ++axis) {
        // The reset brings back the default references, client box and Self, and clears the 16 by
        // 40 size set by the layout's constructor.
        l.position[axis] = {};
        l.position[axis].absOffset = at[axis][0];
        l.size[axis] = {};
        l.size[axis].absOffset = at[axis][1];
    }
    return b;
}

RCPtr<LApplicationDescriptor> BuildApplication(const WideString& skinName,
                                               const std::vector<RCPtr<LControlDescriptor>>& controls)
{
    RCPtrArray<LControlDescriptor> list;
    for (const RCPtr<LControlDescriptor>& c : controls)
        list.Add(c);
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(skinName), nullptr, nullptr, list));
    return LApplicationDescriptor::Create(u"Test", skins);
}

DescriptorEnvironment::DescriptorEnvironment()
    : app(new LFrameworkApp(system, nullptr, nullptr, u"")), factory(LControlFactory::Create(u""))
{
    factory->RegisterControlClass(kTestControlClass, &LControl::Create<TestControl>);
    app->SetControlFactory(factory);
}

DescriptorEnvironment::~DescriptorEnvironment()
{
    // The application lets go of the factory first. Both handles are then dropped while the window
    // system still exists, since members are destroyed only after this body.
    app->SetControlFactory(nullptr);
    factory = nullptr;
    app = nullptr;
}

void DescriptorEnvironment::Install(const RCPtr<LApplicationDescriptor>& descriptor)
{
    factory->InstallLoadedDescriptor(descriptor, LControlFactory::kNoStore, LStringTable::kEnglish);
}

} // namespace HY::Testing
