/*
 * Runs small drivers, built from constant descriptor tables, through the streaming layer and its
 * host, and checks what the drivers were called with and what is left afterwards. The fixture
 * loads one driver and plugs in one device; a test then makes a factory, opens filters on it,
 * creates pins on those and sends requests down to the handlers in the tables. Driver callbacks
 * leave their traces in static members, which SetUp clears before it loads the driver. The
 * replaced operator new lets a test make a chosen heap allocation fail on its own thread, and that
 * countdown has to be disarmed before the test framework allocates again.
 */
#include "Platform/KS/KsObjects.h"

#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/KS/Tests/HeapShortage.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Registry/RegistryStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The test program's operator new, which refuses what HeapShortage.h asks it to.
namespace KsTest {
// A thread starts with nothing armed, so static initialisers, the test framework and other threads
// allocate normally until a test sets these on its own thread.
thread_local long HeapAllocationsBeforeFailure = -1;
thread_local bool HeapAllocationFailed = false;
thread_local bool HeapRefused = false;
} // namespace KsTest
namespace {
// Decides for both forms of operator new, so throwing and non-throwing allocations share one
// countdown. With the countdown at 2, two allocations pass (2 to 1, 1 to 0), the third finds 0 and
// fails, and the count is left at -1, so the fourth passes again. A standing refusal is tested
// first and touches neither the countdown nor the flag.
bool HeapFailsHere()
{
    using namespace KsTest;
    if (HeapRefused)
        return true;
    // The negative test comes first so that an unarmed countdown is not decremented; the second
    // test compares the value from before the decrement.
    if (HeapAllocationsBeforeFailure < 0 || HeapAllocationsBeforeFailure-- != 0)
        return false;
    HeapAllocationFailed = true;
    return true;
}
} // namespace
void* operator new(size_t size)
{
    if (HeapFailsHere())
        throw std::bad_alloc();
    // malloc may return null for zero bytes, while operator new must return a usable pointer, so a
    // request for nothing takes one byte.
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
// Code that asks for memory without exceptions sees the same shortage as a null result. Throwing
// here would end the program, because the function is noexcept.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return HeapFailsHere() ? nullptr : std::malloc(size != 0 ? size : 1);
}
// These must be replaced along with operator new, because the memory comes from malloc and has to
// go back through free. A null pointer is accepted, as free ignores it.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

// Widening char by char is enough because the text holds nothing but ASCII digits and perhaps a
// minus sign: 12 becomes u"12".
std::u16string Number(int value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// A small driver: one device descriptor, filters with one pin and an
// automation table, and a log of every entry the host calls.
struct ToyDriver {
    // The dispatch tables take plain functions with no context argument, so what the callbacks
    // record, and what a test tells them to do, has to be static. It outlives a test, which is why
    // SetUp resets it.
    static inline std::vector<std::string> Log;
    static inline int HandlerCalls = 0;
    static inline int FilterCreates = 0;
    static inline NTSTATUS CreateResult = STATUS_SUCCESS;
    static inline PDRIVER_UNLOAD LayerUnload = nullptr;
    static inline bool Unloaded = false;
    // Memory runs out under the driver's power routine, in a layer it calls.
    static inline bool PowerFindsNoMemory = false;
};

NTSTATUS ToyAdd(PKSDEVICE)
{
    ToyDriver::Log.push_back("Add");
    return STATUS_SUCCESS;
}
NTSTATUS ToyStart(PKSDEVICE, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST)
{
    ToyDriver::Log.push_back("Start");
    return STATUS_SUCCESS;
}
NTSTATUS ToyPostStart(PKSDEVICE)
{
    ToyDriver::Log.push_back("PostStart");
    return STATUS_SUCCESS;
}
void ToyStop(PKSDEVICE, PIRP) { ToyDriver::Log.push_back("Stop"); }
void ToyRemove(PKSDEVICE, PIRP) { ToyDriver::Log.push_back("Remove"); }
void ToySurprise(PKSDEVICE, PIRP) { ToyDriver::Log.push_back("SurpriseRemoval"); }
// The new state is passed before the old one but logged after it. PowerDeviceD0 is 1 and
// PowerDeviceD3 is 4, so powering down logs "SetPower 1->4". When memory is set to run out, the
// throw comes before the log entry.
void ToySetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    if (ToyDriver::PowerFindsNoMemory)
        throw std::bad_alloc();
    ToyDriver::Log.push_back("SetPower " + std::to_string(from) + "->" + std::to_string(to));
}

// The entries are positional: the slot decides which request reaches a routine, so adding or
// dropping a null would shift all those after it.
constexpr KSDEVICE_DISPATCH ToyDispatch{ToyAdd,  ToyStart,  ToyPostStart, nullptr, nullptr,     ToyStop,     nullptr,
                                        nullptr, ToyRemove, nullptr,      ToySurprise, nullptr, ToySetPower, nullptr};
