// Reader of MSN Messenger contact lists (.ctt): every contact becomes a user of the host.
#pragma once

#include <memory>

#include "contract/roles.hpp"
#include "platform/xml.hpp"

namespace quennix {

class clsContacts : public ombrisk::LogParser {
public:
    ombrisk::Text FileFilter() const override;
    ombrisk::Text FileExtension() const override;
    bool ParserHandleIO() const override;
    ombrisk::Text ParserName() const override;
    bool ParserDeliverString() const override;
    ombrisk::Text ParserDescription() const override;
    void ParserInitialize() override;
    // The first failure ends the call with its error; LogIgnore is set only after the last contact.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;

private:
    std::unique_ptr<ombrisk::xml::Document> xml_;  // the document of the last parse
};

}  // namespace quennix
