#include "Device/ZIRurivarov/Settings/XNode.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/Utf.h"
#include "Platform/Format/CNumberText.h"
#include "Platform/Registry/SharedFile.h"

namespace {

// Array indices in paths are small; a larger one would only make Find allocate without end.
constexpr uint32_t kMaxPathIndex = 1u << 20;

constexpr char kDocumentHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kDocumentTrailer[] = "</plist>\n";

// Folds ASCII letters by hand so that the result does not depend on the C locale.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A C integer literal as a 32-bit strtol reads it: decimal, "0x" hexadecimal or "0" octal,
// leading blanks and a sign allowed, reading stops at the first character that does not fit,
// values beyond the range saturate.
int32_t ParseCInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    // The sign is consumed here and applied at the end, so the digits gather as a magnitude.
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    // The prefix counts only when a hexadecimal digit follows it: "0x1F" gives 31, while "0xg"
    // falls to the octal branch, reads the 0 and stops at the x.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        // The leading zero is left in place and read as a digit, so a plain "0" still gives 0,
        // "010" gives 8, and "08" gives 0 because 8 is no octal digit.
        base = 8;
    }
    // The negative side reaches one further than the positive one. "-2147483649" is held at the
    // magnitude 2147483648 and becomes INT32_MIN, which would not fit if the limit were worked out
    // in 32 bits.
    const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        if (digit >= base) break;
        // Clamping at each digit keeps the 64-bit product from overflowing however long the text
        // is. Once the limit is reached, further digits leave it there.
        value = std::min(value * base + digit, limit);
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// "%f" into a float, always in the C numeric locale. False when nothing could be read.
bool ParseCReal(std::string_view text, float& value)
{
    const std::string copy(text); // the reader needs a terminator
    const char* end = nullptr;
    const float parsed = Platform::ReadCFloat(copy.c_str(), &end);
    // An end pointer that has not moved means no number was read. The caller's value is then left
    // as it was, which for a node that has just become a real is 0.
    if (end == copy.c_str()) return false;
    value = parsed;
    return true;
}

// Used for key names as well as for values, so both survive markup characters in them.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A reader turns a carriage return written as it is into a line feed (and CR LF into
        // one line feed): only a character reference brings it back.
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

std::string RealText(float value)
{
    // "%f" of the float widened to double: six decimals, whole digits in full.
    char buffer[400];
    // Unlike printf, to_chars ignores the locale, so the decimal separator stays a point. The
    // buffer has ample room: the largest float has 39 whole digits, plus a sign, the point and six
    // decimals.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    // to_chars writes no terminator, so the string's length comes from the returned end pointer.
    return std::string(buffer, result.ptr);
}

// The nodes a write with these options puts in the document (each reads back as one node);
// the volatile ones only when they are written, the keys without a value never.
size_t WrittenNodes(const XNode& node, uint32_t options)
{
    if (node.IsVolatile() && !(options & XNode::kWriteVolatile)) return 0;
    size_t count = node.GetType() != XNode::TypeNone ? 1 : 0;
    for (uint32_t i = 0; i < node.GetSlotCount(); ++i)
        if (const XNode* child = node.GetChild(i)) count += WrittenNodes(*child, options);
    return count;
}

// Gives the depth of the deepest dictionary or array, counting the starting node as the given
// depth, or -1 when there is none. Volatile containers count even if the options leave them out.
// For a dictionary holding an array of integers, started at 0, the result is 1.
int DeepestContainer(const XNode& node, int depth)
{
    int deepest = node.IsContainer() ? depth : -1;
    for (uint32_t i = 0; i < node.GetSlotCount(); ++i)
        if (const XNode* child = node.GetChild(i)) deepest = std::max(deepest, DeepestContainer(*child, depth + 1));
    return deepest;
}

// Writes a tree depth first, handing the sink one piece per line. The sink's status is the stop
// signal: once it is not zero, WriteNode returns at once and Emit passes nothing on, so a failure
// deep in the tree ends the whole write without further checks in between.
class TreeWriter {
public:
    TreeWriter(XNode::Output& sink, uint32_t options) : sink_(sink), options_(options) {}