constexpr KSDEVICE_DESCRIPTOR ToyDescriptor{&ToyDispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION, 0};

// Notes the call and then hands over to the layer's own unload routine, so the layer still cleans
// up after itself.
void ToyUnload(PDRIVER_OBJECT driver)
{
    ToyDriver::Unloaded = true;
    ToyDriver::LayerUnload(driver);
}

// The unload routine is saved after KsInitializeDriver has run, since that call installs the
// layer's own. Saved earlier, the pointer would not be the layer's and ToyUnload would forward to
// the wrong place. The status goes back to the loader unchanged.
NTSTATUS ToyEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    const NTSTATUS status = KsInitializeDriver(driver, path, &ToyDescriptor);
    ToyDriver::LayerUnload = driver->DriverUnload;
    driver->DriverUnload = ToyUnload;
    return status;
}

// Writes four bytes without looking at the buffer's size, so an item that names this handler must
// demand at least four bytes of data. Items 0 and 1 ask for 8 and 4. It reports 4 whatever the
// buffer holds, which is why an 8-byte get returns 4.
NTSTATUS CountingHandler(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ++ToyDriver::HandlerCalls;
    if (data != nullptr)
        std::memset(data, 0xAB, 4);
    irp->IoStatus.Information = 4;
    return STATUS_SUCCESS;
}

// Claims more than any buffer holds: the layer must not report it.
NTSTATUS BoastingHandler(PIRP irp, PKSIDENTIFIER, PVOID)
{
    // 1 << 20 is 1,048,576 bytes, against the 4-byte buffer the test passes; the caller must be
    // told 4.
    irp->IoStatus.Information = 1 << 20;
    return STATUS_SUCCESS;
}

// Memory runs out under the handler, in a layer it calls.
NTSTATUS MemoryShortHandler(PIRP, PKSIDENTIFIER, PVOID) { throw std::bad_alloc(); }

