// The three roles a plug-in object plays towards the host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model.hpp"
#include "services.hpp"

namespace ombrisk {

struct PluginMain : Object {
    virtual Text Name() const = 0;
    virtual Text Author() const = 0;
    virtual Text Description() const = 0;
    virtual bool Configurable() const = 0;
    virtual void Initialize(const std::shared_ptr<MainObject>& oMainObject) = 0;
    // Members a library does not have fail with NotSupported.
    virtual void Configure() { throw NotSupported(u"Configure"); }
    virtual Variant Message(std::int32_t uMsgCode, std::int32_t wData, const Variant& lData) {
        (void)uMsgCode, (void)wData, (void)lData;
        throw NotSupported(u"Message");
    }
};

// The path of the file to parse, for a parser that opens the file itself (ParserHandleIO). A type of
// its own, so that a path is never taken for the content of a file or the other way round.
struct LogPath {
    Text path;
};

// What ParseDocument receives: the whole file as text, its bytes, or its path.
using LogData = std::variant<Text, Bytes, LogPath>;

struct LogParser : Object {
    virtual Text FileFilter() const = 0;  // description, one NUL, pattern
    virtual Text FileExtension() const = 0;
    virtual bool ParserHandleIO() const = 0;
    virtual Text ParserName() const = 0;
    virtual bool ParserDeliverString() const = 0;
    virtual Text ParserDescription() const = 0;
    virtual void ParserInitialize() { throw NotSupported(u"ParserInitialize"); }
    virtual void ParseDocument(const LogData& logData, const std::shared_ptr<LogClass>& logClass) = 0;
    // Whether the first bytes of a file (up to kHeadSize) are of this parser's format; nothing when the
    // parser cannot tell. The host chooses the parser of a file by it (and by the extension).
    virtual std::optional<bool> Recognises(std::string_view head) const {
        (void)head;
        return std::nullopt;
    }
    static constexpr std::size_t kHeadSize = 4096;
};

// What a parser that keeps an index of its files finds without reading a file into the log model.
struct SearchHit {
    Text text, sender, senderEmail;  // sender's nickname and e-mail; empty for an entry of nobody
    Date date = 0, sessionDate = 0;  // sessionDate 0 when the session has none
    bool isEvent = false;
};

// Offered besides LogParser by a parser whose files carry a text index (the chat database): the
// entries whose text holds the words of `pattern` in that order, without regard to case or accents.
struct LogSearcher {
    virtual ~LogSearcher() = default;
    virtual std::vector<SearchHit> SearchFile(const Text& path, const Text& pattern) = 0;
};

// Offered besides LogParser by a parser of text (ParserDeliverString) that also reads the text as the
// UTF-8 it is stored in, which spares a large file its whole UTF-16 copy. A host that knows it may
// hand such a parser the text ParseDocument would get as UTF-8 without a BOM (the file's own bytes
// when it is stored so); what it does not goes through ParseDocument. False: the parser took nothing
// from this text and wants it through ParseDocument.
// `release`, when the host gives one, is how the parser tells it that it reads no byte before an
// offset of `text` again: the host may give that memory back (those bytes need not read as they did).
struct Utf8Parser {
    using Release = std::function<void(std::size_t upTo)>;
    virtual ~Utf8Parser() = default;
    virtual bool ParseUtf8(std::string_view text, const std::shared_ptr<LogClass>& logClass,
                           const Release& release = nullptr) = 0;
};

// Offered besides LogParser by a parser that is handed a file's content (ParserHandleIO false) but
// can also open the file itself: a host that knows it hands such a parser the file's LogPath, and
// the parser reads what the content would have given. A large file is then not held as its decoded
// text while the parser reads it.
struct OpensFileItself {
    virtual ~OpensFileItself() = default;
};

// Offered besides LogParser by a parser of XML files that can hand back the document it read, for a
// host that uses the same document further (an exporter merging into the file), so that a large file
// is parsed once. `utf8` is the file's text as the UTF-8 it is stored in, less a BOM; the host hands
// it only for a file that its BOM or encoding declaration leaves UTF-8, so that it reads as the file
// does. The parser reads it as ParseDocument reads the file and hands back the document whole, as
// xml::Source::Utf8TextInPlace with the default xml::LoadOptions parses `utf8`. Null when that parse
// fails: then nothing was read or reported, and the host hands over the file as usual.
struct XmlDocumentParser {
    virtual ~XmlDocumentParser() = default;
    virtual std::shared_ptr<xml::Document> ParseXml(std::string utf8, const std::shared_ptr<LogClass>& logClass) = 0;
};

struct LogExporter : Object {
    virtual Text MenuCaption() const = 0;
    virtual Text FileFilter() const = 0;
    virtual Text FileExtension() const = 0;
    virtual Text ExportName() const = 0;
    virtual bool ExportHandleAll() const = 0;
    virtual bool ExportHandleIO() const = 0;
    virtual bool ExportMayAppend() const = 0;
    virtual Text ExporterDescription() const = 0;
    virtual Text RetriveName(const SessionPtr& session, std::int32_t userIndex) = 0;
    // `item` is a Session for per-session exporters, the LogContainer for ExportHandleIO ones.
    virtual Text ExportLog(const std::shared_ptr<Object>& item, const Text& sExistingFile,
                           const std::shared_ptr<FileOperation>& fileOperation) {
        (void)item, (void)sExistingFile, (void)fileOperation;
        throw NotSupported(u"ExportLog");
    }
    virtual void ExportProc(const std::shared_ptr<LogContainer>& logContainer,
                            const std::shared_ptr<SaveDialog>& saveDialog) {
        (void)logContainer, (void)saveDialog;
        throw NotSupported(u"ExportProc");
    }
};

}  // namespace ombrisk
