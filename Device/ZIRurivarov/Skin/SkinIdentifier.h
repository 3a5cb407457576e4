// The identities of the skin model. LSkinIdentifier names one skin of one
// control class, (class name, skin name), an empty class name standing for the
// application itself; LControlIdentifier names one control inside a skin,
// (skin identifier, control name). Both are interned by their text form, so
// that two identifier objects are equal exactly when they are the same
// object. The text forms join the parts with ":", so ":" is refused in a class
// name and in a control name: otherwise ("a:b", "c") and ("a", "b:c") would
// give one text and one object. A skin name may hold ":" (the designer names a
// child's own skin "class:name"): it is the part between the first ":" and,
// for a control, the last, so the text still reads back one way. Immutable;
// UI thread only.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LSkinDescriptor;

class LSkinIdentifier : public virtual LRefCountedObject {
public:
    // The class part of an application skin's text form.
    static constexpr const char16_t* kAppClass = u"-App-";

    // The interned identifier; null when the class name holds ":".
    static RCPtr<LSkinIdentifier> Create(const WideString& className, const WideString& skinName);
    // The first registered skin descriptor wearing this identifier, else null.
    static RCPtr<LSkinDescriptor> FindSkinDescriptor(const LSkinIdentifier* identifier);

    const WideString& GetClassName() const { return className_; }
    const WideString& GetSkinName() const { return skinName_; }
    // "class:skin", or "-App-:skin" for an empty class name.
    StringableText ToString() const override { return text_; }
    const WideString& GetText() const { return text_; }
    HRESULT ReleaseInternalReferences() override;

    // Number of interned skin identifiers (for tests and diagnostics).
    static uint32_t GetPoolCount();
    // Pool entries moved by interning and leaving so far (the pool's work, for tests).
    static uint64_t GetPoolMovedSlots();

private:
    LSkinIdentifier(const WideString& className, const WideString& skinName);

    WideString className_;
    WideString skinName_;
    WideString text_;
};

class LControlIdentifier : public virtual LRefCountedObject {
public:
    // Null for an empty name, or when the name or the class name holds ":". The skin identifier is
    // interned first, so it enters its pool even when this one is found.
    static RCPtr<LControlIdentifier> Create(const WideString& className, const WideString& skinName,
                                            const WideString& name);

    const WideString& GetName() const { return name_; }
    const RCPtr<LSkinIdentifier>& GetSkinIdentifier() const { return skin_; }
    // The skin identifier's text, ":" and the name.
    StringableText ToString() const override { return text_; }
    const WideString& GetText() const { return text_; }
    HRESULT ReleaseInternalReferences() override;

    static uint32_t GetPoolCount();
    // Pool entries moved by interning and leaving so far (the pool's work, for tests).
    static uint64_t GetPoolMovedSlots();

private:
    LControlIdentifier(const RCPtr<LSkinIdentifier>& skin, const WideString& name);

    WideString name_;
    RCPtr<LSkinIdentifier> skin_;
    WideString text_;
};

// Whether a class or control name may be a part of an identifier's text form (a skin name
// always may).
bool IsValidIdentifierPart(const WideString& name);

} // namespace HY