    void WriteNode(const XNode& node, int depth, bool inDictionary, bool isRoot)
    {
        if (sink_.status != 0) return;
        if (node.IsVolatile() && !(options_ & XNode::kWriteVolatile)) return;
        // Set before the node's first piece goes out, so that the sink can tell which node it
        // belongs to.
        sink_.node = &node;

        std::string attributes;
        const uint32_t flags = node.GetFlags();
        if (flags & XNode::kVisible) attributes += " visible=\"true\"";
        if (flags & XNode::kLocked) attributes += " locked=\"true\"";
        // StartElement takes in visible and locked alone, so the two attributes added here are for
        // other users of the text and do not come back on reading.
        if (options_ & XNode::kWriteState) {
            if (flags & XNode::kVolatile) attributes += " volatile=\"true\"";
            if (flags & XNode::kDirty) attributes += " dirty=\"true\"";
        }

        std::string line(static_cast<size_t>(depth), '\t');
        const XNode::Type type = node.GetType();
        // Elements of an array get no key even if they have a name. The root's name is written
        // only for a bare fragment, since in a whole document the root stands directly inside the
        // plist element.
        const bool writeKey = inDictionary || (isRoot && !(options_ & XNode::kWriteDocument));
        if (type != XNode::TypeNone && node.HasName() && writeKey) {
            line += "<key>";
            AppendEscaped(line, node.GetName());
            line += "</key>";
        }
        switch (type) {
        case XNode::TypeNone:
            // A key that never got a value: only its indentation.
            Emit(line);
            return;
        case XNode::TypeString:
        case XNode::TypeData: {
            const char* element = type == XNode::TypeString ? "string" : "data";
            line += '<';
            line += element;
            line += attributes;
            line += '>';
            // Data keeps the text it was read from, which the reader has already freed of its
            // entities; it is escaped like a string so that it reads back the same.
            AppendEscaped(line, node.GetText());
            line += "</";
            line += element;
            line += ">\n";
            Emit(line);
            return;
        }
        case XNode::TypeBoolean:
            line += node.GetBoolean() ? "<true" : "<false";
            line += attributes + "/>\n";
            Emit(line);
            return;
        case XNode::TypeInteger:
            line += "<integer" + attributes + ">" + std::to_string(node.GetInteger()) + "</integer>\n";
            Emit(line);
            return;
        case XNode::TypeReal:
            line += "<real" + attributes + ">" + RealText(node.GetReal()) + "</real>\n";
            Emit(line);
            return;
        case XNode::TypeDictionary:
        case XNode::TypeArray: {
            const char* element = type == XNode::TypeDictionary ? "dict" : "array";
            // Counts what will really be written: an array holding nothing but empty slots, or
            // volatile children that are left out, takes the short form instead of an opening and
            // closing pair with nothing between.
            if (node.CountChildren((options_ & XNode::kWriteVolatile) != 0) == 0) {
                line += std::string("<") + element + attributes + "/>\n";
                Emit(line);
                return;
            }
            line += std::string("<") + element + attributes + ">\n";
            Emit(line);
            for (uint32_t i = 0; i < node.GetSlotCount(); ++i)
                if (const XNode* child = node.GetChild(i))
                    WriteNode(*child, depth + 1, type == XNode::TypeDictionary, false);
            // The opening tag has already gone out as its own piece, so the closing line has to
            // build its indentation again.
            Emit(std::string(static_cast<size_t>(depth), '\t') + "</" + element + ">\n");
            return;
        }
        }
    }

    void Emit(std::string_view piece)
    {
        // Empty pieces are dropped here, which happens for a root without a value: its line has no
        // tabs and no text.
        if (sink_.status == 0 && !piece.empty()) sink_.Write(piece.data(), piece.size());
    }

private:
    XNode::Output& sink_;
    const uint32_t options_;
};

