// The kernel-streaming structures, identifiers and tables a driver is written
// against: requests (property, event, pin), data formats and ranges,
// descriptors of devices, filters, pins and nodes, and automation tables.
// Descriptors hold pointers and are only ever used inside this process; their
// offsets are asserted so that code sharing them agrees on one layout.
#pragma once

#include <cstddef>

#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Guid.h"
#include "Platform/Io/Irp.h"

// Property, event, interface and medium sets.
inline constexpr GUID KSPROPSETID_General{0x1464EDA5, 0x6A8F, 0x11D1, {0x9A, 0xA7, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSPROPSETID_Pin{0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Audio{0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID KSEVENTSETID_PinCapsChange{0xDD4F192E, 0x3B78, 0x49AD, {0xA5, 0x34, 0x2C, 0x31, 0x5B, 0x82, 0x20, 0x00}};
inline constexpr GUID KSINTERFACESETID_Standard{0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSMEDIUMSETID_Standard{0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED{0x4A6D5FC4, 0x7895, 0x11D1, {0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x02}};

constexpr ULONG KSPROPERTY_GENERAL_COMPONENTID = 0;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
constexpr ULONG KSPROPERTY_PIN_PROPOSEDATAFORMAT = 14;
constexpr ULONG KSEVENT_PINCAPS_FORMATCHANGE = 0;

struct KSDEVICE;
struct KSFILTERFACTORY;
struct KSFILTER;
struct KSPIN;
using PKSDEVICE = KSDEVICE*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSFILTER = KSFILTER*;
using PKSPIN = KSPIN*;
using KSOBJECT_BAG = PVOID;

// Property sets, event sets, interfaces and mediums are all named by a set
// and an item: bytes 0-15 the set, 16-19 the item, 20-23 the flags.
struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
static_assert(sizeof(KSIDENTIFIER) == 24 && offsetof(KSIDENTIFIER, Id) == 16 && offsetof(KSIDENTIFIER, Flags) == 20);
using PKSIDENTIFIER = KSIDENTIFIER*;
using KSPROPERTY = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSEVENT_TYPE_ENABLE = 0x00000001;

// A property addressed to one pin of a filter: the property, then the pin id
// at byte 24 and 4 reserved bytes.
struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32 && offsetof(KSP_PIN, PinId) == 24);

// What an event's owner asks to be told with. Only a kernel event object is
// served here; handles are resolved by the user-mode handle layer.
constexpr ULONG KSEVENTF_EVENT_HANDLE = 0x00000001;
constexpr ULONG KSEVENTF_EVENT_OBJECT = 0x00000004;
struct KSEVENTDATA {
    ULONG NotificationType;
    ULONG Reserved0;
    PVOID Event; // PKEVENT for KSEVENTF_EVENT_OBJECT
    PVOID Reserved[2];
};
static_assert(sizeof(KSEVENTDATA) == 32 && offsetof(KSEVENTDATA, Event) == 8);

// The header of every data format and data range: 64 bytes.
struct KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
static_assert(sizeof(KSDATAFORMAT) == 64 && offsetof(KSDATAFORMAT, MajorFormat) == 16 &&
              offsetof(KSDATAFORMAT, SubFormat) == 32 && offsetof(KSDATAFORMAT, Specifier) == 48);
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;

struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
static_assert(sizeof(KSTOPOLOGY_CONNECTION) == 16);
constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

struct KSCOMPONENTID {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
};
static_assert(sizeof(KSCOMPONENTID) == 72 && offsetof(KSCOMPONENTID, Version) == 64);

enum KSPIN_DATAFLOW : int32_t { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION : int32_t {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4,
};
enum KSSTATE : int32_t { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

constexpr ULONG KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING = 0x00000010;
constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;
constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;
constexpr ULONG KSDEVICE_DESCRIPTOR_VERSION = 0x100;
constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;
constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
constexpr ULONG KSINTERFACE_STANDARD_LOOPED_STREAMING = 1;
constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;

// Handlers of automation items. `request` is the caller's request (a
// KSPROPERTY or longer form), `data` its data buffer.
using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);

struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty; // the request is at least this long, else no handler runs
    ULONG MinData;     // the data buffer is at least this long, else no handler runs
    PFNKSHANDLER SetPropertyHandler;
};

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
};

struct KSEVENT_ITEM {
    ULONG EventId;
    ULONG DataInput;      // the least event data an enable request carries
    ULONG ExtraEntryData; // bytes kept with each enabled entry for the owner
    PFNKSHANDLER AddHandler;
};

struct KSEVENT_SET {
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
};

struct KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
};

// Allocator framing of a pin (one framing item is all the drivers here use).
struct KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};
struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
static_assert(sizeof(KS_FRAMING_ITEM) == 88);
struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
};
static_assert(sizeof(KSALLOCATOR_FRAMING_EX) == 112 && offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) == 24);
constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
constexpr ULONG FILE_BYTE_ALIGNMENT = 0;

