// The database reader: the users, sessions, messages and events of a database file into the log
// model, recognising the users and sessions the model already holds.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/db.hpp"

#include "contract/formats.hpp"

namespace cellaby {

class clsInput : public ombrisk::DescribedParser<clsInput>, public ombrisk::LogSearcher {
public:
    // Stored ID -> 1-based position in the model's Users or Sessions.
    using IdMap = std::unordered_map<std::int64_t, std::int32_t>;

    const std::shared_ptr<ombrisk::MainObject>& MainObject() const { return mainObject_; }
    void SetMainObject(std::shared_ptr<ombrisk::MainObject> m) { mainObject_ = std::move(m); }

    static constexpr ombrisk::ParserProperties kProperties{
        .name = u"Access Database",
        .filterDescription = u"Access Database (*.mdb)",
        .filterPattern = u"*.mdb",
        .extension = u"mdb",
        .handleIO = true,
        .deliverString = true,
        .description = u"Used to import Access Databases",
        .recognises = &ombrisk::db::LooksLikeDatabase,
    };
    // `logData` is the file's path. No file there: nothing happens. Opening the file and reading its
    // users and sessions fail with their error (what was added stays); a participant, receiver or
    // sender the Users table does not hold, and a message or event that cannot be read, are passed
    // over with a warning and the rest go on. A session the model holds already gets only the stored
    // entries it lacks. The file is never written.
    void ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) override;
    // Through the file's text index: the archive is not loaded.
    std::vector<ombrisk::SearchHit> SearchFile(const ombrisk::Text& sPath, const ombrisk::Text& sPattern) override;

    // The model's users for a carriage-return separated list of stored user IDs, in list order. An
    // element that is no number or has no place in the map fails the call.
    static ombrisk::Users UsersFromIds(const ombrisk::Text& sIds, const IdMap& userMap, ombrisk::LogContainer& model);
    // The calendar date of d at midnight.
    static ombrisk::Date DateOnly(ombrisk::Date d);

private:
    std::shared_ptr<ombrisk::MainObject> mainObject_;
};

}  // namespace cellaby