// The reader's state shared by Expat's handlers. Character data may arrive in several pieces
// (around entity references and line breaks), so each depth gathers its text and applies it
// whole when the element ends or another element starts inside it.
struct ParseState {
    XML_Parser parser = nullptr;
    std::unique_ptr<XNode> root;
    // Index into the four arrays below. The document's value sits at 0, and the children of a
    // container at depth d are read at d + 1.
    int depth = 0;
    // Nodes made so far and the most the document may have.
    size_t nodes = 0;
    // Set by Parse from the size of the text before parsing starts.
    size_t maxNodes = 0;
    // Set when the document is refused for a limit rather than for its form.
    bool overLimit = false;
    // Open elements of a value after the first at the top of the document, which is ignored.
    int skipping = 0;
    // Holds the composed message, because ownError keeps only a pointer and is read after the
    // handler has returned.
    std::string limitMessage;
    // The node being filled at each depth, or null when the next element must make a new one.
    // These pointers own nothing: the root belongs to the member above, the others to their
    // containers.
    XNode* current[XNode::kMaxDepth] = {};
    bool takesText[XNode::kMaxDepth] = {};
    bool hasText[XNode::kMaxDepth] = {};
    std::string text[XNode::kMaxDepth];
    const char* ownError = nullptr;

    // The first message wins. Expat may still call a handler after it has been told to stop, which
    // is why each handler first checks ownError.
    void Fail(const char* message)
    {
        if (ownError == nullptr) ownError = message;
        XML_StopParser(parser, XML_FALSE);
    }

    // Applies the text gathered at the current depth. A node that still has no type is inside its
    // key, so the text becomes its name; otherwise it is the value. It must run before depth,
    // takesText or the node's type change, since all three decide where the text goes.
    void FlushText()
    {
        const int d = depth;
        if (!hasText[d]) return;
        if (XNode* node = current[d]; node != nullptr && takesText[d]) {
            if (node->GetType() == XNode::TypeNone) node->SetName(text[d]);
            else node->SetFromText(text[d]);
        }
        text[d].clear();
        hasText[d] = false;
    }

    // Makes or picks up the node for an element and gives it its type. For
    // <key>a</key><integer>5</integer> the key element makes an untyped node, its text names it,
    // and the integer element finds it still current, types it and gathers "5" for it. An unknown
    // element name leaves the node untyped.
    void StartElement(std::string_view name, const XML_Char** attributes)
    {
        if (ownError != nullptr) return;
        if (skipping > 0) {
            ++skipping;
            return;
        }
        FlushText();
        // A node is still current here after a plist or key element, and the value element then
        // fills that same node instead of making a second one.
        int d = depth;
        if (current[d] == nullptr) {
            // The document's value is the first one; what follows it is ignored whole.
            if (d == 0 && root) {
                skipping = 1;
                return;
            }
            // Counted before the node is made, so a refused document never goes beyond the limit.
            if (++nodes > maxNodes) {
                overLimit = true;
                limitMessage = "the document holds more than " + std::to_string(maxNodes) +
                               " values, the most a document of its size may hold";
                return Fail(limitMessage.c_str());
            }
            // The constructor adds the node to the container one level up, which owns it from then
            // on. At depth 0 there is no container, so the root pointer must take it at once.
            auto* node = new XNode(d > 0 ? current[d - 1] : nullptr, XNode::TypeNone);
            if (d == 0) root.reset(node);
            current[d] = node;
        }
        XNode* node = current[d];
        takesText[d] = false;
        // Expat passes names and values in turn, ended by a null pointer. Attributes other than
        // the two below, such as the plist element's version, are passed over.
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const bool isTrue = EqualsIgnoringCase(a[1], "true");
            if (EqualsIgnoringCase(a[0], "visible")) node->SetFlag(XNode::kVisible, isTrue);
            else if (EqualsIgnoringCase(a[0], "locked")) node->SetFlag(XNode::kLocked, isTrue);
        }
        if (EqualsIgnoringCase(name, "key")) {
            takesText[d] = true;
        } else if (EqualsIgnoringCase(name, "dict") || EqualsIgnoringCase(name, "array")) {
            node->SetType(EqualsIgnoringCase(name, "dict") ? XNode::TypeDictionary : XNode::TypeArray);
            // The last usable index is kMaxDepth - 1, so the children's depth must stay below
            // kMaxDepth. Write applies the same test to the deepest container before it writes
            // anything.
            if (d + 1 >= XNode::kMaxDepth) return Fail("the document nests deeper than 64 levels");
            // From here on, elements are children of this node. The new depth may hold leftovers
            // from an earlier container at the same level, so its state is reset.
            depth = ++d;
            current[d] = nullptr;
            takesText[d] = false;
            hasText[d] = false;
            text[d].clear();
        } else if (EqualsIgnoringCase(name, "integer")) {
            node->SetType(XNode::TypeInteger);
            takesText[d] = true;
        } else if (EqualsIgnoringCase(name, "real")) {
            node->SetType(XNode::TypeReal);
            takesText[d] = true;
        } else if (EqualsIgnoringCase(name, "string")) {
            node->SetType(XNode::TypeString);
            takesText[d] = true;
        } else if (EqualsIgnoringCase(name, "data")) {
            node->SetType(XNode::TypeData);
            takesText[d] = true;
        } else if (EqualsIgnoringCase(name, "true") || EqualsIgnoringCase(name, "false")) {
            node->SetBoolean(EqualsIgnoringCase(name, "true"));
        }
    }

    // Finishes an element: applies its text, steps out of a container, then clears the text state
    // at the depth it has come back to. An empty <string/> has no text to apply but keeps the type
    // it got when it started.
    void EndElement(std::string_view name)
    {
        if (ownError != nullptr) return;
        if (skipping > 0) {
            --skipping;
            return;
        }
        FlushText();
        // The plist element adds no depth when it starts, so its end at the top must not take one
        // away; the test for a depth above 0 sees to that.
        if ((EqualsIgnoringCase(name, "plist") || EqualsIgnoringCase(name, "dict") ||
             EqualsIgnoringCase(name, "array")) &&
            depth > 0)
            --depth;
        const int d = depth;
        takesText[d] = false;
        hasText[d] = false;
        text[d].clear();
        // A key's node stays current for the value element that follows it.
        if (current[d] != nullptr && current[d]->GetType() != XNode::TypeNone) current[d] = nullptr;
    }

    void CharacterData(const XML_Char* data, int length)
    {
        if (ownError != nullptr || skipping > 0) return;
        const int d = depth;
        // Drops the blanks between elements, where no node is current or the current one expects
        // no text.
        if (current[d] == nullptr || !takesText[d]) return;
        text[d].append(data, static_cast<size_t>(length));
        hasText[d] = true;
    }
};

