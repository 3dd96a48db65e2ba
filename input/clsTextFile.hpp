// Reader of Messenger Plus! text logs: header boxes with the participants, then time-stamped entries.
#pragma once

#include "contract/roles.hpp"

namespace quennix {

class clsTextFile : public ombrisk::LogParser {
public:
    ombrisk::Text FileFilter() const override;
    ombrisk::Text FileExtension() const override;
    bool ParserHandleIO() const override;
    ombrisk::Text ParserName() const override;
    bool ParserDeliverString() const override;
    ombrisk::Text ParserDescription() const override;
    void ParserInitialize() override;
    // Skips what fails and goes on; always ends normally.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;
};

}  // namespace quennix
