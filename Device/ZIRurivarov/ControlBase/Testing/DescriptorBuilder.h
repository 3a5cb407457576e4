// Control-descriptor trees built in memory, as the skin storage builds them from a file, so that
// creation from descriptors can be tested (and measured) before skin files exist. A builder makes
// one descriptor wearing a skin of its own; children are added with AddSubControl, so they are
// re-identified under the parent's class and skin as loaded skins are. An application
// environment holds a framework application over the headless window layer with a factory that
// knows the test control classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY::Testing {

class DescriptorBuilder {
public:
    // A descriptor of the class, wearing skin skinName of that class, with a default layout
    // (lOrder 0) and an empty look list.
    DescriptorBuilder(const WideString& className, const WideString& name, const WideString& skinName = u"Default");

    DescriptorBuilder& LayoutOrder(int32_t lOrder);
    DescriptorBuilder& TabStop(int32_t tabStop);
    DescriptorBuilder& Param(const WideString& name, const WideString& value,
                             int32_t type = LCreateParamTable::kString);
    // A string table with the entry, English text.
    DescriptorBuilder& Text(const WideString& id, const WideString& text);
    // Adds a copy of the child's descriptor (AddSubControl).
    DescriptorBuilder& Child(const DescriptorBuilder& child);

    const RCPtr<LControlDescriptor>& Get() const { return descriptor_; }

private:
    RCPtr<LControlDescriptor> descriptor_;
};

// A descriptor of the class at (x, y) of its parent's client area, w x h pixels.
DescriptorBuilder PlacedDescriptor(const WideString& className, const WideString& name, double x, double y, double w,
                                   double h);

// One application skin named skinName with the top-level descriptors.
RCPtr<LApplicationDescriptor> BuildApplication(const WideString& skinName,
                                               const std::vector<RCPtr<LControlDescriptor>>& controls);

// A control that counts what the creation sequence does to it.
class TestControl : public LControl {
public:
    using LControl::LControl;
    int32_t Initialize() override
    {
        ++initializeCalls;
        return LControl::Initialize();
    }
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override
    {
        ++applyCalls;
        return LControl::ApplyDescriptor(descriptor);
    }
    int32_t initializeCalls = 0;
    int32_t applyCalls = 0;
};

inline constexpr const char16_t* kTestControlClass = u"Test.Control";

// A framework application with a control factory that creates kTestControlClass; the factory
// holds the application descriptor given to Install.
class DescriptorEnvironment {
public:
    DescriptorEnvironment();
    ~DescriptorEnvironment();

    // Installs the descriptor as loaded (current skin 0).
    void Install(const RCPtr<LApplicationDescriptor>& descriptor);
    LControlFactory& Factory() { return *factory; }

    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<LFrameworkApp> app;
    RCPtr<LControlFactory> factory;
};

} // namespace HY::Testing
