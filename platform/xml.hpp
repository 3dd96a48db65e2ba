// A small XML DOM over pugixml. No DTD, no entity expansion beyond the predefined ones, no network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/types.hpp"

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

namespace ombrisk::xml {

// Error codes as the Windows XML parser numbers them (signed 32-bit).
inline constexpr std::int32_t kMultipleRoots = static_cast<std::int32_t>(0xC00CE555u);

struct ParseError {
    std::int32_t errorCode = 0;  // 0 = no error
    std::int32_t line = 0;       // 1-based
    std::int32_t linepos = 0;    // 1-based position in the line
    Text reason;                 // one line, as the parser words it
    Text srcText;                // the offending source line
    Text url;                    // the file, when loaded from one
};

enum class NodeType { Null, Document, Element, Text, CData, Comment, ProcessingInstruction, Declaration };

class Document;
class Node;
struct SlicedReading;
enum class SlicedResult : int;
SlicedResult ReadInSlices(const std::filesystem::path& file, const SlicedReading& reading, ParseError* error);

// Where a document comes from. A file and bytes are decoded by their BOM and encoding declaration
// (UTF-8, UTF-16, ISO-8859-1, windows-1252); text is decoded already, so a declaration is ignored.
// Views (Bytes, FromText, Utf8Text) must stay valid during the Load.
class Source {
public:
    static Source File(std::filesystem::path file);
    static Source Bytes(std::string_view bytes, Text url = Text());
    // Bytes the document parses where they lie and then keeps, which spares a copy of a large text.
    // Parsing changes them, so a failure is located in the bytes that `again` gives, which must be
    // the same. Bytes that cannot be parsed in place (not UTF-8, a BOM, not ending in '>') are copied.
    static Source BytesInPlace(std::string bytes, std::function<std::string()> again, Text url = Text());
    static Source FromText(std::u16string_view text);
    static Source Utf8Text(std::string_view utf8);
    // Utf8Text parsed where it lies and then kept, as BytesInPlace does with bytes; a failure is
    // located in the text that `again` gives, which must be the same.
    static Source Utf8TextInPlace(std::string utf8, std::function<std::string()> again);

private:
    friend class Document;
    enum class Kind { File, Bytes, BytesInPlace, Text, Utf8Text, Utf8TextInPlace } kind_ = Kind::Bytes;
    std::filesystem::path file_;
    std::string_view bytes_;
    std::u16string_view text_;
    std::string owned_;
    std::function<std::string()> again_;
    Text url_;
};

struct LoadOptions {
    // Keep the white-space-only text nodes inside the top-level element, as HTML needs them: in
    // "<b>a</b> <i>b</i>" the space between the words is such a node. Dropped otherwise.
    bool keepWhiteSpaceText = false;
    // For a log written without a common root (a file): when the only fault is a second top-level
    // element (the whole file parsed, no element repeats an attribute), the top-level nodes stay under
    // DocumentNode() while Load fails with kMultipleRoots, which spares parsing the file again.
    bool keepSeveralRoots = false;
    // Sees the bytes of a UTF-8 file before they are parsed in place, and says whether to parse them:
    // when not, Load returns false at once (with no error; the document is empty).
    std::function<bool(std::string_view)> sawBytes;
    // Sees each element child of the document element of a file or of Source::Utf8TextInPlace, in
    // document order, while the parsed tree is checked and before Load returns: a reader's look over
    // its entries then costs no walk of its own over a tree far larger than the cache. What it saw
    // counts only when Load succeeds. It runs on the calling thread but must not change the document:
    // the later children of a large one are checked on other threads meanwhile.
    std::function<void(const Node&)> sawTopChild;
};

// A handle to a node of a Document; copying copies the handle. A null handle answers empty values.
class Node {
public:
    Node() = default;

    bool IsNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    NodeType Type() const;
    Text Name() const;   // element name, PI target
    Text Value() const;  // text / CDATA / comment content, PI data
    // The name as stored, in UTF-8, for comparing without converting; valid while the document lives.
    std::string_view NameUtf8() const;
    // The value as stored, in UTF-8; valid while the document lives.
    std::string_view ValueUtf8() const;

    Node Parent() const;
    Node FirstChild() const;  // any kind
    Node NextSibling() const;