constexpr GUID ToySet{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// An entry holds the identifier, the get handler, the smallest request, the smallest data buffer
// and the set handler. A null handler makes that direction unsupported: item 1 can only be set,
// items 2 and 3 only read. Item 1 also needs the longer KSP_PIN request, 32 bytes instead of 24.
constexpr KSPROPERTY_ITEM ToyItems[] = {
    {0, CountingHandler, sizeof(KSPROPERTY), 8, CountingHandler},
    {1, nullptr, sizeof(KSP_PIN), 4, CountingHandler},
    {2, BoastingHandler, sizeof(KSPROPERTY), 4, nullptr},
    {3, MemoryShortHandler, sizeof(KSPROPERTY), 4, nullptr},
};
constexpr KSPROPERTY_SET ToySets[] = {{&ToySet, 4, ToyItems}};
// Two events in one set, so a test can raise one and see that the other stays quiet.
constexpr KSEVENT_ITEM ToyEvents[] = {{0, sizeof(KSEVENTDATA), 0, nullptr}, {1, sizeof(KSEVENTDATA), 0, nullptr}};
constexpr KSEVENT_SET ToyEventSets[] = {{&ToySet, 2, ToyEvents}};
constexpr KSAUTOMATION_TABLE ToyAutomation{1, sizeof(KSPROPERTY_ITEM), ToySets, 1, sizeof(KSEVENT_ITEM), ToyEventSets};

// By the time the driver's create runs, the request must already lead to the filter. The result is
// taken from CreateResult, so a test can have the driver refuse a filter it has been handed.
NTSTATUS ToyFilterCreate(PKSFILTER filter, PIRP irp)
{
    ++ToyDriver::FilterCreates;
    EXPECT_EQ(KsGetFilterFromIrp(irp), filter);
    return ToyDriver::CreateResult;
}
constexpr KSFILTER_DISPATCH ToyFilterDispatch{ToyFilterCreate, nullptr};

// Reads the proposed format from the pin itself, so the layer has to store the new format before
// it asks and put the old one back on a refusal. A sample size of 2 is refused; 4 and 8 pass.
NTSTATUS RefuseStereo(PKSPIN pin, PKSDATAFORMAT, PVOID, const KSDATARANGE*, const void*)
{
    return pin->ConnectionFormat->SampleSize == 2 ? STATUS_NO_MATCH : STATUS_SUCCESS;
}
constexpr KSPIN_DISPATCH ToyPinDispatch{nullptr, nullptr, RefuseStereo};

// Not const, because the range arrays hold pointers to non-const ranges. Tests copy it and set a
// sample size to get a format that matches.
KSDATARANGE ToyRange{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                     KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE ToyRanges[] = {&ToyRange};
// The 1 in the last row is the number of instances possible: a second pin is refused while the
// first is open.
KSPIN_DESCRIPTOR_EX ToyPins[] = {{&ToyPinDispatch, &ToyAutomation,
                                  {0, nullptr, 0, nullptr, 1, ToyRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK,
                                   &KSCATEGORY_AUDIO, nullptr, 0, 0},
                                  0, 1, 0, nullptr, nullptr}};
// With two categories, one factory publishes an interface under each. The link the factory reports
// belongs to the first, so swapping them would change the link text the tests expect.
constexpr GUID ToyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const KSFILTER_DESCRIPTOR ToyFilter{&ToyFilterDispatch, &ToyAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, nullptr, 1,
                                   sizeof(KSPIN_DESCRIPTOR_EX), ToyPins, 2, ToyCategories, 0, 0, nullptr, 0, nullptr,
                                   nullptr};

// A driver that lists what is open, as a real one lists its control filters and pins to raise
// events on them: its create makes a context in the object's bag and puts the object in its list
// (a pool node each), refusing the object with nothing left over when either finds no memory; its
// close takes the object out of the list.
struct ListingDriver {
    struct Node {
        Node* Next;
        PVOID Object;
    };
    // Filters and pins share this one list, newest first.
    static inline Node* Listed = nullptr;

    // Both allocations are tried before either is checked, so a single status covers a failure of
    // one or both, and the clean-up frees whichever succeeded. The object is listed last, after
    // nothing more can fail, so a refused object is never in the list.
    static NTSTATUS Create(PVOID object, KSOBJECT_BAG bag)
    {
        auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Node), PoolTag("TyLs")));
        void* context = ExAllocatePoolWithTag(NonPagedPoolNx, 16, PoolTag("TyCx"));
        NTSTATUS status = node != nullptr && context != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(status)) {
            // The bag is changed with control of the object held. Once the add succeeds the
            // context belongs to the bag and goes when the object does, which is why Close frees
            // the node alone.
            KsAcquireControl(object);
            status = KsAddItemToObjectBag(bag, context, nullptr);
            KsReleaseControl(object);
        }
        // A failed add leaves the context with this function, so it is freed here just as after a
        // failed allocation.
        if (!NT_SUCCESS(status)) {
            if (context != nullptr)
                ExFreePoolWithTag(context, PoolTag("TyCx"));
            if (node != nullptr)
                ExFreePoolWithTag(node, PoolTag("TyLs"));
            return status;
        }
        *node = {Listed, object};
        Listed = node;
        return STATUS_SUCCESS;
    }
    // Walks by the address of the link rather than by node, so removing the first node and
    // removing a later one are the same write. An object that is not listed leaves the list as it
    // was.
    static void Close(PVOID object)
    {
        for (Node** link = &Listed; *link != nullptr; link = &(*link)->Next)
            if ((*link)->Object == object) {
                // Kept aside because the next statement overwrites the link that led to it, and
                // the node is still to be freed.
                Node* found = *link;
                *link = found->Next;
                ExFreePoolWithTag(found, PoolTag("TyLs"));
                return;
            }
    }
    static NTSTATUS FilterCreate(PKSFILTER filter, PIRP) { return Create(filter, filter->Bag); }
    static NTSTATUS FilterClose(PKSFILTER filter, PIRP)
    {
        Close(filter);
        return STATUS_SUCCESS;
    }
    static NTSTATUS PinCreate(PKSPIN pin, PIRP) { return Create(pin, pin->Bag); }
    static NTSTATUS PinClose(PKSPIN pin, PIRP)
    {
        Close(pin);
        return STATUS_SUCCESS;
    }
};
constexpr KSFILTER_DISPATCH ListingFilterDispatch{ListingDriver::FilterCreate, ListingDriver::FilterClose};
constexpr KSPIN_DISPATCH ListingPinDispatch{ListingDriver::PinCreate, ListingDriver::PinClose, nullptr};
// Also limited to one instance, so the memory test has to close its first pin before it can make a
// second.
KSPIN_DESCRIPTOR_EX ListingPins[] = {{&ListingPinDispatch, &ToyAutomation,
                                      {0, nullptr, 0, nullptr, 1, ToyRanges, KSPIN_DATAFLOW_IN,
                                       KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr, 0, 0},
                                      0, 1, 0, nullptr, nullptr}};
const KSFILTER_DESCRIPTOR ListingFilter{&ListingFilterDispatch, &ToyAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, nullptr, 1,
                                       sizeof(KSPIN_DESCRIPTOR_EX), ListingPins, 1, ToyCategories, 0, 0, nullptr, 0,
                                       nullptr, nullptr};

