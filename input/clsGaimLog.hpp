// Reader of Gaim and Pidgin conversation logs in HTML: one session per "Conversation with" heading,
// two participants (the account, then the buddy), messages told apart by their colour.
#pragma once

#include <cstdint>
#include <memory>

#include "contract/roles.hpp"
#include "platform/xml.hpp"

namespace quennix {

class clsGaimLog : public ombrisk::LogParser {
public:
    ombrisk::Text FileFilter() const override;
    ombrisk::Text FileExtension() const override;
    bool ParserHandleIO() const override;
    ombrisk::Text ParserName() const override;
    bool ParserDeliverString() const override;
    ombrisk::Text ParserDescription() const override;
    void ParserInitialize() override;
    // `logData` is the file's bytes. A file the XML parser refuses is reported in a message box and
    // adds nothing; any other failure ends the call with its error, keeping what was added before.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;

    // The part after the last "\" (all of it when there is none).
    ombrisk::Text GetFileName(const ombrisk::Text& sFile) const;
    // Sets the elements lngStart to lngEnd (inclusive) to bValue; nothing when lngEnd < lngStart.
    // An index outside the array fails with "Subscript out of range".
    void SetArray(ombrisk::Bytes& bArray, std::int32_t lngStart, std::int32_t lngEnd, std::uint8_t bValue) const;
    // Index of the first element equal to bValue; one below the first index (-1) when there is none.
    std::int32_t FindValue(const ombrisk::Bytes& bArray, std::uint8_t bValue) const;
    // sText from position lngStart (1-based) with lngEnd characters cut off its end; "" when
    // nothing is left. A start below 1 or a negative cut fails with "Invalid procedure call".
    ombrisk::Text GetSection(const ombrisk::Text& sText, std::int32_t lngStart, std::int32_t lngEnd) const;

private:
    std::unique_ptr<ombrisk::xml::Document> xml_;  // the document of the last parse
};

}  // namespace quennix