// The reader's error report: "name:line: message" on the standard error stream, and the text
// `XML Load Error "message" line N` in the error node when one is given.
void ReportLoadError(const char* name, const char* message, int line, XNode* errorNode)
{
    std::fprintf(stderr, "%s:%d: %s\n", name != nullptr ? name : "XML Load Error", line, message);
    if (errorNode != nullptr) {
        // The string case of SetFromText appends, so the calls below build one message. If the
        // node already holds a string, SetType leaves it alone and the report is added after the
        // earlier text.
        errorNode->SetType(XNode::TypeString);
        errorNode->SetFromText("XML Load Error \"");
        errorNode->SetFromText(message);
        errorNode->SetFromText("\" line " + std::to_string(line));
    }
}

} // namespace

// When the container refuses the node because it is neither a dictionary nor an array, the node is
// not linked to it and still belongs to the caller.
XNode::XNode(XNode* container, Type type)
{
    // Set before AddChild, which reads the flags to decide whether the container becomes dirty.
    flags_ = type;
    if (container != nullptr) container->AddChild(this);
}

// Releases the children but does not take the node out of its containers. A node that a container
// still holds must go through RemoveChild or RemoveChildAt, not be deleted directly.
XNode::~XNode()
{
    ClearValue();
    name_.clear();
    containers_.clear();
}

void XNode::SetFlag(uint32_t flag, bool on)
{
    // The type and the dirty mark share this word with the flags; the mask keeps callers from
    // changing either of them here.
    flag &= kVolatile | kVisible | kLocked;
    flags_ = on ? (flags_ | flag) : (flags_ & ~flag);
}

// Returns 1 when the type changed and 0 when it was already the given one, in which case the value
// is kept. A change drops the old value and releases all children, also between dictionary and
// array. It does not mark the node dirty; callers do that.
int32_t XNode::SetType(Type type)
{
    if (GetType() == type) return 0;
    ClearValue();
    flags_ = (flags_ & ~kTypeMask) | type;
    return 1;
}

