// Reader of the XML message history of MSN Messenger; a file with several top-level elements is a
// Trillian log and goes to that reader.
#pragma once

#include <memory>

#include "contract/roles.hpp"
#include "platform/xml.hpp"

namespace quennix {

class clsMSNLog : public ombrisk::LogParser {
public:
    ombrisk::Text FileFilter() const override;
    ombrisk::Text FileExtension() const override;
    bool ParserHandleIO() const override;
    ombrisk::Text ParserName() const override;
    bool ParserDeliverString() const override;
    ombrisk::Text ParserDescription() const override;
    // Shows the primary user form and waits until the user proceeds or closes it.
    void ParserInitialize() override;
    // `logData` is the path of the log. Skips what fails and goes on; a malformed file is reported
    // in a message box and adds nothing.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;

    // The part after the last "\" (all of it when there is none).
    ombrisk::Text GetFileName(const ombrisk::Text& sFile) const;
    // The part up to and including the last "\" ("" when there is none).
    ombrisk::Text GetFilePath(const ombrisk::Text& sFile) const;
    // The part before the last "."; fails with an invalid-argument error when there is none.
    ombrisk::Text GetNoExtension(const ombrisk::Text& sFile) const;

    // "A parse error (code) occured in FILE at line L, position P:" + separator + reason.
    static ombrisk::Text ParseErrorText(const ombrisk::xml::ParseError& error, const ombrisk::Text& sFileName,
                                        const ombrisk::Text& separator);
    // Tells the host, at the error's line, that the file could not be read as XML; returns the error a
    // reader that passes its failures on throws (the host then does not report it again).
    static ombrisk::Error ReportParseError(const ombrisk::xml::ParseError& error, const ombrisk::Text& sFileName);

private:
    ombrisk::Text BareFileName(const ombrisk::Text& sFile) const;
    ombrisk::Text LogOwnerName(const ombrisk::Text& sLogName) const;

    ombrisk::Text primaryEmail_;
    ombrisk::Text primaryNick_;
    ombrisk::Text ownerName_;
    std::unique_ptr<ombrisk::xml::Document> xml_;  // the document of the last parse
};

}  // namespace quennix
