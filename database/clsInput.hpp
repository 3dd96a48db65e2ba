// The database reader: the users, sessions, messages and events of a database file into the log
// model, recognising the users and sessions the model already holds.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "contract/roles.hpp"

namespace cellaby {

class clsInput : public ombrisk::LogParser {
public:
    // Stored ID -> 1-based position in the model's Users or Sessions.
    using IdMap = std::unordered_map<std::int32_t, std::int32_t>;

    const std::shared_ptr<ombrisk::MainObject>& MainObject() const { return mainObject_; }
    void SetMainObject(std::shared_ptr<ombrisk::MainObject> m) { mainObject_ = std::move(m); }

    ombrisk::Text FileFilter() const override;
    ombrisk::Text FileExtension() const override { return u"mdb"; }
    bool ParserHandleIO() const override { return true; }
    ombrisk::Text ParserName() const override { return u"Access Database"; }
    bool ParserDeliverString() const override { return true; }
    ombrisk::Text ParserDescription() const override { return u"Used to import Access Databases"; }
    void ParserInitialize() override {}
    // `logData` is the file's path. No file there: nothing happens. Opening the file and reading its
    // users and sessions fail with their error (what was added stays); a message or event that
    // cannot be read is dropped and the rest go on. The file is never written.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;

    // The model's users for a carriage-return separated list of stored user IDs, in list order. An
    // element that is no number or has no place in the map fails the call.
    static ombrisk::Users UsersFromIds(const ombrisk::Text& sIds, const IdMap& userMap, ombrisk::LogContainer& model);
    // The calendar date of d at midnight.
    static ombrisk::Date DateOnly(ombrisk::Date d);

private:
    std::shared_ptr<ombrisk::MainObject> mainObject_;
};

}  // namespace cellaby