// Members are destroyed in reverse order, so the registry scope, declared before the host, is
// still there while the host is torn down. The bus object outlives the host in the same way.
class KsObjectsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ToyDriver::Log.clear();
        ToyDriver::HandlerCalls = 0;
        ToyDriver::FilterCreates = 0;
        ToyDriver::CreateResult = STATUS_SUCCESS;
        ToyDriver::Unloaded = false;
        ToyDriver::PowerFindsNoMemory = false;
        // Loading and plugging in already write to the log, so the resets have to come before
        // them; the plug and play test reads the three entries this leaves.
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        // The number goes up with each test in the process, so no two tests use the same instance
        // identifier. For 7 the identifier ends in "\7" and the link holds "#7#".
        ASSERT_EQ(host.PlugIn(&bus, u"USB\\VID_2B7A&PID_0001\\" + Number(++instance), &device),
                  STATUS_SUCCESS);
    }

    // The new factory's interfaces are still disabled; the reference string becomes the tail of
    // its link. EXPECT is used because ASSERT cannot return from a function that has a result, so
    // callers may get null after a failure.
    PKSFILTERFACTORY NewFactory(const char16_t* reference)
    {
        PKSFILTERFACTORY factory = nullptr;
        EXPECT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &ToyFilter, reference, nullptr,
                                        KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory),
                  STATUS_SUCCESS);
        return factory;
    }

    static inline int instance = 0;
    Platform::RegistryScope registry;
    DEVICE_OBJECT bus{};
    Platform::Ks::DriverHost host{ToyEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Toy"};
    PKSDEVICE device = nullptr;
};

// Length counts bytes, so it is divided by the character size: 22 bytes make 11 characters. The
// text is copied and no longer depends on the factory's string.
std::u16string LinkText(PUNICODE_STRING link) { return {link->Buffer, link->Length / sizeof(WCHAR)}; }

TEST_F(KsObjectsTest, FactoriesPublishTheirInterfacesOnlyWhileEnabled)
{
    PKSFILTERFACTORY factory = NewFactory(u"LINE12O");
    const std::u16string link = LinkText(KsFilterFactoryGetSymbolicLink(factory));
    EXPECT_EQ(link, u"\\??\\USB#VID_2B7A&PID_0001#" + Number(instance) +
                        u"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\LINE12O");
    EXPECT_TRUE(Platform::Ks::ListDeviceInterfaces(KSCATEGORY_RENDER).empty()) << "interfaces start disabled";
    PKSFILTER filter = nullptr;
    EXPECT_EQ(Platform::Ks::OpenFilter(link, &filter), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(factory, TRUE), STATUS_SUCCESS);
    // The reported link is the audio category's, so listing under render shows that one call
    // switches on the other category as well, and opening by that link reaches the same factory.
    const auto render = Platform::Ks::ListDeviceInterfaces(KSCATEGORY_RENDER);
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0].ReferenceString, u"LINE12O");
    ASSERT_EQ(Platform::Ks::OpenFilter(render[0].SymbolicLink, &filter), STATUS_SUCCESS);
    EXPECT_EQ(ToyDriver::FilterCreates, 1);
    Platform::Ks::CloseFilter(filter);

    // The interface key holds what the driver writes into "Device Parameters".
    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(KsFilterFactoryGetSymbolicLink(factory), KEY_WRITE, &key), STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_NE(Platform::Ks::DeviceInterfaceKeyPath(link).find(u"DeviceClasses\\{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\##?#USB#"),
              std::u16string::npos);

    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(factory, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO).empty());
}

TEST_F(KsObjectsTest, WalksFollowTheTreeAndBagsFreeLastAddedFirst)
{
    PKSFILTERFACTORY first = NewFactory(u"A");
    PKSFILTERFACTORY second = NewFactory(u"B");
    // Children are walked in the order they were made, and null ends the walk.
    EXPECT_EQ(KsGetFirstChild(device), first);
    EXPECT_EQ(KsGetNextSibling(first), second);
    EXPECT_EQ(KsGetNextSibling(second), nullptr);
    EXPECT_EQ(KsGetParent(second), device);
    EXPECT_EQ(KsGetDeviceForDeviceObject(device->FunctionalDeviceObject), device);

    KsFilterFactorySetDeviceClassesState(first, TRUE);
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(first, &filter), STATUS_SUCCESS);
    EXPECT_EQ(KsGetParent(filter), first);
    EXPECT_EQ(KsGetDevice(filter), device);

    // A lambda passed as a plain function pointer cannot capture, so the record and the two items
    // are static. The record is cleared because it would survive a repeated run of the test.
    static std::vector<int> freed;
    freed.clear();
    static int a = 1, b = 2;
    KsAcquireControl(filter);
    KsAddItemToObjectBag(filter->Bag, &a, [](PVOID item) { freed.push_back(*static_cast<int*>(item)); });
    KsAddItemToObjectBag(filter->Bag, &b, [](PVOID item) { freed.push_back(*static_cast<int*>(item)); });
    KsReleaseControl(filter);
    Platform::Ks::CloseFilter(filter);
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));
}