    // Attributes. nullopt when absent.
    std::optional<Text> Attribute(const Text& name) const;
    // The same for a name given in UTF-8, which saves converting it on every call in long loops.
    std::optional<Text> Attribute(std::string_view utf8Name) const;
    // The value as stored, in UTF-8; valid while the document lives and the attribute is not changed.
    std::optional<std::string_view> AttributeUtf8(std::string_view utf8Name) const;
    // Several of them in one pass over the attributes: values[i] for names[i], as AttributeUtf8 gives it.
    void AttributesUtf8(std::span<const std::string_view> names, std::span<std::optional<std::string_view>> values) const;
    void SetAttribute(const Text& name, const Text& value);  // keeps the place of an existing one
    // Appends an attribute without looking for one of that name, for a writer that knows there is
    // none (building a large document, where the lookup and the name's conversion add up).
    void AddAttribute(const char* utf8Name, const Text& value);
    // The same with the value in UTF-8 (a writer that keeps its repeated values so).
    void AddAttributeUtf8(const char* utf8Name, const std::string& utf8Value);

    // found[i] for names[i]: the first descendant element of that name in document order (null when
    // none), in one walk that ends when all are found; for a reader that looks for a few parts of
    // every entry of a large file.
    void FirstDescendants(std::span<const std::string_view> names, std::span<Node> found) const;

    // Each child (of any kind) handed to `note` with a text it may append to, and those texts to
    // `see` on the calling thread, a run of children at a time, in document order: a look over every
    // entry of a large document, whose tree is far larger than the cache. The children of a node that
    // has many are noted on worker threads, several runs at once: `note` must only read, and `see`
    // must not change the document (the workers read it meanwhile).
    void NoteChildren(const std::function<void(const Node& child, std::string& notes)>& note,
                      const std::function<void(std::string_view notes)>& see) const;

    // Descendant elements named `name` (all of them when name is "*"), in document order.
    std::vector<Node> ElementsByName(const Text& name) const;

    // Replaces the children of an element by one text node (none for an empty text).
    void SetText(const Text& text);

    // Tree edits; `child` must come from the same document. Return the inserted node.
    Node AppendChild(const Node& child);
    Node InsertBefore(const Node& child, const Node& reference);  // at the end when reference is null
    // A new element as the last child of this element: CreateElement and AppendChild in one step.
    Node AppendElement(const char* utf8Name);

