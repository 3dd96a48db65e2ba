// Reader of Trillian XML logs: session and message elements without a common root, attribute values
// percent-encoded UTF-8, times in seconds since 1970.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "contract/roles.hpp"
#include "platform/xml.hpp"

namespace quennix {

class clsTrillian : public ombrisk::LogParser {
public:
    ombrisk::Text FileFilter() const override;
    ombrisk::Text FileExtension() const override;
    bool ParserHandleIO() const override;
    ombrisk::Text ParserName() const override;
    bool ParserDeliverString() const override;
    ombrisk::Text ParserDescription() const override;
    // No ParserInitialize: the base answers NotSupported.
    // The first failure ends the call with its error; what was added before stays.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;

    // The same for a file's bytes taken as ANSI text, as the MSN Messenger reader hands a log on.
    void ParseAnsi(std::string_view bytes, const std::shared_ptr<ombrisk::LogClass>& logClass);

    // Whether a file's bytes, parsed as they are with several top-level elements kept, give the same
    // nodes as the wrapped ANSI text, so that ParseParsed may take that document.
    static bool ReadsAsParsed(std::string_view bytes);
    // Reads the top-level nodes of a document loaded so (Document::LoadSeveralRoots).
    void ParseParsed(std::unique_ptr<ombrisk::xml::Document> document,
                     const std::shared_ptr<ombrisk::LogClass>& logClass);

    // Seconds after 1970-01-01 00:00:00, every day 86400 seconds, no time-zone conversion.
    static ombrisk::Date UnixTimeToDate(std::int32_t lngSeconds);

private:
    void Parse(const std::function<std::string()>& start, const std::shared_ptr<ombrisk::LogClass>& logClass);
    void Read(ombrisk::xml::Node first, ombrisk::LogClass& log, const ombrisk::Text& logName);
    std::unique_ptr<ombrisk::xml::Document> xml_;  // the document of the last parse
};

}  // namespace quennix