// Freeing a create item stops new opens at once, but the factory object stays while a filter still
// hangs from it. The idle factory shows the case with no filter, the kept one the case with one.
TEST_F(KsObjectsTest, AFactoryWhoseCreateItemWasFreedLivesUntilItsLastFilterCloses)
{
    PKSFILTERFACTORY kept = NewFactory(u"KEPT");
    PKSFILTERFACTORY idle = NewFactory(u"IDLE");
    KsFilterFactorySetDeviceClassesState(kept, TRUE);
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(kept, &filter), STATUS_SUCCESS);

    // The device extension begins with the header, which is what the call takes to find the
    // device's create items.
    const KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension);
    KsFreeObjectCreateItemsByContext(header, idle);
    EXPECT_EQ(KsGetNextSibling(kept), nullptr) << "a factory without filters goes at once";

    // The factory remains the device's child because its filter is open, yet a second open no
    // longer finds it. Closing that filter removes the factory and its interfaces.
    KsFreeObjectCreateItemsByContext(header, kept);
    EXPECT_EQ(KsGetFirstChild(device), kept);
    PKSFILTER another = nullptr;
    EXPECT_EQ(Platform::Ks::OpenFilter(kept, &another), STATUS_OBJECT_NAME_NOT_FOUND);
    Platform::Ks::CloseFilter(filter);
    EXPECT_EQ(KsGetFirstChild(device), nullptr);
    EXPECT_TRUE(Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO).empty());
}

// The driver refuses after the filter has been made and passed to it, so the layer must undo its
// own work: no pointer handed out, no child under the factory and no open filter counted.
TEST_F(KsObjectsTest, AFailedFilterCreateLeavesNothingOpen)
{
    PKSFILTERFACTORY factory = NewFactory(u"F");
    ToyDriver::CreateResult = STATUS_INSUFFICIENT_RESOURCES;
    PKSFILTER filter = nullptr;
    EXPECT_EQ(Platform::Ks::OpenFilter(factory, &filter), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(KsGetFirstChild(factory), nullptr);
    EXPECT_EQ(Platform::Ks::OpenFilterCount(device), 0u);
}

// Every filter and pin leaves its driver's lists before it is freed, whatever memory runs out
// as it is made, used and closed, one allocation after another, in the pool and on the heap:
// the driver hears of every close (its request was made with the object), and an object refused
// half way is freed with nothing of it listed, counted or held. An event raised over the
// driver's list afterwards touches only live objects.
TEST_F(KsObjectsTest, EveryObjectLeavesItsDriversListBeforeItIsFreedWhateverMemoryRunsOut)
{
    PKSFILTERFACTORY factory = nullptr;
    ASSERT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &ListingFilter, u"LIST", nullptr,
                                    KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory),
              STATUS_SUCCESS);
    KSDATAFORMAT format = ToyRange;
    format.SampleSize = 4;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const KSEVENTDATA eventData{KSEVENTF_EVENT_OBJECT, 0, &event, {}};
    const std::span<const uint8_t> eventBytes(reinterpret_cast<const uint8_t*>(&eventData), sizeof eventData);
    // Taken after the factory is made, because the factory's memory stays for all rounds; a
    // round's filters and pins must leave nothing beyond it.
    const Platform::Kernel::PoolSnapshot before = Platform::Kernel::TakePoolSnapshot();
    for (const bool heap : {false, true}) {
        // Fails the first allocation, then the second, and so on until a round finishes with none
        // failed. If a full round makes five allocations, rounds 1 to 5 each lose one and round 6
        // runs through and ends the loop.
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(heap ? "heap" : "pool") + " allocation " + std::to_string(n));
            bool failed = false;
            {
                // Held in an optional so that the pool rule exists in the pool pass alone and ends
                // with this block, before the checks below. The heap countdown takes n - 1 because
                // it counts the allocations that succeed first.
                std::optional<Platform::Kernel::ScopedPoolFailure> pool;
                if (heap)
                    KsTest::HeapAllocationsBeforeFailure = n - 1;
                else
                    pool.emplace(Platform::Kernel::PoolFailureRule::Nth(static_cast<uint64_t>(n)));
                PKSFILTER filter = nullptr;
                if (NT_SUCCESS(Platform::Ks::OpenFilter(factory, &filter))) {
                    PKSEVENT_ENTRY entry = nullptr;
                    // The result is ignored here, as for the second pin: any of these calls may be
                    // the one that finds no memory, and the round has to go on to the close either
                    // way.
                    Platform::Ks::EnableEvent(filter, {ToySet, 0, KSEVENT_TYPE_ENABLE}, eventBytes, &entry);
                    PKSPIN pin = nullptr;
                    if (NT_SUCCESS(Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &pin)))
                        Platform::Ks::ClosePin(pin);
                    // A second pin is closed with its filter.
                    Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &pin);
                    Platform::Ks::CloseFilter(filter);
                }
                // Read while the pool rule still exists. The heap flag is cleared in the same
                // step, or the next round would seem to have failed too.
                failed = heap ? std::exchange(KsTest::HeapAllocationFailed, false) : pool->Failures() > 0;
                // In the last round the countdown has not run out, and left armed it would fail an
                // allocation of the test framework.
                KsTest::HeapAllocationsBeforeFailure = -1;
            }
            for (ListingDriver::Node* node = ListingDriver::Listed; node != nullptr; node = node->Next)
                KsGenerateEvents(node->Object, &ToySet, 0, 0, nullptr, nullptr, nullptr);
            EXPECT_EQ(ListingDriver::Listed, nullptr);
            EXPECT_EQ(KsGetFirstChild(factory), nullptr);
            EXPECT_EQ(Platform::Ks::OpenFilterCount(device), 0u);
            EXPECT_EQ(Platform::Kernel::DescribePoolDifference(before, Platform::Kernel::TakePoolSnapshot()), "");
            // A failed check also stops the loop, so one leak is not reported again for all later
            // allocations, or without end if the round keeps failing.
            if (!failed || HasFailure())
                break;
        }
    }
}