// Sums each character's factor times the one before it, so order matters. Setting bit 0x20 makes
// ASCII letters of either case equal: "ab" and "AB" both give 98 * 1 + 99 * 98 = 9800. FindChild
// must fold in the same way, or it would pass over names it should match.
uint32_t XNode::HashName(std::string_view name)
{
    uint32_t hash = 0;
    uint32_t previousFactor = 1;
    for (const char c : name) {
        // Going through signed char gives the same hash whether or not the platform's plain char
        // is signed.
        const uint32_t factor = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c) | 0x20) + 1);
        hash += factor * previousFactor;
        previousFactor = factor;
    }
    return hash;
}

// The hash is kept beside the name for FindChild, so every change of the name has to update both.
void XNode::SetName(std::string_view name)
{
    name_.assign(name);
    nameHash_ = HashName(name_);
}

void XNode::ClearValue()
{
    text_.clear();
    boolean_ = false;
    integer_ = 0;
    real_ = 0.0f;
    std::vector<XNode*> children;
    // The list is emptied before any child is released, so this node never shows a pointer to a
    // child that has just been deleted.
    children.swap(children_);
    for (XNode* child : children)
        if (child != nullptr) ReleaseChild(child);
}

// Removes a single entry. A node placed twice in the same container is listed twice, and each
// release takes one away.
void XNode::ForgetContainer(XNode* container)
{
    const auto it = std::find(containers_.begin(), containers_.end(), container);
    if (it != containers_.end()) containers_.erase(it);
}

// Drops one link and deletes the child if it was the last. The caller takes care of the slot in
// children_, and must not use the child afterwards.
void XNode::ReleaseChild(XNode* child)
{
    child->ForgetContainer(this);
    if (child->containers_.empty()) delete child;
}

// On success the container shares in owning the child; on false nothing is linked and the caller
// keeps it. A volatile child does not make the container dirty.
bool XNode::AddChild(XNode* child)
{
    if (child == nullptr || !IsContainer()) return false;
    child->containers_.push_back(this);
    children_.push_back(child);
    if (!child->IsVolatile()) SetDirty(true);
    return true;
}

bool XNode::SetElement(uint32_t index, XNode* node)
{
    if (node == nullptr || GetType() != TypeArray) return false;
    // Linked before the old element is released: if the same node is already in this slot, it then
    // has a second entry and is not deleted.
    node->containers_.push_back(this);
    // Slots between the old end and the index stay null, so code that walks children_ has to
    // expect empty ones. The sum is made in size_t because it would wrap to 0 for the largest
    // index.
    if (index >= children_.size()) children_.resize(size_t{index} + 1, nullptr);
    if (XNode* old = children_[index]) ReleaseChild(old);
    children_[index] = node;
    if (!node->IsVolatile()) SetDirty(true);
    return true;
}

// Growing adds empty slots and leaves the dirty mark alone. Shrinking removes from the end through
// RemoveChildAt, which releases the elements and marks the change.
bool XNode::SetElementCount(uint32_t count)
{
    if (GetType() != TypeArray) return false;
    if (count >= children_.size()) {
        children_.resize(count, nullptr);
        return true;
    }
    while (children_.size() > count) RemoveChildAt(static_cast<uint32_t>(children_.size() - 1));
    return true;
}

// Removes the first slot that holds the child; a node placed twice keeps its other slot.
bool XNode::RemoveChild(XNode* child)
{
    if (!IsContainer()) return false;
    const auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return false;
    return RemoveChildAt(static_cast<uint32_t>(it - children_.begin()));
}

bool XNode::RemoveChildAt(uint32_t index)
{
    if (!IsContainer() || index >= children_.size()) return false;
    XNode* child = children_[index];
    children_.erase(children_.begin() + index);
    // Read before the release, which may delete the child. Taking out an empty slot counts as a
    // change that is not volatile.
    const bool isVolatile = child != nullptr && child->IsVolatile();
    if (child != nullptr) ReleaseChild(child);
    if (!isVolatile) SetDirty(true);
    return true;
}

XNode* XNode::GetChild(uint32_t index) const
{
    if (!IsContainer() || index >= children_.size()) return nullptr;
    return children_[index];
}

uint32_t XNode::CountChildren(bool includeVolatile) const
{
    if (!IsContainer()) return 0;
    uint32_t count = 0;
    for (const XNode* child : children_)
        if (child != nullptr && (includeVolatile || !child->IsVolatile())) ++count;
    return count;
}

