// XNode: a small typed tree of property-list values (strings, booleans, integers, reals,
// dictionaries, arrays, data) with its XML writer and its reader over Expat. Every settings
// file is one such tree, loaded whole and written whole. Texts are UTF-8 bytes; the tree does
// no character conversion. Not thread-safe: the settings manager uses it from the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class XNode {
public:
    // The low four bits of the flags.
    enum Type : uint32_t {
        TypeNone = 0, // a key whose value element has not been seen yet
        TypeString = 1,
        TypeBoolean = 2,
        TypeInteger = 3,
        TypeReal = 4,
        TypeDictionary = 5,
        TypeArray = 6,
        TypeData = 7,
    };
    static constexpr uint32_t kTypeMask = 0x0F;
    static constexpr uint32_t kDirty = 0x10;
    // Belongs to the tree in memory only: not written unless asked, never dirty.
    static constexpr uint32_t kVolatile = 0x20;
    // Carried from the file and back; nothing here interprets them.
    static constexpr uint32_t kVisible = 0x40;
    static constexpr uint32_t kLocked = 0x80;

    // Options of Find.
    static constexpr uint32_t kFindCreate = 1;
    static constexpr uint32_t kFindCreateVolatile = 2;
    static constexpr uint32_t kFindRemove = 4;

    // Options of Write.
    static constexpr uint32_t kWriteDocument = 1;  // the XML declaration, DOCTYPE and plist element
    static constexpr uint32_t kWriteState = 2;     // also the volatile and dirty attributes
    static constexpr uint32_t kWriteVolatile = 4;  // include volatile nodes

    // The deepest nesting the reader accepts and the writer produces; the root is level 1.
    static constexpr int kMaxDepth = 64;

    // The largest document the reader takes. Settings files are small; a larger file is not
    // one and is not read into memory.
    static constexpr uint32_t kMaxDocumentSize = 64u << 20;
    // The most values (nodes) a document of `size` bytes may hold: their memory stays within
    // eight times the document and 16 MiB, each node counted with the allocations that go with
    // it: some 60 000 values whatever their size, more in a larger document (a file of tens of
    // thousands of one-word values is read; one of millions is not).
    static size_t MaxNodesFor(size_t size);

    // Why a read gave a tree or none.
    enum class LoadResult {
        Loaded,
        Missing,    // no such file
        Malformed,  // empty, not well-formed XML, nested too deep, or no value: a writer may replace it
        Unreadable, // cannot be read, not a regular file, or beyond the limits: to be left as it is
    };

    // Status of a write that met a tree nested deeper than kMaxDepth.
    static constexpr int32_t kStatusTooDeep = -2;
    // Status of ToDocument for a document larger than kMaxDocumentSize or holding more values
    // than MaxNodesFor its size: the reader would refuse it, so it is not written.
    static constexpr int32_t kStatusTooLarge = -3;

    // The write sink. Write hands over one whole piece; a nonzero status ends the walk.
    class Output {
    public:
        virtual ~Output() = default;
        virtual void Write(const char* bytes, size_t length) = 0;

        uint16_t options = 0;
        const XNode* node = nullptr;
        int32_t status = 0;
    };

    // Collects the pieces in memory.
    class OutputString : public Output {
    public:
        void Write(const char* bytes, size_t length) override { text.append(bytes, length); }
        std::string text;
    };

    explicit XNode(XNode* container = nullptr, Type type = TypeNone);
    // A node held by containers is destroyed by the last of them; a root by its creator.
    ~XNode();
    XNode(const XNode&) = delete;
    XNode& operator=(const XNode&) = delete;

    Type GetType() const { return static_cast<Type>(flags_ & kTypeMask); }
    uint32_t GetFlags() const { return flags_; }
    bool IsDirty() const { return (flags_ & kDirty) != 0; }
    bool IsVolatile() const { return (flags_ & kVolatile) != 0; }
    bool IsContainer() const { return GetType() == TypeDictionary || GetType() == TypeArray; }
    // Sets or clears visible, locked or volatile; the type and dirty bits are not changed here.
    void SetFlag(uint32_t flag, bool on);

    // 1 when the type changed (the old value is cleared first), 0 when it already had it.
    int32_t SetType(Type type);

    // An empty text removes the name.
    void SetName(std::string_view name);
    const std::string& GetName() const { return name_; }
    bool HasName() const { return !name_.empty(); }
    uint32_t GetNameHash() const { return nameHash_; }
    static uint32_t HashName(std::string_view name);

    // Containers only. AddChild appends; SetElement (arrays) puts a node into a slot, growing
    // the array and releasing the node that was there.
    bool AddChild(XNode* child);
    bool SetElement(uint32_t index, XNode* node);
    bool SetElementCount(uint32_t count);
    // Removes the first slot holding the child; the child is destroyed when nothing else holds it.
    bool RemoveChild(XNode* child);
    // Removes the slot at index (its node is released as by RemoveChild).
    bool RemoveChildAt(uint32_t index);
    XNode* GetChild(uint32_t index) const;
    uint32_t GetSlotCount() const { return static_cast<uint32_t>(children_.size()); }
    uint32_t CountChildren(bool includeVolatile) const;
    uint32_t GetReferenceCount() const { return static_cast<uint32_t>(containers_.size()); }

    // Values.
    const std::string& GetText() const;
    bool GetBoolean() const { return GetType() == TypeBoolean && boolean_; }
    int32_t GetInteger() const { return GetType() == TypeInteger ? integer_ : 0; }
    float GetReal() const { return GetType() == TypeReal ? real_ : 0.0f; }
    void SetInteger(int32_t value);
    void SetBoolean(bool value);
    void SetReal(float value);
    void SetString(std::string_view text);
    // Reads text into the value by the node's type: a string appends it, data is replaced by
    // it, numbers and booleans are parsed from it.
    void SetFromText(std::string_view text);
    // On marks this node and, upwards, its containers; off clears this node and all below it.
    void SetDirty(bool on);

    // The node at path ("a.b[2].c"), or null; see the options above.
    XNode* Find(std::string_view path, uint32_t options);

    // The sink's status (0 when all went well).
    int32_t Write(Output& sink, uint32_t options) const;
    // Replaces the file at a path of this system (its bytes, used as they are) with the document,
    // so that the file on disk is always either the old or the new document; line ends are CR LF. Takes the lock that the
    // writers of a shared file take (Platform/Registry/SharedFile.h). 0 on success, else an
    // error number (5 when the system gave none).
    int32_t WriteFile(const std::string& path, uint32_t options) const;
    // The document's bytes as WriteFile puts them on disk; `status` as Write's, or
    // kStatusTooLarge.
    std::string ToDocument(uint32_t options, int32_t& status) const;

    // Builds a tree from XML. name is used in messages (null: "XML Load Error"); an error
    // node, when given, receives the error text. Null for anything Expat refuses, an empty
    // text, nesting deeper than kMaxDepth (Malformed), or more values than MaxNodesFor the
    // text's size (Unreadable). Of several values at the top of the document the first is
    // taken and the others are ignored, as the format's readers do.
    static std::unique_ptr<XNode> Parse(std::string_view text, const char* name, XNode* errorNode,
                                        LoadResult* result = nullptr);
    // Parse of a whole file at a path of this system (its bytes), its path as the name. Null when it is
    // missing, empty, cannot be read or is larger than kMaxDocumentSize; every reason but the
    // first two is reported as Parse reports its errors.
    static std::unique_ptr<XNode> LoadFile(const std::string& path, XNode* errorNode, LoadResult* result = nullptr);

private:
    void ClearValue();
    void ReleaseChild(XNode* child);
    void ForgetContainer(XNode* container);
    void BecomeContainer(Type type);
    XNode* FindChild(std::string_view name) const;

    uint32_t flags_ = 0;
    std::string name_;
    uint32_t nameHash_ = 0;
    // The containers holding this node, once per holding; their number is the reference count.
    std::vector<XNode*> containers_;

    std::string text_;
    bool boolean_ = false;
    int32_t integer_ = 0;
    float real_ = 0.0f;
    // Dictionary entries or array slots; an array slot may be empty.
    std::vector<XNode*> children_;
};