// A property request: the set, item and flags, then `extra` bytes of request.
std::vector<uint8_t> Request(ULONG id, ULONG flags, size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    KSPROPERTY property{ToySet, id, flags};
    // Copies the smaller of the two sizes: a 23-byte request holds the 24-byte property less its
    // last byte, and a 32-byte one holds it followed by eight zero bytes.
    std::memcpy(bytes.data(), &property, std::min(size, sizeof property));
    return bytes;
}

TEST_F(KsObjectsTest, ShortRequestsAndBuffersNeverReachAHandler)
{
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(NewFactory(u"P"), &filter), STATUS_SUCCESS);
    struct Case {
        ULONG id;
        ULONG flags;
        size_t requestSize;
        size_t dataSize;
        NTSTATUS status;
        ULONG returned;
        int handlerCalls;
    };
    // The limits come from ToyItems: item 0 needs 24 bytes of request and 8 of data. Zero handler
    // calls in a refused row show that the layer turned it away itself; basic support is also
    // answered without a handler. The last row does reach a handler, but BoastingHandler does not
    // count its calls.
    const Case cases[] = {
        {0, KSPROPERTY_TYPE_GET, 23, 8, STATUS_INVALID_BUFFER_SIZE, 0, 0},  // shorter than a property
        {0, KSPROPERTY_TYPE_GET, 24, 0, STATUS_BUFFER_OVERFLOW, 8, 0},      // size query
        {0, KSPROPERTY_TYPE_GET, 24, 7, STATUS_BUFFER_TOO_SMALL, 0, 0},     // one byte short
        {0, KSPROPERTY_TYPE_GET, 24, 8, STATUS_SUCCESS, 4, 1},
        {0, KSPROPERTY_TYPE_SET, 24, 8, STATUS_SUCCESS, 4, 1},
        {1, KSPROPERTY_TYPE_SET, 24, 4, STATUS_INVALID_BUFFER_SIZE, 0, 0},  // needs a KSP_PIN
        {1, KSPROPERTY_TYPE_SET, 32, 4, STATUS_SUCCESS, 4, 1},
        {1, KSPROPERTY_TYPE_GET, 32, 4, STATUS_INVALID_DEVICE_REQUEST, 0, 0}, // set only
        {9, KSPROPERTY_TYPE_GET, 24, 8, STATUS_NOT_FOUND, 0, 0},
        {0, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 24, 8, STATUS_INVALID_PARAMETER, 0, 0},
        {0, KSPROPERTY_TYPE_BASICSUPPORT, 24, 4, STATUS_SUCCESS, 4, 0},
        {0, KSPROPERTY_TYPE_BASICSUPPORT, 24, 3, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {2, KSPROPERTY_TYPE_GET, 24, 4, STATUS_SUCCESS, 4, 0},              // a boast is cut to the buffer
    };
    for (const Case& c : cases) {
        ToyDriver::HandlerCalls = 0;
        std::vector<uint8_t> request = Request(c.id, c.flags, c.requestSize);
        std::vector<uint8_t> data(c.dataSize);
        // No row expects 99, so a call that failed to write the returned size would show.
        ULONG returned = 99;
        EXPECT_EQ(Platform::Ks::PropertyRequest(filter, request, data, &returned), c.status)
            << "item " << c.id << " flags " << c.flags << " sizes " << c.requestSize << "/" << c.dataSize;
        EXPECT_EQ(returned, c.returned) << "item " << c.id << " sizes " << c.requestSize << "/" << c.dataSize;
        EXPECT_EQ(ToyDriver::HandlerCalls, c.handlerCalls) << "item " << c.id << " sizes " << c.requestSize << "/" << c.dataSize;
    }
    Platform::Ks::CloseFilter(filter);
}

