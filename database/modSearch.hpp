// What the database file offers beyond its three tables, for people and programs that open it: a
// full-text index of the message texts, kept in step by triggers, and readable views; and the
// search through that index, which answers without loading the archive.
#pragma once

#include <cstdint>
#include <vector>

#include "contract/types.hpp"
#include "platform/db.hpp"

namespace cellaby::modSearch {

// The index, its triggers and the views, where the file lacks them, and the index brought up to
// date (a file written before them gets it built from Messages). Not among the TableDefs.
void AddReaders(ombrisk::db::Database& database);
// Indexes the rows added since the index was last brought up to date: every export does at its
// end, a search before it answers, so rows added by a run that was killed are indexed later.
void IndexNewRows(ombrisk::db::Database& database);

struct Hit {
    std::int64_t messageId = 0, sessionId = 0;
    ombrisk::Date date = 0, sessionDate = 0;  // sessionDate 0 when the session has none
    ombrisk::Text sender, senderEmail;        // the sender's first nickname; empty for none
    ombrisk::Text text;
    bool isEvent = false;
};

// The messages and events of the database at sPath whose text holds the words of sPattern in that
// order, compared without regard to case or accents, in table order; at most `limit` (0: all). The
// pattern is a phrase, never the index's query language. A file without the index, or with rows
// the index lacks, gets them indexed first.
std::vector<Hit> Search(const ombrisk::Text& sPath, const ombrisk::Text& sPattern, std::int32_t limit = 0);

}  // namespace cellaby::modSearch
