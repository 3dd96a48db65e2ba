// Shared by the database suites: the host suite's runner of `ombrisk`, models built through the
// host's own log model, and looks into a database file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LogModel.hpp"
#include "HostMainObject.hpp"
#include "host/support.hpp"
#include "platform/db.hpp"

namespace cellaby::testing {

using ombrisk::Date;
using ombrisk::Text;

// 2004-12-31 22:15:30 and the like.
Date At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A container with one log to add sessions to.
struct Model {
    std::shared_ptr<ombrisk::host::Container> container = ombrisk::host::NewContainer();
    std::shared_ptr<ombrisk::LogClass> log = container->NewLog(u"test.txt");

    ombrisk::SessionPtr Session(Date date, const std::vector<ombrisk::ParticipantPair>& participants) {
        return log->AddSession(ombrisk::Variant::FromDate(date), participants);
    }
};

// Every row of a table through the engine, each value as text ("<Null>" for none; dates as ISO text).
std::vector<std::vector<std::string>> Rows(const std::filesystem::path& file, const Text& table);
// The output of `sqlite3 FILE SQL`, or nothing when the sqlite3 command is not installed.
std::optional<std::string> Sqlite(const std::filesystem::path& file, const std::string& sql);

std::string S(const Text& t);

}  // namespace cellaby::testing