const std::string& XNode::GetText() const
{
    // Gives the other types something lasting to return a reference to.
    static const std::string empty;
    return (GetType() == TypeString || GetType() == TypeData) ? text_ : empty;
}

void XNode::SetInteger(int32_t value)
{
    // Setting the same number again leaves the tree unmarked. Below, the type has to come before
    // the number, since a change of type clears the value.
    if (GetType() == TypeInteger && integer_ == value) return;
    SetType(TypeInteger);
    integer_ = value;
    SetDirty(true);
}

void XNode::SetBoolean(bool value)
{
    SetType(TypeBoolean);
    boolean_ = value;
    SetDirty(true);
}

void XNode::SetReal(float value)
{
    SetType(TypeReal);
    real_ = value;
    SetDirty(true);
}

void XNode::SetString(std::string_view text)
{
    // SetType would keep the old text of a node that is already a string, and SetFromText would
    // then append to it, so the value is cleared directly.
    ClearValue();
    flags_ = (flags_ & ~kTypeMask) | TypeString;
    SetFromText(text);
}

// Reads text according to the type the node already has; it never changes the type. Strings append
// while data is replaced. A boolean looks at the first four characters alone, so "TRUE" and
// "trueish" are true and "1" is false. Types without a text form ignore the text, but the node is
// still marked dirty.
void XNode::SetFromText(std::string_view text)
{
    switch (GetType()) {
    case TypeString: text_.append(text); break;
    case TypeBoolean: boolean_ = text.size() >= 4 && EqualsIgnoringCase(text.substr(0, 4), "true"); break;
    case TypeInteger: integer_ = ParseCInteger(text); break;
    case TypeReal: ParseCReal(text, real_); break;
    case TypeData: text_.assign(text); break;
    default: break;
    }
    SetDirty(true);
}

void XNode::SetDirty(bool on)
{
    if (on) {
        // A dirty node has already marked its containers, so the climb can stop there. A volatile
        // node stops it too, so changes below it do not reach the containers above.
        if (flags_ & (kDirty | kVolatile)) return;
        flags_ |= kDirty;
        for (XNode* container : containers_) container->SetDirty(true);
        return;
    }
    // Clearing goes down through the children and leaves the containers above as they are.
    flags_ &= ~kDirty;
    for (XNode* child : children_)
        if (child != nullptr) child->SetDirty(false);
}