    bool operator==(const Node& other) const { return node_ == other.node_; }

private:
    friend class Document;
    friend SlicedResult ReadInSlices(const std::filesystem::path&, const SlicedReading&, ParseError*);
    Node(pugi::xml_node_struct* n, Document* d) : node_(n), doc_(d) {}
    pugi::xml_node_struct* node_ = nullptr;
    Document* doc_ = nullptr;
};

// Appends `utf8` as Document::SerializeUtf8 writes a text node's value (`attribute` false) or an
// attribute's value within its double quotes (true), for a writer that prints nodes of its own
// beside a document; a NUL ends it, as it ends a value the document stores.
void AppendEscaped(std::string& out, std::string_view utf8, bool attribute);

// Whether a file of these bytes is read as UTF-8 (Source::File, Source::Bytes): by its BOM, its
// encoding declaration, or for want of both. Source::Utf8Text of the same bytes less a BOM then
// gives the document the file gives.
bool ReadsAsUtf8(std::string_view fileBytes);

// When large documents are printed and checked on worker threads: past the first `minChildren`
// children of an element, the rest go to the workers in runs of at most `runChildren` children or
// about `runBytes` of source. Tests lower them to take those ways with small documents; they must not
// change while a document is loaded or printed.
struct ThreadedWalks {
    std::size_t minChildren = 2048;
    std::size_t runChildren = 4096;
    std::size_t runBytes = std::size_t(1) << 20;
};
// Sets them, giving back what was set before.
ThreadedWalks SetThreadedWalks(const ThreadedWalks& walks);

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Replaces what the document held by what `source` holds. On failure the document is empty (but
    // see keepSeveralRoots) and Error() tells why.
    bool Load(Source source, const LoadOptions& options = {});
    const ParseError& Error() const { return error_; }

    Node DocumentNode();  // the document itself (parent of the top-level nodes)
    Node Root();          // the document element, or null

    Node CreateElement(const Text& name);
    Node CreateTextNode(const Text& text);
    Node CreateProcessingInstruction(const Text& target, const Text& data);
    Node CreateDeclaration(const Text& version = u"1.0");  // <?xml version="1.0"?>

    std::vector<Node> ElementsByName(const Text& name);

    // For a reader that goes once through the children of `parent` in order: removes the children
    // before `next` (all of them when it is null) and gives back the memory they held, for a document
    // parsed where its bytes lie also the whole pages of those bytes that only they took. Handles to
    // the removed nodes must not be used any more.
    void ReleaseChildrenBefore(const Node& parent, const Node& next);

    // No indentation or added white space; the declaration as <?xml version="1.0"?>.
    Text Serialize() const;
    std::string SerializeUtf8() const;
    // The same text handed to `out` piece by piece, so that a large document is never held twice.
    void SerializeUtf8(const std::function<void(std::string_view)>& out) const;
    // As above, with `insert` called where the element `parent`'s child `before` begins (at the end of
    // `parent` when null), to write more of its children there: a writer may keep what it already
    // wrote of a large document as text instead of nodes.
    void SerializeUtf8(const std::function<void(std::string_view)>& out, const Node& parent, const Node& before,
                       const std::function<void()>& insert) const;

private:
    friend class Node;
    friend SlicedResult ReadInSlices(const std::filesystem::path&, const SlicedReading&, ParseError*);
    bool LoadFile(const std::filesystem::path& file, const LoadOptions& options);
    bool LoadBytes(std::string_view bytes, const Text& url);
    bool LoadBytesInPlace(std::string bytes, const std::function<std::string()>& again, const Text& url);
    bool LoadUtf8Text(std::string_view utf8, const std::function<void(pugi::xml_node)>* topChild = nullptr);
    bool LoadUtf8TextInPlace(std::string utf8, const std::function<std::string()>& again, const LoadOptions& options);
    // Parses UTF-8 `bytes` ending in '>' where they lie and keeps them; false (the document empty)
    // when they do not parse. `topChild` as LoadOptions::sawTopChild.
    bool ParseInPlace(std::string bytes, const std::function<void(pugi::xml_node)>* topChild = nullptr);
    std::unique_ptr<pugi::xml_document> doc_;
    pugi::xml_node_struct* scratch_ = nullptr;  // parent of created, not yet inserted nodes
    ParseError error_;
    std::string inPlace_;  // the bytes the nodes lie in, after Source::BytesInPlace
    const char* source_ = nullptr;  // the bytes the nodes lie in after any in-place parse
    bool keepWhiteSpaceText_ = false;
};

// Reads the element children of a large file's document element ("entries") without building the
// tree of the whole file: the file is parsed a slice of whole entries at a time, twice (once to check
// it all and let `noteEntry` look at every entry, then to let `readEntry` read them), so the tree in
// memory is a slice's, not twenty times it, and stays in cache while it is read.
struct SlicedReading {
    // Each entry (element) of a slice in document order, on the thread that checks the slice (pass
    // one checks several slices at once, on other threads): what it appends to `notes` is handed to
    // seeNotes, slice by slice in document order, on the calling thread. What was seen counts only
    // when the reading comes to `beforeReading`.
    std::function<void(const Node& entry, std::string& notes)> noteEntry;
    std::function<void(std::string_view notes)> seeNotes;
    // Called once, after every entry was seen and the whole file found to load without fault.
    std::function<void()> beforeReading;
    // Each entry again, in document order, on the calling thread (the slices are parsed ahead on
    // other threads); the node lives until the call returns.
    std::function<void(const Node&)> readEntry;
    // Each entry that readEntry will get, on the thread that parses its slice ahead: what it appends
    // to `prepared` (pure data, such as decoded texts) is handed to seePrepared on the calling thread
    // just before that slice's entries are read.
    std::function<void(const Node& entry, std::string& prepared)> prepareEntry;
    std::function<void(std::string_view prepared)> seePrepared;
    // The entries are the file's top-level nodes (a log written without a common root, read as
    // LoadOptions::keepSeveralRoots keeps it): every one is handed to readEntry, comments, PIs and a
    // leading declaration too. A file with text at the top is not sliced.
    bool topLevel = false;
    // Sees the bytes of each slice before pass one parses them; false leaves the file to the Load.
    // Pass one checks several slices at once on other threads: this may be called from any of them,
    // for several slices at a time and in no set order.
    std::function<bool(std::string_view)> sawSlice;
    std::size_t sliceBytes = std::size_t(1) << 20;
};

enum class SlicedResult : int {
    NotSliced,  // nothing was read (a small file, one Load would not load whole, or entries that do
                // not part cleanly): Load it as usual, and forget what seeNotes saw
    Read,       // every entry was read, as a Load of the file and a walk of its entries would give them
    Failed      // the file changed between the two passes: `error` tells; some entries were read
};

// Slices only a UTF-8 file whose Load (with LoadOptions{}) succeeds and whose entries part where the
// markup allows for it; any doubt gives NotSliced before readEntry is first called.
SlicedResult ReadInSlices(const std::filesystem::path& file, const SlicedReading& reading, ParseError* error);

}  // namespace ombrisk::xml
