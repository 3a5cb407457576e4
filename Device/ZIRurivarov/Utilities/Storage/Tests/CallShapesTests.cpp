// Every call shape that the framework's other subsystems make on the
// foundation, one line each, grouped by the subsystems that make them: the
// system services, engine and rendering; the application, control base and
// skin model; skin storage and the standard controls I; the standard
// controls II and the control panel; the designer. This file is a compile
// test first: each group is a function whose body must build and link.
// Classes of the other subsystems appear as small stand-ins.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/ArrayUtils.h"
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConstRCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Device/ZIRurivarov/Utilities/Storage/HashedList.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrMap.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZIRurivarov/Utilities/Storage/StaticObjects.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringConstants.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace CallShapes {

using namespace HY;

// Stand-ins for classes of the other subsystems.
class LNotification : public virtual LRefCountedObject {};
// Builds on LTaggableObject, while LNotification and LFont inherit LRefCountedObject virtually, so
// the counted pointers below are instantiated over both kinds of base.
class LControl : public LTaggableObject {};
class LFont : public virtual LRefCountedObject {};
class LLookDescriptor : public LTaggableObject {};
// Holds a counted pointer, so containers of this type cannot treat their elements as plain bytes
// without upsetting the reference counts.
struct FontAtIndex {
    int32_t start = 0;
    RCPtr<LFont> font;
};
// A scoped enumeration does not convert to a number by itself, so LHolder has to build for it
// without relying on such a conversion.
enum class DeviceConnectionState { Disconnected, Connected };

// These functions are passed by address as template arguments, so their parameter types have to
// match the instantiation exactly: a const reference to the key or to the pair's first type.
WideString SIndexToString(const int& index) { return WideString(index, -1); }
WideString LanguageText(const WideString& name) { return name; }
WideString DescriptorText(const ParamDescriptorT<VariantFast>& d) { return ParamDescriptorToString(d); }
WideString CodeText(const int& code) { return WideString(code, -1); }
// The 8 is the same number that the HashedList using this function passes just before it;
// GlyphBucket and its list agree in the same way.
uint32_t CodeBucket(const int& code) { return GetBits<8, 4, int>(code); }
WideString GlyphText(const long& code) { return WideString(code, -1); }
uint32_t GlyphBucket(const long& code) { return GetBits<8, 0, long>(code); }

using TextItem = LWrapperStringable<StringT<char16_t, char>, &StringToString, LTaggableObject>;

// --- The system services, the device-control engine and rendering ------------------------
void SystemServicesEngineAndRendering(LRefCountedObject& object, RCPtr<LControl>& control, WideString& wide,
                                      NarrowString& narrow, StringArrayT<char16_t, char>& strings,
                                      RCPtrArray<LControl, 1, 0>& controls, ConstRCPtrArray<LControl, 1, 0>& constControls,
                                      ArrayBuffer<uint32_t, 4, 1600, 1, 8, &GetSystemAllocator>& freeList,
                                      IBuffer& buffer, VariantBase& base, VariantFast& fast, VariantEx& ex,
                                      RCPtrQueue<LNotification, 256, Mutex>& queue, Mutex& mutex, FastMutex& fastMutex,
                                      Event& event)
{
    // Reference counting and counted references.
    WideString text = object.ToString();
    // The order of statements means nothing as a program: the test below takes only the function's
    // address. A statement is here for the types it passes and receives.
    object.Undo();
    bool same = object.IsSameObject(&object);
    // Results go into a few shared variables of fixed type, so a return type that no longer
    // converts to int32_t, bool or HRESULT breaks the build here. The casts to void at the end
    // only quiet warnings about unused variables.
    int32_t count = object.AddRef();
    count = object.Release();
    HRESULT released = object.ReleaseInternalReferences();
    ConstRCPtr<LRefCountedObject> copy = object.CreateCopy();
    object.OnLastExternalReference();
    object.SetUnshareable(true);
    count = object.GetRefCount() - object.GetInternalRefCount();
    ConstRCPtr<LControl> constControl(control);
    // A counted pointer to a mutable object has to convert to the const kind both when one is
    // constructed and when one is assigned.
    constControl = control;
    constControl.Unshare();
    // The typed null constant and nullptr are two separate assignment shapes, and both must
    // resolve without ambiguity.
    control = kNullRCPtr<LControl>;
    control = nullptr;
    RCPtr<LWrapper<TrafficLight, LRefCountedObject>> light(new LWrapper<TrafficLight, LRefCountedObject>());
    // Set is called on the wrapper itself, so the members of the wrapped type have to be reachable
    // without an accessor in between.
    light->Set();
    RCPtr<LWrapper<StringArrayT<char16_t, char>, LRefCountedObject>> names =
        LWrapper<StringArrayT<char16_t, char>, LRefCountedObject>::Create();
    RCPtr<LWrapper<ParamValuesEx, LRefCountedObject>> values = LWrapper<ParamValuesEx, LRefCountedObject>::Create();
    count = static_cast<int32_t>(values->GetElementCount());
    RCPtr<TextItem> item = TextItem::Create(wide);
    const ConstRCPtr<LRefCountedObject>& tag = item->GetTag();
    RCPtr<LPair<int, int, &SIndexToString, LTaggableObject>> cell(new LPair<int, int, &SIndexToString, LTaggableObject>(1, 2));
    text = cell->ToString();
    RCPtr<LHolder<bool>> flag = LHolder<bool>::Create(false);
    RCPtr<LHolder<int>> descriptor = LHolder<int>::Create(3);
    // long is a type of its own even where it is as wide as int, so this is a separate
    // instantiation from LHolder<int>.
    RCPtr<LHolder<long>> size = LHolder<long>::Create(512);
    RCPtr<LHolder<int32_t>> windowsLong = LHolder<int32_t>::Create(512);
    RCPtr<LHolder<unsigned int>> devices = LHolder<unsigned int>::Create(2u);
    RCPtr<LHolder<DeviceConnectionState>> state = LHolder<DeviceConnectionState>::Create(DeviceConnectionState::Connected);
    RCPtr<LHolder<double>> rate = LHolder<double>::Create(48000.0);
    flag->Set(true);

    // Strings.
    const WideString& empty = StringT<char16_t, char>::GetEmpty();
    WideString fromText(u"text");
    WideString fromChar(u'x');
    // The last two bytes are one character in UTF-8, so these five bytes hold four characters. The
    // constructor takes plain char text, next to the char16_t one above.
    WideString fromUtf8("caf\xC3\xA9");
    uint32_t length = wide.GetLength();
    // Lock yields a pointer that can be written through, unlike the const one that GetBuffer is
    // bound to below. Unlock follows at once, before the next call on the string.
    char16_t* chars = wide.Lock(16);
    int32_t unlocked = wide.Unlock();
    wide = fromText;
    wide.Assign(u"text", 3);
    wide.Append(fromText);
    wide = wide + fromText;
    // Three overloads share this name: a string object, UTF-16 text with a length, and narrow text
    // with a length. The literal's prefix alone decides between the last two.
    HRESULT inserted = wide.Insert(1, fromText);
    inserted = wide.Insert(1, u"text", 2);
    inserted = wide.Insert(1, "utf8", 2);
    same = wide.IsEqual(u"text");
    same = wide.IsEqual(fromText);
    // The unsigned suffix matters: the designer group passes plain and negative int values to
    // SubString, and both kinds of argument must find an overload without ambiguity.
    WideString piece = wide.SubString(1u);
    piece = wide.SubString(1u, 2u);
    NarrowString narrowPiece = narrow.Mid(1, 2);
    wide.ReplaceChars(u"\\/", u'_');
    piece = wide.ToUpper();
    piece = wide.ToLower();
    // Arguments for %s have to be in the character type of the class that formats: char16_t text
    // here, char text for the narrow string on the next line.
    piece = StringT<char16_t, char>::Format(u"%s:%d", u"key", 5);
    narrowPiece = StringT<char, char16_t>::Format("%s:%d", "key", 5);
    NarrowString narrowCopy(narrow);
    narrowCopy = narrow;
    length = narrow.GetLength();
    narrow.Append(narrowCopy);
    // This static form names the destination first. Other groups call ConvertFrom on the
    // destination string with two arguments, so both forms have to exist side by side.
    HRESULT converted = StringT<char, char16_t>::ConvertFrom(narrow, u"wide", -1);
    narrowPiece = wide.ToNarrow();
    converted = StringT<char16_t, char>::ConvertFrom(wide, "utf8", -1);
    length = strings.GetCount();
    const WideString& element = strings.GetAt(0);
    strings.Add(fromText);
    const char16_t* elementChars = strings.GetAt(0).GetBuffer();
    int32_t index = strings.IndexOf(fromText, 1, 0);
    index = strings.IndexOfPointer(elementChars);

    // Containers.
    IArray<RCPtr<LControl>>& array = controls;
    // The calls up to GetData go through the interface, and many are repeated on the concrete
    // class further down. In C++ a derived class that declares a name hides the base's overloads
    // of it, so both routes need building.
    length = array.GetCount();
    length = array.GetMaxCount();
    RCPtr<LControl>* pointer = array.GetPointer(0);
    RCPtr<LControl>& slot = array.ElementAt(0);
    HRESULT swapped = array.Swap(0, 1);
    HRESULT cleared = array.Clear();
    count = array.InsertAt(0, control);
    count = array.RemoveAt(0, control);
    count = array.AppendArray(controls);
    count = array.InsertArray(controls);
    count = array.Add(control);
    count = array.RemoveLast(control);
    count = array.Assign(controls);
    count = array.SetCount(2);
    count = array.OpenGap(0, 1);
    count = array.CloseGap(0, 1);
    pointer = array.GetData();
    Array<ParamRange> ranges;
    Array<VariantBase> records;
    Array<unsigned int> numbers;
    // The cast selects the interface's IndexOf whatever the concrete class declares. Its result is
    // unsigned, hence the second cast to fit the signed index.
    index = static_cast<int32_t>(static_cast<IArray<unsigned int>&>(numbers).IndexOf(7u));
    RCPtrArray<LControl, 1, 0> emptyControls(0, 0);
    count = controls.InsertAt(0, control);
    count = constControls.InsertAt(0, constControl);
    count = controls.RemoveItem(0, control);
    count = constControls.RemoveItem(0, constControl);
    count = controls.SetCount(0);
    count = controls.OpenGap(0, 1);
    count = controls.CloseGap(0, 1);
    count = constControls.RemoveRaw(0, 0);
    RCPtr<LRCPtrArray<LControl, 1, 0>> list = LRCPtrArray<LControl, 1, 0>::Create(0, 0);
    // This buffer spells out six template arguments, ending with the allocator function, where
    // ArrayBuffer<uint32_t> in the next group relies on the defaults.
    length = freeList.GetCount();
    count = freeList.SetCount(4);
    uint32_t* entry = freeList.GetPointer(0);
    count = freeList.InsertAt(0, 5u);
    count = freeList.RemoveAt(0, *entry);
    count = freeList.OpenGap(0, 1);
    count = freeList.CloseGap(0, 1);
    HashedList<RCPtr<LFont>, int, &CodeText, 8, &CodeBucket> cache;
    length = cache.GetCount();
    cache.Clear();
    same = cache.Add(3, RCPtr<LFont>());
    // Find returns a pointer to const, so the caller looks at the counted pointer through it and
    // cannot replace it there.
    const RCPtr<LFont>* found = cache.Find(3, nullptr);
    same = cache.Remove(3);
    // Called through the type, with no list at hand, so KeyToString has to be static.
    text = decltype(cache)::KeyToString(3);
    // The template names the value type before the key type, the reverse of Add, which takes the
    // key first: int values are kept here under long keys.
    HashedList<int, long, &GlyphText, 8, &GlyphBucket> glyphs;
    length = GetBits<8, 4, int>(0x1234) + GetBits<8, 0, long>(0x1234L);
    RCPtrMap<LRefCountedObject, LFont, 8> fonts;
    same = fonts.Add(&object, RCPtr<LFont>());
    Pair<int, WideString> pair{1, fromText};
    RCPtr<LNotification> notification;
    queue.Dequeue(notification);

    // Buffers and allocators.
    IAllocator& allocator = GetSystemAllocator();
    void* block = allocator.Allocate(16);
    // The result replaces the old pointer, so Free below is given the address from the latest call
    // and not one that reallocation may have left behind.
    block = allocator.Reallocate(block, 32);
    allocator.Free(block);
    allocator.Free(allocator.AllocateZeroed(4, 4));
    length = buffer.GetSize();
    length = buffer.SetSize(8);
    length = buffer.Resize(16);
    HRESULT filled = buffer.Fill(0, 0, -1);
    // The count is in words: four of them cover 8 of the buffer's 16 bytes. The -1 above fills to
    // the end instead.
    filled = buffer.FillWords(0x2020, 0, 4);
    length = buffer.GetCapacity();
    void* data = buffer.GetData();
    RCPtr<LIBuffer> bytes;
    LBufferT<1, 0, 8, char*, &GetSystemAllocator>::Create(bytes, 16, 0, true);
    LBufferT<1, 128, 8, char*, &GetSystemAllocator>::Create(bytes, 16, 0, false);
    ConstRCPtr<LRefCountedObject> bytesCopy = bytes->CreateCopy();
    // The same pointer is both source and receiver, a shape that works only if the old buffer is
    // read before the pointer is replaced.
    bytes->CreateResizedCopy(bytes, 4, 2);
    ReuseAllocator<FontAtIndex, 4> pool(false);
    pool.Free(pool.Allocate(sizeof(FontAtIndex)));

    // Variants and parameter records.
    int32_t kind = base.GetType();
    same = base.IsEmpty() || base.IsArray() || base.IsScalar() || base.IsNegative();
    base.Clear();
    same = base.ToBool();
    // The narrow conversions can be added together as they all promote to int; the 64-bit one
    // needs a variable of its own to avoid losing bits.
    kind = base.ToInt8() + base.ToInt16() + base.ToInt32();
    int64_t wideValue = base.ToInt64();
    double real = base.ToFloat() + base.ToDouble();
    const char* baseText = base.GetText();
    // The argument is an output: it is passed by reference and receives the size that belongs to
    // the returned pointer.
    const void* payload = base.GetData(length);
    length = base.GetSerializedSize();
    // The integers carry exact types because a plain 1 may fit several overloads equally well.
    // Text needs an overload for const char*: a pointer also converts to bool, so without one
    // "text" could be stored as true.
    kind = base.Set(true) + base.Set(int32_t{1}) + base.Set(uint64_t{1}) + base.Set("text");
    kind = base.CopyRaw(base);
    // Values cross between the variant classes here and below: VariantFast into VariantBase,
    // VariantEx into VariantFast, and a narrow string into VariantEx.
    kind = base.Assign(fast);
    kind = base.Compare(base);
    same = base.IsLess(base) || base.IsEqual(base);
    VariantFast element0;
    // This form fills an output variant and returns a result code. The control panel group uses
    // GetAt with the index alone, which returns the element itself.
    kind = fast.GetAt(0, element0);
    length = fast.GetElementCount();
    same = fast.Equals(element0);
    kind = fast.CopyFrom(ex);
    kind = fast.ToInt32() + fast.Compare(element0);
    fast.Clear();
    ex.Clear();
    kind = ex.Set(uint32_t{7});
    kind = ex.CopyContents(narrow);
    kind = ex.SetBytes(data, 4);
    ParamDescriptorT<VariantFast> descriptorRecord;
    ParamValueT<VariantFast> valueRecord;
    index = descriptorRecord.id + valueRecord.id;

    // Locks and events.
    mutex.Lock();
    mutex.Unlock();
    {
        // The braces end both guards before the event calls. They are destroyed in reverse order,
        // so the fast mutex is released first and the outer one last.
        MutexLock guard(&mutex);
        FastMutexLock fastGuard(&fastMutex);
    }
    same = event.Set() && event.Reset();
    uint32_t waited = event.Wait(kWaitForever);
    same = event.TryWait();
    ConstRCPtr<LEvent> shared(new LEvent);
    same = shared->Set();
    waited = shared->Wait(0);
    TrafficLight trafficLight;

    // Errors.
    ThrowRuntimeError("Runtime Error : f : p : Line 1");
    ThrowLogicError("Logic Error : f : p : Line 1");
    // The same function must take a std::string as well as a literal, since callers that build
    // their message at run time have one at hand.
    ThrowLogicError(std::string("Logic Error : f : p : Line 1"));
    ThrowOutOfRange("Out of Range : f : p : Line 1");
    ThrowDomainError("Domain Error : f : p : Line 1");
    // FormatHYRESULT has to return something that can be appended to a std::string.
    ThrowFailedResult(std::string("Failed Result : ") + FormatHYRESULT(E_FAIL));
    Exception<std::invalid_argument> invalid("text");
    // A thrown exception object has to be copyable or movable, so copying is built for both
    // instantiations.
    Exception<std::invalid_argument> invalidCopy(invalid);
    Exception<std::logic_error> logic("text");
    Exception<std::logic_error> logicCopy(logic);
    // The cast builds only if Exception derives from ExceptionBase, which gives handlers one way
    // to the text whatever standard type is the template argument.
    const char* message = static_cast<const ExceptionBase&>(logicCopy).GetErrorText();
    (void)same, (void)count, (void)released, (void)tag, (void)empty, (void)length, (void)chars, (void)unlocked,
        (void)inserted, (void)converted, (void)element, (void)index, (void)slot, (void)swapped, (void)cleared,
        (void)found, (void)filled, (void)wideValue, (void)real, (void)baseText, (void)payload, (void)waited,
        (void)message, (void)pair, (void)glyphs, (void)list, (void)kind, (void)pointer;
}

// --- The application, the control base and the skin model ---------------------------------
void ApplicationControlBaseAndSkinModel(WideString& wide, NarrowString& narrow, RCPtrArray<LControl>& children,
                                        StringArrayT<char16_t, char>& names, IConstIterable<WideString>& iterable)
{
    ArrayUtils::Sort(children, children.GetCount(),
                     [](const RCPtr<LControl>& a, const RCPtr<LControl>& b) { return a.Get() < b.Get(); });
    ArrayBuffer<uint32_t> order;
    // The order goes into a separate array of indices, while the comparison still receives the
    // controls themselves and not their indices.
    ArrayUtils::SortIndecies(order, children, children.GetCount(),
                             [](const RCPtr<LControl>& a, const RCPtr<LControl>& b) { return a.Get() < b.Get(); });
    RCPtr<LControl> removed;
    int32_t count = children.RemoveItem(0, removed);
    count = children.RemoveItem(0);
    count = children.RemoveItems(0, 2);
    RCPtrArray<LControl> copy(children);
    Array<Pair<StringT<char16_t, char>, StringT<char16_t, char>>> pairs;
    // A braced list has no type of its own, so InsertAt must take its element as a known type and
    // not as a deduced template parameter. Inserting at the count appends.
    count = pairs.InsertAt(pairs.GetCount(), {wide, wide});
    Array<RectT<int32_t>> rectangles;
    count = rectangles.SetCount(4);
    bool same = wide.IsEqual(wide) && wide < wide;
    count = wide.Compare(wide, false) + wide.Compare(wide, true);
    same = wide.StartsWith(wide);
    WideString piece = wide.Trim();
    piece = wide.TrimRight(u" \t");
    // Split is called in three shapes: this one with a bool in third place, one that starts with a
    // separator string, and the designer's with a number before the bool. As bool converts to int,
    // the overloads have to differ enough to keep this call unambiguous.
    uint32_t pieces = wide.Split(names, u",", true);
    HRESULT converted = wide.ConvertFrom("utf8", -1);
    // The length is given explicitly: 5 counts the characters of the literal without its
    // terminating null.
    NarrowString base64(1, reinterpret_cast<const unsigned char*>("bytes"), 5);
    NarrowString fromWide(wide);
    ConstArrayIterator<WideString> at;
    ConstArrayIterator<WideString> end;
    // Both iterators are set in the initialiser, so the first comparison already sees the real
    // end; an empty sequence skips the body.
    for (iterable.Begin(at), iterable.End(end); !(at == end); at.Next())
        piece = *at.Get();
    RCPtr<LWrapper<StringArrayT<char16_t, char>, LRefCountedObject>> dragged;
    PointL point = PointD{1.5, 2.5}.ToPoint();
    RectL pixels = ToIntRect(RectD{0.5, 0.5, 1.5, 1.5});
    RectD bounds = ToDoubleRect(pixels);
    bounds.RoundOut();
    bounds.Floor();
    ReuseAllocator<FontAtIndex, 32> pointerParams(false);
    ThrowIfFailed(E_FAIL);
    RCPtr<LRCPtrArray<LTaggableObject, 1, 0>> items;
    // Create has two forms: this one stores the new list in a pointer the caller passes first, the
    // next returns it.
    LRCPtrArray<LTaggableObject, 1, 0>::Create(items, 0, 0);
    RCPtr<LRCPtrArray<LLookDescriptor, 1, 0>> looks = LRCPtrArray<LLookDescriptor, 1, 0>::Create(0, 0);
    const WideString& space = OneSpaceString();
    const WideString& bold = TextStyleCodes::Bold();
    (void)count, (void)same, (void)pieces, (void)converted, (void)point, (void)space, (void)bold, (void)narrow,
        (void)copy, (void)dragged, (void)looks;
}

// --- Skin storage and the standard controls I ------------------------------------------------
void SkinStorageAndStandardControls(WideString& wide, StringArrayT<char16_t, char>& pieces, IArray<FontAtIndex>& runs,
                                    Array<std::function<void()>>& actions, Array<RectT<float>>& measured,
                                    Array<char16_t>& breaks, Array<int>& scratch, RCPtrArray<LControl, 1, 0>& pool)
{
    RCPtr<LHolder<bool>> capture = LHolder<bool>::Create(false);
    capture->Set(true);
    RCPtr<LHolder<unsigned int>> selection = LHolder<unsigned int>::Create(3u);
    RCPtr<LWrapper<StringT<char16_t, char>, LRefCountedObject>> status =
        LWrapper<StringT<char16_t, char>, LRefCountedObject>::Create(wide);
    WideString statusText = status->ToString();
    uint32_t length = wide.GetLength();
    bool same = wide.IsEqual(u"text") && wide < wide;
    int32_t at = wide.Find(wide);
    HRESULT inserted = wide.Insert(0, wide);
    // Delete answers with a bool, while Insert above answers with an HRESULT, for which S_OK is
    // zero; the two results must not be tested alike.
    same = wide.Delete(0, 1);
    WideString piece = wide.SubString(1u) + wide.SubString(1u, 2u) + wide.TrimLeft() + wide.ToLower();
    uint32_t count = wide.Split(WideString(u"\n"), pieces, -1, false);
    WideString fromUtf8("caf\xC3\xA9");
    // The exact types steer the choice of constructor: int64_t for whole numbers here, long double
    // for fractions on the next line.
    WideString number(int64_t{-5}, 3);
    WideString real(static_cast<long double>(2.5), 2);
    NarrowString narrow;
    HRESULT converted = narrow.ConvertFrom(u"wide", -1);
    NarrowString fromWide(wide);
    length = runs.GetCount();
    // Only the interface is known here, so these calls have to build for FontAtIndex elements
    // without help from a concrete array class.
    int32_t result = runs.SetCount(2) + runs.OpenGap(0, 1) + runs.CloseGap(0, 1);
    FontAtIndex* first = runs.GetData();
    FontAtIndex& run = runs.ElementAt(0);
    ArrayIterator<FontAtIndex> walk;
    runs.Begin(walk);
    // The iterator's position is open to assignment, so a walk can jump several elements. Advance
    // stops at the ends, so a step too far gives an end position.
    walk.position = runs.Advance(walk.position, 1);
    result = runs.InsertAt(0, run) + runs.Add(run) + runs.RemoveItem(0, run) + runs.RemoveLast(run);
    HRESULT status2 = runs.Clear();
    status2 = runs.Swap(0, 1);
    result = runs.AppendArray(runs) + runs.InsertArray(runs) + runs.Assign(runs);
    // The lambda is converted to std::function on the way in. Such elements own state and need
    // real copies, not copies of their bytes.
    actions.Add([] {});
    measured.SetCount(1);
    breaks.Add(u' ');
    scratch.Add(1);
    RCPtr<LControl> box;
    result = pool.RemoveItem(0, box);
    // Sorting zero elements is a valid request, and a comparison that is always false is still a
    // consistent order in which all elements count as equal.
    ArrayUtils::Sort(pool, 0, [](const RCPtr<LControl>&, const RCPtr<LControl>&) { return false; });
    RectF rectangle{0, 0, 1, 1};
    PointL point = PointD{0.5, 0.5}.ToPoint();
    // Two routes lead to the integer point: Round on the float version here, ToPoint on the double
    // version above.
    point = PointF{0.5f, 0.5f}.Round();
    point.OffsetBy(PointD{1.0, 1.0});
    ThrowIfFailed(E_FAIL);
    ThrowRuntimeError("Runtime Error : HY::LPanel::Create : Device\\ZIRurivarov\\Controls\\Panel : Line 1");
    (void)statusText, (void)length, (void)same, (void)at, (void)inserted, (void)piece, (void)count, (void)converted,
        (void)first, (void)result, (void)status2, (void)rectangle, (void)selection, (void)fromUtf8, (void)number,
        (void)real, (void)fromWide;
}

// --- The standard controls II and the control panel ------------------------------------------
WideString EngineParamText(const ParamDescriptorT<VariantFast>& d) { return DescriptorText(d); }

void StandardControlsAndPanel(WideString& wide, NarrowString& narrow, VariantFast& fast, VariantBase& base,
                              RCPtrArray<LControl>& controls, StringArrayT<char16_t, char>& strings)
{
    RCPtr<LHolder<int>> itemIndex = LHolder<int>::Create(1);
    RCPtr<LHolder<double>> rate = LHolder<double>::Create(44100.0);
    RCPtr<LHolder<long>> bufferSize = LHolder<long>::Create(256L);
    // The function among the template arguments takes the pair's first type: a string for
    // LanguageText, an int for SIndexToString, a parameter descriptor for EngineParamText.
    auto language = LPair<StringT<char16_t, char>, uint32_t, &LanguageText, LTaggableObject>::Create(wide, 0x409u);
    auto texts = LPair<StringT<char16_t, char>, StringT<char16_t, char>, &LanguageText, LTaggableObject>::Create(wide, wide);
    auto cells = LPair<int, int, &SIndexToString, LTaggableObject>::Create(1, 2);
    auto parameter = LPair<ParamDescriptorT<VariantFast>, VariantFast, &EngineParamText, LTaggableObject>::Create(
        ParamDescriptorT<VariantFast>{}, fast);
    // The base class is left to its default here, while the first group names LRefCountedObject
    // for the same wrapped type.
    RCPtr<LWrapper<ParamValuesEx>> values = LWrapper<ParamValuesEx>::Create();
    RCPtr<LRCPtrArray<LTaggableObject, 1, 0>> choices;
    LRCPtrArray<LTaggableObject, 1, 0>::Create(choices, 0, 0);
    choices->Add(RCPtr<LTaggableObject>(new LTaggableObject));
    choices->SetText(wide);
    choices->GetText().Append(wide);
    int32_t references = choices->GetRefCount();
    HRESULT cleared = choices->Clear();
    // The arguments are temporaries, so Add and InsertAt must accept them by value or const
    // reference. RemoveItem below needs a named variable to write to.
    int32_t count = controls.Add(RCPtr<LControl>()) + controls.InsertAt(0, RCPtr<LControl>());
    RCPtr<LControl> out;
    count = controls.RemoveItem(0, out) + controls.RemoveLast(out) + controls.Swap(0, 1) + controls.SetCount(0);
    Array<double> rates;
    ArrayBuffer<bool> directions;
    rates.Add(48000.0);
    count = rates.Assign(rates);
    directions.SetCount(3);
    strings.Clear();
    strings.Add(wide);
    WideString removed;
    count = strings.RemoveItem(0, removed);
    WideString piece = wide.SubString(0u, 2u);
    bool same = wide.Delete(0, 1) && wide.IsEqual(wide) && wide.IsEqual(u"");
    piece = wide.ToUpper() + wide.ToLower();
    // By the usual printf rules 3 becomes "03" and 0xABCD becomes "0000ABCD".
    piece = WideString::Format(u"Look Index %02u:", 3u) + WideString::Format(u"%08X", 0xABCDu);
    piece = WideString(48000.0L, -1) + WideString(static_cast<int64_t>(5), 4);
    HRESULT converted = narrow.ConvertFrom(u"wide", -1);
    NarrowString mid = narrow.Mid(1, 2);
    int32_t at = narrow.Find(mid, 1);
    mid = narrow.ToUpper();
    int32_t kind = fast.GetType();
    same = fast.ToBool();
    count = fast.ToInt32();
    double real = fast.ToDouble();
    NarrowString narrowText = fast.ToNarrowString();
    uint32_t elements = fast.GetElementCount();
    // Here the element is the return value, so no result code is available as with the form that
    // takes an output argument.
    VariantFast second = fast.GetAt(1);
    kind = fast.Set(int32_t{1}) + fast.Set(2.0);
    uint32_t size = 0;
    const void* bytes = fast.GetData(size);
    same = base.IsEqual(base);
    ParamDescriptorEx byId(-2);
    // The braces matter: with empty parentheses in their place, C++ would read this line as the
    // declaration of a function and not as a variable.
    ParamDescriptorEx fromRecord(ParamDescriptorT<VariantFast>{});
    same = byId == fromRecord;
    count = byId.GetAt(0).ToInt32();
    ReuseAllocator<FontAtIndex, 4> menuActivations(false);
    PointL point = PointD{1.0, 1.0}.ToPoint();
    ThrowRuntimeError("Runtime Error : Null Pointer : HY::LListBox::Add : p : Line 1");
    ThrowIfFailed(E_FAIL);
    (void)itemIndex, (void)rate, (void)bufferSize, (void)language, (void)texts, (void)cells, (void)parameter,
        (void)values, (void)references, (void)cleared, (void)count, (void)same, (void)converted, (void)at,
        (void)kind, (void)real, (void)narrowText, (void)elements, (void)second, (void)bytes, (void)point;
}

// --- The designer ------------------------------------------------------------------------------
void Designer(WideString& wide, NarrowString& narrow, RCPtrArray<LControl>& controls,
              ConstRCPtrArray<LControl, 1, 0>& constControls, StringArrayT<char16_t>& names)
{
    uint32_t count = controls.GetCount();
    RCPtr<LControl>& checked = controls.GetAt(0);
    // The iterator is filled in member by member: the array, the starting position and the step.
    // No end iterator is needed, since an item past the last element is null and stops the loop.
    for (ArrayIterator<RCPtr<LControl>> at = {&controls, controls.FirstPos(), 1}; at.Get() != nullptr; at.Next())
        (void)at;
    int32_t result = controls.Add(checked) + controls.InsertAt(0, checked);
    RCPtr<LControl> removed;
    result = controls.RemoveItem(0, removed);
    // TakeAt returns the element, whereas RemoveItem above stores it in its argument and returns a
    // count.
    RCPtr<LControl> taken = controls.TakeAt(0);
    result = controls.CloseGap(0, 1) + controls.SetCount(0);
    RCPtrArray<LControl> copy(controls);
    result = copy.Assign(controls) + copy.AppendArray(controls) + copy.InsertArray(controls) + copy.Swap(0, 1);
    ConstRCPtrArray<LControl, 1, 0> constCopy(constControls);
    Array<uint32_t> numbers;
    result = static_cast<int32_t>(static_cast<IArray<unsigned int>&>(numbers).IndexOf(3u));
    result = names.IndexOf(wide, 0, 0);
    WideString made;
    made = WideString(u"text", -1);
    made.Clear();
    made.Append(wide);
    made = made + wide;
    bool same = made.IsEmpty() || made.IsEqual(u"x") || made.EqualsNoCase(wide);
    result = made.CompareNoCase(wide) + made.Compare(wide, true);
    // These arguments are plain int values, one of them negative, so SubString needs a signed
    // overload besides the unsigned one used in the other groups.
    made = wide.SubString(-2, 2u) + wide.SubString(1);
    result = wide.Find(made);
    result = made.Insert(0, wide);
    same = made.Delete(0, 1);
    made = wide.ToUpper();
    char16_t* chars = made.Lock(32);
    result = made.Unlock();
    HRESULT converted = made.ConvertFrom("utf8", -1) + narrow.ConvertFrom(u"wide", -1);
    NarrowString fromWide(u"wide");
    WideString fromByte('a');
    // The arguments match the codes in order and type, which the compiler cannot check for a
    // char16_t format. By printf rules the text is "a b 1 0002".
    made = WideString::Format(u"%s %c %d %04u", u"a", u'b', 1, 2u);
    NarrowString formatted = NarrowString::Format("%02u", 3u);
    // The 0 stands before the bool and the text list comes first, unlike the skin storage group,
    // where the separator string leads.
    count = wide.Split(names, u",", 0, true);
    WideString rest = made.Tokenize(u" ,");
    try {
        ThrowIfFailed(E_FAIL);
    } catch (const Exception<FailedResultException>& error) {
        // The message of the caught exception goes straight into a new one, so what() must give
        // text that ThrowFailedResult accepts.
        ThrowFailedResult(error.what());
    }
    (void)count, (void)result, (void)taken, (void)constCopy, (void)same, (void)chars, (void)converted,
        (void)fromWide, (void)fromByte, (void)formatted, (void)rest;
}

} // namespace CallShapes

// The work is done before the test runs: a call shape that does not compile, or that has no
// definition to link to, stops the program from being built.
TEST(CallShapes, EveryGroupBuildsAndLinks)
{
    // Taking the addresses refers to all five functions without running them, which matters
    // because their bodies throw on purpose and use arguments that nobody supplies here.
    const void* groups[] = {
        reinterpret_cast<const void*>(&CallShapes::SystemServicesEngineAndRendering),
        reinterpret_cast<const void*>(&CallShapes::ApplicationControlBaseAndSkinModel),
        reinterpret_cast<const void*>(&CallShapes::SkinStorageAndStandardControls),
        reinterpret_cast<const void*>(&CallShapes::StandardControlsAndPanel),
        reinterpret_cast<const void*>(&CallShapes::Designer),
    };
    for (const void* group : groups)
        EXPECT_NE(group, nullptr);
}