XNode* XNode::FindChild(std::string_view name) const
{
    if (!IsContainer()) return nullptr;
    const uint32_t hash = HashName(name);
    for (XNode* child : children_) {
        // The hash and the length rule out most children before any characters are compared. With
        // duplicate names the first child wins.
        if (child == nullptr || child->nameHash_ != hash || child->name_.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = (child->name_[i] | 0x20) == (name[i] | 0x20);
        if (same) return child;
    }
    return nullptr;
}

void XNode::BecomeContainer(Type type)
{
    SetType(type);
}

// Walks a path such as "a.b[2].c": names lead to children, bracketed numbers to slots, and empty
// components are passed over. With a create option missing steps are made on the way, and those
// made before a later step fails stay in the tree. With kFindRemove the result is null even when
// the removal worked.
XNode* XNode::Find(std::string_view path, uint32_t options)
{
    if (path.empty()) return this;
    const bool create = (options & (kFindCreate | kFindCreateVolatile)) != 0;
    const bool createVolatile = (options & kFindCreateVolatile) != 0;
    XNode* current = this;
    XNode* container = nullptr;
    size_t pos = 0;
    while (true) {
        size_t end = path.find_first_of("[.", pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(pos, end - pos);
        if (!component.empty()) {
            XNode* found = current->FindChild(component);
            if (found == nullptr) {
                if (!create) return nullptr;
                // A node on the way that is not a dictionary becomes one and loses its old value,
                // including the elements of an array.
                if (current->GetType() != TypeDictionary) current->BecomeContainer(TypeDictionary);
                found = new XNode(nullptr, TypeNone);
                found->SetName(component);
                // Only the final name becomes volatile; dictionaries made on the way to it are
                // ordinary nodes. A trailing dot still counts as the end, so "a.b." treats b as
                // last.
                const bool last = end == path.size() || (path[end] == '.' && end + 1 == path.size());
                if (last && createVolatile) found->SetFlag(kVolatile, true);
                current->AddChild(found);
            }
            container = current;
            current = found;
        }
        pos = end;
        if (pos >= path.size()) break;
        if (path[pos] == '.') {
            ++pos;
            if (pos >= path.size()) break;
            continue;
        }
        // "[n]": an element by index.
        ++pos;
        uint64_t index = 0;
        while (pos < path.size() && path[pos] >= '0' && path[pos] <= '9') {
            // Held at UINT32_MAX, since a long run of digits could otherwise wrap round to a
            // small, valid index. No digits at all gives index 0.
            index = std::min<uint64_t>(index * 10 + static_cast<uint64_t>(path[pos] - '0'), UINT32_MAX);
            ++pos;
        }
        XNode* element = index < current->children_.size() && current->IsContainer()
                             ? current->children_[static_cast<size_t>(index)]
                             : nullptr;
        if (element != nullptr) {
            container = current;
            current = element;
        } else {
            if (!create || index >= kMaxPathIndex) return nullptr;
            // An array, or a dictionary that already has children, is extended as it is. An empty
            // dictionary or a plain value is turned into an array, which clears the value.
            const bool keepsType = current->GetType() == TypeArray ||
                                   (current->GetType() == TypeDictionary && !current->children_.empty());
            if (!keepsType) current->BecomeContainer(TypeArray);
            if (index < current->children_.size()) return nullptr; // an existing empty slot
            // Fills up to the index with empty dictionaries: index 2 in an empty array adds three,
            // and the last one is the element asked for. The loop ends because current is a
            // container by now, so AddChild accepts each one.
            while (current->children_.size() <= index) {
                auto* added = new XNode(nullptr, TypeDictionary);
                if (createVolatile) added->SetFlag(kVolatile, true);
                current->AddChild(added);
            }
            container = current;
            current = current->children_.back();
        }
        if (pos < path.size() && path[pos] == ']') ++pos;
        if (pos < path.size() && path[pos] == '.') ++pos;
        if (pos >= path.size()) break;
    }
    // The container is null if the path never left the starting node, for example when it holds
    // only dots; nothing is removed then.
    if ((options & kFindRemove) && container != nullptr) {
        container->RemoveChild(current);
        return nullptr;
    }
    return current;
}

int32_t XNode::Write(Output& sink, uint32_t options) const
{
    sink.options = static_cast<uint16_t>(options);
    sink.status = 0;
    // A tree the reader would refuse is not written at all.
    if (DeepestContainer(*this, 0) + 1 >= kMaxDepth) {
        sink.status = kStatusTooDeep;
        return sink.status;
    }
    TreeWriter writer(sink, options);
    if (options & kWriteDocument) writer.Emit(kDocumentHeader);
    writer.WriteNode(*this, 0, false, true);
    if (options & kWriteDocument) writer.Emit(kDocumentTrailer);
    return sink.status;
}

size_t XNode::MaxNodesFor(size_t size)
{
    // A node, its allocation's overhead, its list of containers and its slot in its container.
    constexpr size_t kNodeCost = sizeof(XNode) + 64;
    return (8 * size + (size_t{16} << 20)) / kNodeCost;
}

std::string XNode::ToDocument(uint32_t options, int32_t& status) const
{
    OutputString sink;
    status = Write(sink, options | kWriteDocument);
    if (status != 0) return {};
    // The file keeps the line ends of the system the format comes from.
    std::string document;
    document.reserve(sink.text.size() + sink.text.size() / 16);
    // Also changes line feeds inside values. The XML reader turns CR LF back into one line feed,
    // and real carriage returns were written as references, so values come back unchanged. This
    // must come before the size check, which needs the final length.
    for (const char c : sink.text) {
        if (c == '\n') document += '\r';
        document += c;
    }
    // What the reader would refuse is not written: the file could not be opened again.
    if (document.size() > kMaxDocumentSize || WrittenNodes(*this, options) > MaxNodesFor(document.size())) {
        status = kStatusTooLarge;
        return {};
    }
    return document;
}

int32_t XNode::WriteFile(const std::string& path, uint32_t options) const
{
    int32_t status = 0;
    const std::string document = ToDocument(options, status);
    // Covers a tree that is too deep, a document that is too large and a failed write to the sink;
    // the caller cannot tell them apart here.
    if (status != 0) return EIO;
    // Cleared so that an older error is not returned as the cause of this one, and copied below
    // before fprintf can change it.
    errno = 0;
    std::string error;
    if (!Platform::ReplaceSharedFile(path, document, error)) {
        const int code = errno;
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return code != 0 ? code : EIO;
    }
    return 0;
}

std::unique_ptr<XNode> XNode::Parse(std::string_view text, const char* name, XNode* errorNode, LoadResult* result)
{
    LoadResult ignored;
    LoadResult& outcome = result != nullptr ? *result : ignored;
    // The default for the returns below; a document that nests too deep keeps it. Too many bytes
    // or too many nodes count as Unreadable instead.
    outcome = LoadResult::Malformed;
    auto report = [&](const char* message, int line) { ReportLoadError(name, message, line, errorNode); };
    if (text.empty()) {
        report("the document is empty", 0);
        return nullptr;
    }
    // Must come before the call to XML_Parse, which takes the length as an int; kMaxDocumentSize
    // has to stay within that range.
    if (text.size() > kMaxDocumentSize) {
        outcome = LoadResult::Unreadable;
        report("the document is too large", 0);
        return nullptr;
    }

    ParseState state;
    state.maxNodes = MaxNodesFor(text.size());
    state.parser = XML_ParserCreate(nullptr);
    if (state.parser == nullptr) return nullptr;
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(
        state.parser,
        [](void* data, const XML_Char* element, const XML_Char** attributes) {
            static_cast<ParseState*>(data)->StartElement(element, attributes);
        },
        [](void* data, const XML_Char* element) { static_cast<ParseState*>(data)->EndElement(element); });
    XML_SetCharacterDataHandler(state.parser, [](void* data, const XML_Char* chars, int length) {
        static_cast<ParseState*>(data)->CharacterData(chars, length);
    });
    // The whole text goes in as one final piece, so the handlers have all run when this returns.
    const XML_Status status = XML_Parse(state.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    // Taken while the parser still exists.
    const int line = static_cast<int>(XML_GetCurrentLineNumber(state.parser));
    if (status != XML_STATUS_OK || state.ownError != nullptr || !state.root) {
        // ParseState's own message comes first, as Expat would merely say that parsing was
        // aborted. The message may point into state, so it is reported before the function
        // returns; the partly built tree then goes with state.root.
        const char* message = state.ownError != nullptr ? state.ownError
                              : status != XML_STATUS_OK ? XML_ErrorString(XML_GetErrorCode(state.parser))
                                                        : "no value in the document";
        if (state.overLimit) outcome = LoadResult::Unreadable;
        report(message, line);
        XML_ParserFree(state.parser);
        return nullptr;
    }
    XML_ParserFree(state.parser);
    // Building the tree marked it dirty through AddChild and the setters. A tree just loaded
    // starts unmarked, so later marks mean real changes.
    state.root->SetDirty(false);
    outcome = LoadResult::Loaded;
    // A member of a local is not moved by itself on return, so the move has to be written out.
    return std::move(state.root);
}

std::unique_ptr<XNode> XNode::LoadFile(const std::string& path, XNode* errorNode, LoadResult* result)
{
    LoadResult ignored;
    LoadResult& outcome = result != nullptr ? *result : ignored;
    // Only a regular file is read (a folder has no document, and opening a FIFO would wait for
    // a writer), and only up to the largest document.
    Platform::SharedFileContent content;
    // A returned value is the error text; an empty result means the read went through, which
    // includes the case of a missing file handled next.
    if (const auto error = Platform::ReadSharedFile(path, kMaxDocumentSize, content)) {
        outcome = LoadResult::Unreadable;
        ReportLoadError(path.c_str(), error->c_str(), 0, errorNode);
        return nullptr;
    }
    // Reported through the result alone, without a message, so the caller can treat an absent file
    // as an ordinary case.
    if (content.missing) {
        outcome = LoadResult::Missing;
        return nullptr;
    }
    // An empty file is no document, and no error either: a writer made it and stopped.
    if (content.text.empty()) {
        outcome = LoadResult::Malformed;
        return nullptr;
    }
    return Parse(content.text, path.c_str(), errorNode, &outcome);
}
