// The database writer: every loaded user, session, message and event into one database file,
// merging into an existing file without writing a stored user or session twice.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "contract/formats.hpp"
#include "modGlobal.hpp"
#include "platform/db.hpp"

namespace cellaby {

class clsOutput : public ombrisk::DescribedExporter<clsOutput> {
public:
    const std::shared_ptr<ombrisk::MainObject>& MainObject() const { return mainObject_; }
    void SetMainObject(std::shared_ptr<ombrisk::MainObject> m) { mainObject_ = std::move(m); }

    static constexpr ombrisk::ExporterProperties kProperties{
        .name = u"Access Database",
        .menuCaption = u"",
        .filterDescription = u"Access Database (*.mdb)",
        .filterPattern = u"*.mdb",
        .extension = u"mdb",
        .handleAll = false,
        .handleIO = true,
        .mayAppend = false,
        .description = u"Used to export to a Access Database",
    };

    // A new table: the auto-numbered primary key ID, then the (name, type code) columns in order;
    // returns a table cursor on it.
    ombrisk::db::RecordsetPtr AddTable(ombrisk::db::Database& database, const ombrisk::Text& sName,
                                       const std::vector<std::pair<ombrisk::Text, std::int32_t>>& fields);
    // The e-mail of participant userIndex (1-based); failures reach the host.
    ombrisk::Text RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) override;
    // `item` is the container of all loaded logs. Opening the file, reading what it holds and adding
    // new users fail with their error (what was saved stays, committed); from the first session on a
    // failing step is skipped. Returns "".
    ombrisk::Text ExportLog(const std::shared_ptr<ombrisk::Object>& item, const ombrisk::Text& sExistingFile,
                            const std::shared_ptr<ombrisk::FileOperation>& fileOperation) override;

    // A new database file with its three tables, where no file is. A file this call created and
    // could not complete is removed again.
    modGlobal::LogTables CreateLogDatabase(const ombrisk::Text& sPath);
    static void ClearTags(ombrisk::LogContainer& logs);
    // The first form whose Name equals sName exactly, or null.
    static std::shared_ptr<ombrisk::HostForm> FindByName(const ombrisk::Collection<std::shared_ptr<ombrisk::HostForm>>& forms,
                                                         const ombrisk::Text& sName);

private:
    std::shared_ptr<ombrisk::MainObject> mainObject_;
};

}  // namespace cellaby
