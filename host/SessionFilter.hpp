// --with, --since and --until: which of the sessions read a command takes.
#pragma once

#include <optional>
#include <string>

#include "LogModel.hpp"

namespace ombrisk::host {

struct SessionFilter {
    std::optional<std::string> with;   // a participant's e-mail, or a part of one of their nicknames
    std::optional<std::string> since;  // ISO (2004-12-31, 2004-12-31 22:15) or the locale's date text
    std::optional<std::string> until;  // the same; a date alone takes in the whole day
    bool Empty() const { return !with && !since && !until; }
};

// Fails as a usage error when a date option does not read; before anything is read.
void CheckFilter(const SessionFilter& filter);

// Drops the sessions the filter does not take from the container. A date that does not read is a
// usage error naming the option.
void ApplyFilter(Container& c, const SessionFilter& filter);

// A date option's value: ISO date with optional time, else a date text of the current locale.
// `endOfDay`: a date alone stands for the end of that day.
Date FilterDate(const std::string& option, const std::string& value, bool endOfDay);

// "2004-12-31 22:15:30": the ISO form with a space, as people read it.
std::string ReadableDate(Date d);

}  // namespace ombrisk::host
