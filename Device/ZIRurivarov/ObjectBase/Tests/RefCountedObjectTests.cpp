/*
 * Tests the reference counting of LRefCountedObject, the tags of LTaggableObject, and the holders
 * RCPtr and ConstRCPtr. The probe classes write their destructions to a counter owned by the test,
 * so an object's end can still be checked once the object is gone. The first tests call the
 * object's own count directly; the later ones go through holders and follow the count as these are
 * copied, assigned, moved and unshared. Marking an object unshareable ties the two halves
 * together: a further holder must then call CreateCopy, and each probe class answers that call
 * differently.
 */
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace Probes {

using namespace HY;

// Counts its destructions; copyable through CreateCopy when asked to be.
class Probe : public virtual LRefCountedObject {
public:
    // The counter is borrowed, not owned, and must outlive the probe. The tests therefore declare
    // it before the holders, which are destroyed first.
    explicit Probe(int value, int* destroyed = nullptr) : value(value), destroyed_(destroyed) {}
    ~Probe() override
    {
        if (destroyed_ != nullptr)
            ++*destroyed_;
    }
    int value;

protected:
    int* destroyed_;
};

class CopyableProbe : public Probe {
public:
    using Probe::Probe;
    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        // The copy gets the same counter, so original and copy both add to it when they die. It is
        // built afresh from value alone, so the unshareable mark does not come along.
        return ConstRCPtr<LRefCountedObject>(new CopyableProbe(value, destroyed_));
    }
};

// CreateCopy hands back an object of another class, which the holder cannot take.
class MiscopyingProbe : public Probe {
public:
    using Probe::Probe;
    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        // An LTaggableObject fits the return type but is no MiscopyingProbe, so the mismatch can
        // only show at run time.
        return ConstRCPtr<LRefCountedObject>(new LTaggableObject);
    }
};

// Keeps references to itself in its own registry, counted as internal.
class SelfRegistering : public LRefCountedObject {
public:
    struct Counters {
        int destroyed = 0;
        int releaseCalls = 0;
    };
    explicit SelfRegistering(Counters* counters) : counters_(counters) {}
    ~SelfRegistering() override { ++counters_->destroyed; }

    void Register()
    {
        // The vector's element is a counted pointer to this object, so the total rises by one; the
        // next call marks that one reference as internal.
        registry_.emplace_back(this);
        AddInternalReference();
    }
    HRESULT ReleaseInternalReferences() override
    {
        ++counters_->releaseCalls;
        // Reverses Register step by step: the internal count goes down first, then the pointer
        // goes. The internal count thus never exceeds the number of references the registry holds.
        while (!registry_.empty()) {
            DropInternalReference();
            registry_.pop_back();
        }
        return LRefCountedObject::ReleaseInternalReferences();
    }

private:
    std::vector<ConstRCPtr<SelfRegistering>> registry_;
    Counters* counters_;
};

} // namespace Probes