// The pin's data-intersection handler: given the caller's range and one of the
// pin's own ranges, writes the format they agree on into `data`.
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerDataRange,
                                             PKSDATARANGE descriptorDataRange, ULONG bufferSize, PVOID data,
                                             ULONG* dataSize);

struct KSPIN_DISPATCH {
    NTSTATUS (*Create)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Close)(PKSPIN pin, PIRP irp);
    // Checks (and on a change, takes) the pin's new format; oldFormat is null at creation.
    NTSTATUS (*SetDataFormat)(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributeList,
                              const KSDATARANGE* dataRange, const void* attributeRange);
    // Streaming: a processing pass over the queued frames, a flush of what the
    // pin holds, and one step of the pin's state (see KsStreaming.h).
    NTSTATUS (*Process)(PKSPIN pin) = nullptr;
    void (*Reset)(PKSPIN pin) = nullptr;
    NTSTATUS (*SetDeviceState)(PKSPIN pin, KSSTATE to, KSSTATE from) = nullptr;
};

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    LONGLONG Reserved;
    LONGLONG Reserved2;
};
static_assert(sizeof(KSPIN_DESCRIPTOR) == 88 && offsetof(KSPIN_DESCRIPTOR, DataFlow) == 48 &&
              offsetof(KSPIN_DESCRIPTOR, Category) == 56);

struct KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};
static_assert(sizeof(KSPIN_DESCRIPTOR_EX) == 136 && offsetof(KSPIN_DESCRIPTOR_EX, PinDescriptor) == 16 &&
              offsetof(KSPIN_DESCRIPTOR_EX, Flags) == 104 && offsetof(KSPIN_DESCRIPTOR_EX, AllocatorFraming) == 120 &&
              offsetof(KSPIN_DESCRIPTOR_EX, IntersectHandler) == 128);

struct KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};
static_assert(sizeof(KSNODE_DESCRIPTOR) == 24);

struct KSFILTER_DISPATCH {
    NTSTATUS (*Create)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Close)(PKSFILTER filter, PIRP irp);
};

struct KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};
static_assert(sizeof(KSFILTER_DESCRIPTOR) == 104 && offsetof(KSFILTER_DESCRIPTOR, ReferenceGuid) == 24 &&
              offsetof(KSFILTER_DESCRIPTOR, PinDescriptors) == 40 && offsetof(KSFILTER_DESCRIPTOR, Categories) == 56 &&
              offsetof(KSFILTER_DESCRIPTOR, NodeDescriptors) == 72 && offsetof(KSFILTER_DESCRIPTOR, Connections) == 88 &&
              offsetof(KSFILTER_DESCRIPTOR, ComponentId) == 96);

// Power states: D0 is full power.
enum DEVICE_POWER_STATE : int32_t {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
};

// The capabilities a device reports; only what the drivers here set.
struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    BOOLEAN SurpriseRemovalOK;
    BOOLEAN Removable;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

// Hardware resources of a start; the simulated bus gives none.
struct CM_RESOURCE_LIST;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

// The plug-and-play and power entries of a device, in the order the
// kernel-streaming library publishes them.
struct KSDEVICE_DISPATCH {
    NTSTATUS (*Add)(PKSDEVICE device);
    NTSTATUS (*Start)(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated);
    NTSTATUS (*PostStart)(PKSDEVICE device);
    NTSTATUS (*QueryStop)(PKSDEVICE device, PIRP irp);
    void (*CancelStop)(PKSDEVICE device, PIRP irp);
    void (*Stop)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryRemove)(PKSDEVICE device, PIRP irp);
    void (*CancelRemove)(PKSDEVICE device, PIRP irp);
    void (*Remove)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryCapabilities)(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
    void (*SurpriseRemoval)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom);
    void (*SetPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    NTSTATUS (*QueryInterface)(PKSDEVICE device, PIRP irp);
};

struct KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};
