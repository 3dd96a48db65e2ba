// Bookmarks: marked entries, kept per archive (the set of logs loaded) in the settings store, and
// found again by their session's start and the entry's place and time.
#include <QListWidget>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "MainWindow.hpp"
#include "Models.hpp"
#include "platform/datetext.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace ombrisk::desktop {

namespace {

// "Bookmarks <hash of the loaded logs' names>": one section per archive.
Text SectionOf(const host::Container& container) {
    // The names are sorted before hashing, so the same logs opened in another order find the same
    // section. Adding or removing a log gives another section with its own marks.
    std::vector<Text> names;
    for (const auto& log : container.Logs()) names.push_back(log->LogName());
    std::sort(names.begin(), names.end());
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const Text& n : names) {
        for (char16_t c : n) h = (h ^ c) * 1099511628211ull;
        // A closing unit after each name keeps the boundaries in the hash: "ab", "c" and "a", "bc"
        // would otherwise feed it the same characters.
        h = (h ^ 0xFFFF) * 1099511628211ull;
    }
    return text::U(fmt::format("Bookmarks {:016x}", h));
}

// "session start|entry index|entry time" in ISO form.
Text Describe(const SessionRow& s, int entry) {
    // Entries count from 0 here and the collection from 1, so entry 0 is Item(1). The caller
    // checks the range first.
    const EventPtr& e = s.session->Events().Item(entry + 1);
    return text::U(fmt::format("{}|{}|{}", datetext::FormatIso(s.date), entry,
                               datetext::FormatIso(e->IsMessage() ? e->MessageDate() : e->EventDate())));
}

}  // namespace

void MainWindow::AddBookmark(int session, int entry) {
    if (session < 0 || session >= static_cast<int>(archive_->Sessions().size())) return;
    const SessionRow& s = archive_->Sessions()[static_cast<std::size_t>(session)];
    if (entry < 0 || entry >= s.session->Events().Count()) return;
    // A second mark on the same entry would show as two identical rows, so it is ignored.
    if (std::find(marks_.begin(), marks_.end(), std::make_pair(session, entry)) != marks_.end()) return;
    marks_.emplace_back(session, entry);
    SaveBookmarks();
    ShowBookmarks();
}

void MainWindow::RemoveBookmark(int row) {
    if (row < 0 || row >= static_cast<int>(marks_.size())) return;
    // Rows of the list are indexes into marks_, which is why the list is rebuilt after the erase.
    marks_.erase(marks_.begin() + row);
    SaveBookmarks();
    ShowBookmarks();
}

void MainWindow::OpenBookmark(int row) {
    if (row < 0 || row >= static_cast<int>(marks_.size())) return;
    OpenSession(marks_[static_cast<std::size_t>(row)].first, marks_[static_cast<std::size_t>(row)].second);
}

void MainWindow::SaveBookmarks() {
    const Text section = SectionOf(*container_);
    try {
        std::size_t n = 0;
        for (const auto& [session, entry] : marks_)
            settings::SaveSetting(u"Ombrisk", section, text::U(fmt::format("Mark{}", ++n)),
                                  Describe(archive_->Sessions()[static_cast<std::size_t>(session)], entry));
        // Marks removed since: their keys emptied.
        for (const auto& [key, value] : settings::GetAllSettings(u"Ombrisk", section)) {
            // The marks are numbered afresh from 1, so a shorter list leaves old keys behind: with
            // two marks left of three, n is 2 and Mark3 is emptied. LoadBookmarks skips empty
            // values.
            const std::string k = text::S(key);
            if (k.rfind("Mark", 0) == 0 && std::atoi(k.c_str() + 4) > static_cast<int>(n) && !value.empty())
                settings::SaveSetting(u"Ombrisk", section, key, Text());
        }
    } catch (const Error& e) {
        Report(QString::fromStdString("the bookmarks could not be kept: " + host::DescribeError(e)), false);
    }
}

void MainWindow::LoadBookmarks() {
    marks_.clear();
    const auto& sessions = archive_->Sessions();
    std::vector<std::pair<Text, Text>> stored;
    try {
        // When the settings cannot be read, `stored` stays empty and the archive simply opens
        // without bookmarks.
        stored = settings::GetAllSettings(u"Ombrisk", SectionOf(*container_));
    } catch (const Error&) {
    }
    for (const auto& [key, value] : stored) {
        if (value.empty()) continue;
        const std::string v = text::S(value);
        const auto bar1 = v.find('|'), bar2 = v.find('|', bar1 == std::string::npos ? 0 : bar1 + 1);
        if (bar1 == std::string::npos || bar2 == std::string::npos) continue;
        const std::string start = v.substr(0, bar1), when = v.substr(bar2 + 1);
        const int entry = std::atoi(v.substr(bar1 + 1, bar2 - bar1 - 1).c_str());
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            // The count is checked before Describe, which fetches the entry by its index and needs
            // it to exist.
            if (datetext::FormatIso(sessions[i].date) != start || entry >= sessions[i].session->Events().Count()) continue;
            // The whole description must match, entry time included, so a mark whose entry has
            // moved or changed is not shown on the wrong one.
            if (Describe(sessions[i], entry) != value) continue;
            (void)when;
            marks_.emplace_back(static_cast<int>(i), entry);
            // One stored mark gives at most one row, even if two sessions begin at the same time.
            break;
        }
    }
    ShowBookmarks();
}

void MainWindow::ShowBookmarks() {
    // Filled in the order of marks_, one row per mark: OpenBookmark and RemoveBookmark take the
    // list's row as the index.
    bookmarks_->clear();
    for (const auto& [session, entry] : marks_) {
        const SessionRow& s = archive_->Sessions()[static_cast<std::size_t>(session)];
        const EventPtr& e = s.session->Events().Item(entry + 1);
        QString line = Q(e->Text()).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        // A line of 61 units or more becomes 59 and the ellipsis, 60 in all.
        if (line.size() > 60) line = line.left(59) + QStringLiteral("…");
        new QListWidgetItem(DateText(e->IsMessage() ? e->MessageDate() : e->EventDate()) + QStringLiteral("  ") +
                                (e->Sender() ? Q(e->Sender()->NickName()) + QStringLiteral(": ") : QString()) + line,
                            bookmarks_);
    }
}

}  // namespace ombrisk::desktop
