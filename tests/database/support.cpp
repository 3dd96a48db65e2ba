// The host suite's runner of the `ombrisk` command is compiled in here too.
#include "host/support.cpp"

#include "support.hpp"

#include <cstdio>

#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

namespace cellaby::testing {

// A date is a number of days with the time as its fraction, so the two parts simply add up: noon
// adds 0.5 to the day's whole number.
Date At(int year, int month, int day, int hour, int minute, int second) {
    return ombrisk::datetext::DateSerial(year, month, day) + ombrisk::datetext::TimeSerial(hour, minute, second);
}

std::string S(const Text& t) { return ombrisk::text::S(t); }

std::vector<std::vector<std::string>> Rows(const std::filesystem::path& file, const Text& table) {
    auto db = modGlobal::Engine().OpenDatabase(ombrisk::text::U(file.string()));
    auto rs = db->OpenRecordset(table);
    std::vector<std::vector<std::string>> rows;
    // The callback takes no row, because rs itself stands on the current one while EachRow moves
    // it along. The fields are read through rs for that reason.
    modGlobal::EachRow(*rs, [&] {
        std::vector<std::string> row;
        for (std::int32_t i = 0; i < rs->FieldCount(); ++i) {
            const ombrisk::Variant v = rs->Fields(i).Value();
            // Null is tested before the kinds, so a missing value does not reach the conversions
            // below. Dates and Booleans come next because the last branch would write them as
            // general values.
            if (v.IsNull())
                row.push_back("<Null>");
            else if (v.kind() == ombrisk::Variant::Kind::Date)
                row.push_back(ombrisk::datetext::FormatIso(v.AsDate()));
            else if (v.kind() == ombrisk::Variant::Kind::Boolean)
                row.push_back(v.AsBool() ? "True" : "False");
            else
                row.push_back(S(ombrisk::number::ToText(v)));
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

std::optional<std::string> Sqlite(const std::filesystem::path& file, const std::string& sql) {
    if (!std::filesystem::exists("/usr/bin/sqlite3")) return std::nullopt;
    // Opened read-only, so that looking does not change the file. Error output is joined to the
    // result, so a failing statement shows its message in the comparison. The SQL stands in single
    // quotes and must contain none.
    const std::string command = "/usr/bin/sqlite3 -readonly '" + file.string() + "' '" + sql + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    // Reads pieces of up to 4096 bytes until fread returns 0, so output of any length is taken
    // whole.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace cellaby::testing