TEST_F(KsObjectsTest, GeneratedEventsSignalOnlyMatchingEnabledEntries)
{
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(NewFactory(u"E"), &filter), STATUS_SUCCESS);
    // One kernel event for each entry, so the test can tell which entry was signalled.
    KEVENT zero, one;
    KeInitializeEvent(&zero, NotificationEvent, FALSE);
    KeInitializeEvent(&one, NotificationEvent, FALSE);
    KSEVENTDATA data{KSEVENTF_EVENT_OBJECT, 0, &zero, {}};
    PKSEVENT_ENTRY entryZero = nullptr, entryOne = nullptr;
    // Views the structure's own bytes without copying, so the argument must outlive the span, and
    // a later change to its fields is seen by the next call.
    const auto bytes = [](const KSEVENTDATA& d) { return std::span(reinterpret_cast<const uint8_t*>(&d), sizeof d); };

    // 31 bytes fall short of the sizeof(KSEVENTDATA) that ToyEvents demands. The two calls after
    // it are refused for an unknown item and for a handle where an event object is needed; none of
    // the three enables an entry.
    EXPECT_EQ(Platform::Ks::EnableEvent(filter, {ToySet, 0, KSEVENT_TYPE_ENABLE}, bytes(data).first(31), &entryZero),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Platform::Ks::EnableEvent(filter, {ToySet, 7, KSEVENT_TYPE_ENABLE}, bytes(data), &entryZero), STATUS_NOT_FOUND);
    KSEVENTDATA handleData{KSEVENTF_EVENT_HANDLE, 0, &zero, {}};
    EXPECT_EQ(Platform::Ks::EnableEvent(filter, {ToySet, 0, KSEVENT_TYPE_ENABLE}, bytes(handleData), &entryZero),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(Platform::Ks::EnableEvent(filter, {ToySet, 0, KSEVENT_TYPE_ENABLE}, bytes(data), &entryZero), STATUS_SUCCESS);
    data.Event = &one;
    ASSERT_EQ(Platform::Ks::EnableEvent(filter, {ToySet, 1, KSEVENT_TYPE_ENABLE}, bytes(data), &entryOne), STATUS_SUCCESS);

    KsGenerateEvents(filter, &ToySet, 1, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(KeReadStateEvent(&zero), 0);
    EXPECT_EQ(KeReadStateEvent(&one), 1);
    KeClearEvent(&one);

    // A callback chooses; a disabled entry is not signalled again.
    KsGenerateEvents(filter, &ToySet, 0, 0, nullptr, [](PVOID, PKSEVENT_ENTRY) -> BOOLEAN { return FALSE; }, nullptr);
    EXPECT_EQ(KeReadStateEvent(&zero), 0);
    // The entry is gone from the filter after this and the pointer is not used again. The call
    // below names no event set, and the disabled entry must still stay quiet.
    Platform::Ks::DisableEvent(filter, entryZero);
    KsGenerateEvents(filter, nullptr, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(KeReadStateEvent(&zero), 0);
    Platform::Ks::CloseFilter(filter); // frees the entry still enabled
}

TEST_F(KsObjectsTest, PinsAreCreatedOnlyWithAMatchingWellSizedFormat)
{
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(NewFactory(u"PIN"), &filter), STATUS_SUCCESS);
    KSDATAFORMAT format = ToyRange;
    format.SampleSize = 4;
    PKSPIN pin = nullptr;

    KSDATAFORMAT lying = format;
    // The size inside the format is checked against the byte count passed beside it, so a false
    // size cannot lead to reading past the buffer.
    lying.FormatSize = 200; // more than was handed over
    EXPECT_EQ(Platform::Ks::CreatePin(filter, 0, &lying, sizeof lying, &pin), STATUS_INVALID_BUFFER_SIZE);
    KSDATAFORMAT other = format;
    other.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    EXPECT_EQ(Platform::Ks::CreatePin(filter, 0, &other, sizeof other, &pin), STATUS_NO_MATCH);
    // The filter describes a single pin, so 0 is the one valid identifier.
    EXPECT_EQ(Platform::Ks::CreatePin(filter, 1, &format, sizeof format, &pin), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &pin), STATUS_SUCCESS);
    EXPECT_EQ(KsPinGetParentFilter(pin), filter);
    EXPECT_EQ(KsGetFirstChild(filter), pin);
    PKSPIN second = nullptr;
    EXPECT_EQ(Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &second), STATUS_INSUFFICIENT_RESOURCES)
        << "one instance possible";

    // A refused change keeps the format the pin had.
    KSDATAFORMAT stereo = format;
    stereo.SampleSize = 2;
    EXPECT_EQ(Platform::Ks::SetPinDataFormat(pin, &stereo, sizeof stereo), STATUS_NO_MATCH);
    EXPECT_EQ(pin->ConnectionFormat->SampleSize, 4u);
    KSDATAFORMAT eight = format;
    eight.SampleSize = 8;
    EXPECT_EQ(Platform::Ks::SetPinDataFormat(pin, &eight, sizeof eight), STATUS_SUCCESS);
    EXPECT_EQ(pin->ConnectionFormat->SampleSize, 8u);
    Platform::Ks::CloseFilter(filter); // closes the pin with it
}