namespace {

using namespace HY;
using Probes::CopyableProbe;
using Probes::MiscopyingProbe;
using Probes::Probe;
using Probes::SelfRegistering;

TEST(RefCountedObject, LastReleaseDestroysExactlyOnce)
{
    int destroyed = 0;
    auto* object = new Probe(1, &destroyed);
    // A new object starts at 0, not 1: its creator holds no reference until the first AddRef or
    // holder.
    EXPECT_EQ(object->GetRefCount(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

// The last external holder's release has the object drop the references it
// holds to itself; their own releases only decrement.
TEST(RefCountedObject, LastExternalReleaseDropsInternalReferences)
{
    struct Case {
        int external;
        int internal;
    };
    // Example {2, 1}: two AddRef calls and one Register give a count of 3. The first Release
    // returns 2; the second is the last external one, makes the object drop its own reference and
    // returns 0.
    for (const Case c : {Case{1, 2}, Case{2, 1}, Case{3, 1}, Case{1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.external << " external, " << c.internal << " internal");
        SelfRegistering::Counters counters;
        auto* object = new SelfRegistering(&counters);
        for (int i = 0; i < c.external; ++i)
            object->AddRef();
        for (int i = 0; i < c.internal; ++i)
            object->Register();
        // Starting at 1 leaves one external reference for the check below. For {3, 1} the expected
        // results are 3 and then 2.
        for (int i = 1; i < c.external; ++i)
            EXPECT_EQ(object->Release(), c.external + c.internal - i);
        EXPECT_EQ(counters.releaseCalls, 0);
        EXPECT_EQ(counters.destroyed, 0);

        // The object is gone after this call, so only the counters on the stack may be read.
        EXPECT_EQ(object->Release(), 0);
        // Without internal references the hook is not called at all, which the case {1, 0} covers.
        EXPECT_EQ(counters.releaseCalls, c.internal > 0 ? 1 : 0);
        EXPECT_EQ(counters.destroyed, 1);
    }
}

TEST(RefCountedObject, SetUnshareableRefusesASharedObject)
{
    ConstRCPtr<Probe> first(new Probe(1));
    RCPtr<Probe> only(new Probe(2));
    only->SetUnshareable(true);
    EXPECT_FALSE(only->IsShareable());
    only->SetUnshareable(false);
    EXPECT_TRUE(only->IsShareable());

    ConstRCPtr<Probe> second = first;
    // This is the third holder of the object. The const_cast is needed because a ConstRCPtr hands
    // out a pointer to const, while SetUnshareable modifies the object.
    RCPtr<Probe> writable(const_cast<Probe*>(first.Get()));
    try {
        writable->SetUnshareable(true);
        FAIL() << "a shared object was made unshareable";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Runtime Error : HY::LRefCountedObject::SetUnshareable : "))
            << error.what();
    }
    EXPECT_TRUE(first->IsShareable());
    writable->SetUnshareable(false); // never refused
}

TEST(RefCountedObject, DefaultsOfTheVirtualOperations)
{
    RCPtr<Probe> object(new Probe(1));
    EXPECT_FALSE(object->IsSameObject(nullptr));
    EXPECT_TRUE(object->IsSameObject(static_cast<const LRefCountedObject*>(object.Get())));
    EXPECT_TRUE(object->ToString().IsEqual(u"LRefCountedObject::ToString() not overridden. Returning TypeName: class Probes::Probe"));
    // The result depends on the holders: S_OK with a single one, E_FAIL once `second` shares the
    // object.
    EXPECT_EQ(object->ReleaseInternalReferences(), S_OK);
    ConstRCPtr<Probe> second = object;
    EXPECT_EQ(object->ReleaseInternalReferences(), E_FAIL);

    struct Case {
        const char* detail;
        const char* function;
        void (*call)(LRefCountedObject&);
    };
    for (const Case c : {
             Case{"Undo() not implemented for RefCountedObject", "HY::LRefCountedObject::Undo",
                  [](LRefCountedObject& o) { o.Undo(); }},
             Case{"CreateCopy() not implemented for RefCountedObject", "HY::LRefCountedObject::CreateCopy",
                  [](LRefCountedObject& o) { (void)o.CreateCopy(); }},
         }) {
        RCPtr<Probe> target(new Probe(2));
        try {
            c.call(*target);
            FAIL() << c.function << " did not throw";
        } catch (const Exception<std::logic_error>& error) {
            // The expected text stops before the line number, so moving code within
            // RefCountedObject.cpp does not break the test.
            const std::string expected = std::string("Logic Error : ") + c.detail + " : " + c.function +
                                         " : Device/ZIRurivarov/ObjectBase/RefCountedObject.cpp : Line ";
            EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
            EXPECT_STREQ(error.GetErrorText(), error.what());
        }
        EXPECT_EQ(target->GetRefCount(), 1);
    }
}

TEST(TaggableObject, DestructionReleasesItsTagOnce)
{
    int destroyed = 0;
    ConstRCPtr<LRefCountedObject> tag(new Probe(1, &destroyed));
    {
        RCPtr<LTaggableObject> tagged(new LTaggableObject);
        RCPtr<LTaggableObject> untagged(new LTaggableObject);
        EXPECT_FALSE(untagged->GetTag());
        tagged->SetTag(tag);
        // One reference is the test's own and one belongs to `tagged`. Leaving the scope must take
        // away exactly the latter.
        EXPECT_EQ(tag.Get()->GetRefCount(), 2);
    }
    EXPECT_EQ(tag.Get()->GetRefCount(), 1);
    tag = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(RCPtr, IsOnePointerWide)
{
    // These checks are made at compile time; the test body does nothing when run.
    static_assert(sizeof(ConstRCPtr<Probe>) == sizeof(Probe*));
    static_assert(sizeof(RCPtr<Probe>) == sizeof(Probe*));
    static_assert(sizeof(ConstRCPtr<Probe, std::atomic<Probe*>>) == sizeof(Probe*));
}

// P is the type in which the holder stores its pointer, plain or std::atomic; both must count
// alike.
template <class P>
void CheckAssignmentCounts()
{
    int destroyed = 0;
    ConstRCPtr<Probe, P> empty;
    EXPECT_FALSE(empty);
    { ConstRCPtr<Probe, P> null(nullptr); }

    ConstRCPtr<Probe, P> a(new Probe(1, &destroyed));
    ConstRCPtr<Probe, P> b(a);
    EXPECT_EQ(a->GetRefCount(), 2);
    // Neither assigning a holder to itself nor assigning another holder of the same object may
    // change the count of 2.
    a = a;
    a = b;
    EXPECT_EQ(a->GetRefCount(), 2);
    b = empty;
    EXPECT_EQ(a->GetRefCount(), 1);
    a = empty;
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(a);
}

TEST(RCPtr, AssignmentTakesBeforeItReleases)
{
    CheckAssignmentCounts<Probe*>();
    CheckAssignmentCounts<std::atomic<Probe*>>();

    // An object alive only through the old object survives being assigned.
    int destroyed = 0;
    RCPtr<LTaggableObject> outer(new LTaggableObject);
    outer->SetTag(ConstRCPtr<LRefCountedObject>(new Probe(7, &destroyed)));
    ConstRCPtr<LRefCountedObject> holder(outer);
    // The Probe now has two references, the tag's and holder's. Clearing `outer` destroys the
    // taggable object and its tag, which leaves holder's alone.
    holder = outer->GetTag();
    outer = nullptr;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(holder->GetRefCount(), 1);
}

TEST(RCPtr, FurtherHolderOfAnUnshareableObjectTakesACopy)
{
    int destroyed = 0;
    RCPtr<CopyableProbe> first(new CopyableProbe(42, &destroyed));
    first->SetUnshareable(true);

    // `first` must stay the only holder of its object, so `second` receives a copy with value 42
    // and each object has a count of 1.
    RCPtr<CopyableProbe> second = first;
    EXPECT_NE(second.Get(), first.Get());
    EXPECT_EQ(second->value, 42);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_TRUE(second->IsShareable());
    EXPECT_FALSE(first->IsShareable());

    RCPtr<CopyableProbe> third;
    third = first; // assignment copies as well
    EXPECT_NE(third.Get(), first.Get());
    EXPECT_EQ(first->GetRefCount(), 1);

    // Moving hands the only reference over: no further holder, no copy.
    RCPtr<CopyableProbe> moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(moved->GetRefCount(), 1);
    EXPECT_EQ(destroyed, 0);

    moved->SetUnshareable(false);
    // With sharing allowed again the same copy construction takes no copy, and both holders point
    // to one object.
    RCPtr<CopyableProbe> sharing = moved;
    EXPECT_EQ(sharing.Get(), moved.Get());
    EXPECT_EQ(moved->GetRefCount(), 2);

    // `moved` leaves for a copy of its own, which brings the object left to `sharing` down to one
    // reference.
    moved.Unshare(); // shared but shareable: Unshare on demand still copies
    EXPECT_NE(moved.Get(), sharing.Get());
    sharing.Unshare(); // now the only holder: nothing happens
    EXPECT_EQ(sharing->GetRefCount(), 1);
}

TEST(RCPtr, UncopyableUnshareableObjectMakesTheFurtherHolderThrow)
{
    int destroyed = 0;
    RCPtr<Probe> first(new Probe(1, &destroyed));
    first->SetUnshareable(true);
    try {
        // Probe does not override CreateCopy, so the base version throws while `second` is being
        // constructed.
        ConstRCPtr<Probe> second(first);
        FAIL() << "no copy was refused";
    } catch (const std::logic_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Logic Error : CreateCopy() not implemented for RefCountedObject"))
            << error.what();
    }
    // The failed construction gives back the reference it had taken.
    EXPECT_EQ(first->GetRefCount(), 1);

    // An assignment that fails keeps the new object counted (the holder points
    // to it) and still releases the object it held before.
    ConstRCPtr<Probe> holder(new Probe(2, &destroyed));
    // Afterwards the first object has two references, from `first` and `holder`, and Probe(2) is
    // destroyed. Clearing both holders then brings the counter to 2.
    EXPECT_THROW(holder = first, std::logic_error);
    EXPECT_EQ(holder.Get(), first.Get());
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(destroyed, 1);
    holder = nullptr;
    first = nullptr;
    EXPECT_EQ(destroyed, 2);
}

// The function as the compiler names it: clang leaves out the template arguments that are the
// defaults, g++ writes them all.
#if defined(__clang__)
constexpr const char* kMiscopyingUnshare = "HY::ConstRCPtr<Probes::MiscopyingProbe>::Unshare : ";
#else
constexpr const char* kMiscopyingUnshare =
    "HY::ConstRCPtr<Probes::MiscopyingProbe, Probes::MiscopyingProbe*>::Unshare : ";
#endif

TEST(RCPtr, CopyOfAnotherClassLeavesTheHolderNull)
{
    int destroyed = 0;
    RCPtr<MiscopyingProbe> first(new MiscopyingProbe(1, &destroyed));
    first->SetUnshareable(true);
    ConstRCPtr<MiscopyingProbe> second;
    try {
        // Here CreateCopy succeeds but its result is unusable. Unlike the failed assignment in the
        // previous test, the holder ends up null and `first` is again the only reference.
        second = first;
        FAIL() << "a copy of another class was taken";
    } catch (const std::logic_error& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with(std::string("Logic Error : class Probes::MiscopyingProbe : ") +
                                     kMiscopyingUnshare +
                                     "Device/ZIRurivarov/ObjectBase/RefCountedObject.h : Line "))
            << text;
    }
    EXPECT_FALSE(second);
    EXPECT_EQ(first->GetRefCount(), 1);
    first = nullptr;
    // Only the original reports to the counter; the LTaggableObject made as its copy knows nothing
    // of it.
    EXPECT_EQ(destroyed, 1);
}

} // namespace