TEST_F(KsObjectsTest, TheHostSendsPlugAndPlayInTheKernelsOrder)
{
    EXPECT_EQ(ToyDriver::Log, (std::vector<std::string>{"Add", "Start", "PostStart"}));
    // These two add power entries to the log, which is cleared before the unplug so that the
    // comparisons below see the removal alone.
    host.SetPower(device, PowerDeviceD3);
    host.SetPower(device, PowerDeviceD0);
    PKSFILTERFACTORY factory = NewFactory(u"U");
    KsFilterFactorySetDeviceClassesState(factory, TRUE);
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(factory, &filter), STATUS_SUCCESS);

    ToyDriver::Log.clear();
    // The filter is still open, so the device is stopped but its removal is held back; closing the
    // filter lets it finish. The device pointer must not be followed after that.
    host.Unplug(device);
    EXPECT_EQ(ToyDriver::Log, (std::vector<std::string>{"SurpriseRemoval", "Stop"}))
        << "the removal waits for the open filter";
    Platform::Ks::CloseFilter(filter);
    EXPECT_EQ(ToyDriver::Log, (std::vector<std::string>{"SurpriseRemoval", "Stop", "Remove"}));
    EXPECT_TRUE(host.Devices().empty());
    EXPECT_TRUE(Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO).empty());

    // Goes through ToyUnload, which sets the flag. The host then refuses a new device, as it has
    // no driver to give it to.
    host.Unload();
    EXPECT_TRUE(ToyDriver::Unloaded);
    EXPECT_EQ(host.PlugIn(&bus, u"USB\\X\\1", &device), STATUS_INVALID_DEVICE_STATE);
}

// Driver code is written for allocations that fail, not for exceptions: memory that runs out
// under a driver's routine would leave its locks held half way, so the program ends, saying
// where, whether a program's request or the host's plug and play work found none.
using KsObjectsDeathTest = KsObjectsTest;
TEST_F(KsObjectsDeathTest, MemoryThatRunsOutUnderADriverRoutineEndsTheProgramSayingWhere)
{
    // In this style the statement runs in a fresh process that repeats the test up to that point.
    // What it changes there, such as PowerFindsNoMemory, does not reach this process, so the
    // filter can still be closed normally at the end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PKSFILTER filter = nullptr;
    ASSERT_EQ(Platform::Ks::OpenFilter(NewFactory(u"M"), &filter), STATUS_SUCCESS);
    // Item 3 is the handler that throws. The exit with 0 is reached only if the request returns,
    // and then fails the expected exit code of 1.
    EXPECT_EXIT(
        {
            std::vector<uint8_t> request = Request(3, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY));
            std::vector<uint8_t> data(4);
            ULONG returned = 0;
            Platform::Ks::PropertyRequest(filter, request, data, &returned);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "no memory left for a program's request to the kernel driver: the program ends");
    EXPECT_EXIT(
        {
            ToyDriver::PowerFindsNoMemory = true;
            host.SetPower(device, PowerDeviceD3);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "no memory left for the kernel driver's plug and play work: the program ends");
    Platform::Ks::CloseFilter(filter);
}

TEST_F(KsObjectsTest, PowerRequestsCarryTheStateTheDeviceComesFrom)
{
    // Drops the entries plugging in left. The device starts in D0, so the first request comes from
    // 1, and the second must come from the 4 the first one set.
    ToyDriver::Log.clear();
    host.SetPower(device, PowerDeviceD3);
    host.SetPower(device, PowerDeviceD0);
    EXPECT_EQ(ToyDriver::Log, (std::vector<std::string>{"SetPower 1->4", "SetPower 4->1"}));
}

} // namespace
