// Shared fixtures of the output tests: private settings, pinned locale, temporary files, small fakes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <unistd.h>

#include "LogModel.hpp"
#include "contract/contract.hpp"
#include "platform/datetext.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace morvath::test {

using ombrisk::Text;

// Gives each caller an empty directory of its own under the system temp path. The process id keeps
// parallel test processes apart and the atomic counter keeps calls within one process apart, so
// process 4242 gets "morvath-files-4242-0", then "-1". The caller has to delete it.
inline std::filesystem::path FreshDir(const std::string& what) {
    static std::atomic<int> counter{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("morvath-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a directory left by an earlier run that ended early may already
    // have this name; without the removal its files would leak into the test.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A settings store of its own for one test, holding the given keys of section "Settings".
class ScopedSettings {
public:
    // Not copyable, because the destructor deletes the directory and a second owner would lose its
    // files.
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;
    ScopedSettings() : ScopedSettings(std::map<Text, Text>{}) {}
    ScopedSettings(std::initializer_list<std::pair<const Text, Text>> values)
        : ScopedSettings(std::map<Text, Text>(values)) {}
    explicit ScopedSettings(const std::map<Text, Text>& values) : dir_(FreshDir("settings")) {
        // The directory is set before the loop; otherwise the values would be saved to whatever
        // store was configured before. The setting is global, so two live instances would compete
        // for it.
        ombrisk::settings::SetConfigDir(dir_);
        for (const auto& [key, value] : values) ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", key, value);
    }
    ~ScopedSettings() {
        // Settings are pointed away from the directory before it is deleted. The error_code
        // overload keeps a failed cleanup from throwing out of a destructor.
        ombrisk::settings::SetConfigDir({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Reads whichever store is configured now, not a particular instance. The unusual default lets
    // a test tell a missing key from one saved as empty text.
    static Text Get(const Text& key, const Text& fallback = u"<absent>") {
        return ombrisk::settings::GetSetting(u"Ombrisk", u"Settings", key, fallback);
    }

private:
    std::filesystem::path dir_;
};

// Sets the process-wide locale for one scope. It ends by setting en_US, not the locale in force
// before, so an inner instance does not bring back an outer one's choice.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name) { ombrisk::datetext::SetLocale(name); }
    ~ScopedLocale() { ombrisk::datetext::SetLocale("en_US"); }
};

class TempDir {
public:
    TempDir() : dir_(FreshDir("files")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

inline Text PathText(const std::filesystem::path& p) { return ombrisk::text::FromUtf8(p.string()); }

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    ombrisk::files::ReplaceAtomically(p, bytes);
}

inline std::string ReadFile(const std::filesystem::path& p) { return ombrisk::files::ReadAll(p); }

// Reads files as the host does: by BOM, else UTF-8 when valid, else the ANSI code page.
struct FileReader : ombrisk::FileOperation {
    int calls = 0;
    Text LoadFile(const Text& path) override {
        // Counted before the read, so a load that throws is counted too.
        ++calls;
        return ombrisk::text::DecodeAuto(ombrisk::files::ReadAll(ombrisk::files::PathOf(path)));
    }
};

struct FailingReader : ombrisk::FileOperation {
    Text LoadFile(const Text& path) override {
        throw ombrisk::Error(ombrisk::err::PermissionDenied, u"FileOperation", u"Permission denied: " + path);
    }
};

struct RecordingSaveDialog : ombrisk::SaveDialog {
    Text answer;  // what the user picks; "" = cancel
    Text filter;
    std::vector<std::pair<std::int32_t, Text>> shown;
    Text Filter() const override { return filter; }
    void SetFilter(const Text& f) override { filter = f; }
    void ShowSave(std::int32_t flags, const Text& title) override { shown.emplace_back(flags, title); }
    // The answer becomes visible only after ShowSave has run, so code that asks for the file
    // without showing the dialog gets the same empty text as a cancel.
    Text File() const override { return shown.empty() ? Text() : answer; }
};

// An event whose members can be made to fail, for the skip-on-error paths.
struct FaultyEvent : ombrisk::LogEvent {
    bool isMessage = true;
    ombrisk::Date date = 0;
    ombrisk::UserPtr sender;
    ombrisk::Users receivers;
    ombrisk::Text text, style;
    // Each flag affects only the getter; the setters still work and the stored value stays
    // readable through the field.
    bool failDate = false, failSender = false, failText = false, failStyle = false;

    static ombrisk::Error Failure() { return ombrisk::Error(5, u"FaultyEvent", u"Invalid procedure call or argument"); }
    bool IsMessage() const override { return isMessage; }
    ombrisk::Date MessageDate() const override {
        if (failDate) throw Failure();
        return date;
    }
    // Goes through MessageDate, so failDate makes both dates throw.
    ombrisk::Date EventDate() const override { return MessageDate(); }
    const ombrisk::UserPtr& Sender() const override {
        if (failSender) throw Failure();
        return sender;
    }
    ombrisk::Users& Receiver() override { return receivers; }
    const ombrisk::Users& Receivers() const override { return receivers; }
    const ombrisk::Text& Text() const override {
        if (failText) throw Failure();
        return text;
    }
    void SetText(const ombrisk::Text& t) override { text = t; }
    const ombrisk::Text& Style() const override {
        if (failStyle) throw Failure();
        return style;
    }
    void SetStyle(const ombrisk::Text& s) override { style = s; }
    std::int32_t EventType() const override { return 0; }
};

// The call fails with exactly this number, source and description.
template <class F>
void ExpectError(F&& call, std::int32_t number, const Text& source, const Text& description) {
    try {
        call();
        // Reached only when the call returned normally. Exceptions of other types are not caught
        // here and pass on to the test framework.
        ADD_FAILURE() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, number);
        EXPECT_EQ(ombrisk::text::S(e.source), ombrisk::text::S(source));
        EXPECT_EQ(ombrisk::text::S(e.description), ombrisk::text::S(description));
    }
}

// 31 December 2004 plus a time of day.
inline ombrisk::Date At(int hour, int minute, int second) {
    // Dates count in days and the time is the fraction added, so At(12, 0, 0) is the day's serial
    // plus 0.5.
    return ombrisk::datetext::DateSerial(2004, 12, 31) + ombrisk::datetext::TimeSerial(hour, minute, second);
}

// A session of the real host model with the given (nickname, e-mail) participants.
struct SessionFixture {
    // Members are initialised in the order declared: the log needs the container, and the session
    // needs the log.
    std::shared_ptr<ombrisk::host::Container> container = ombrisk::host::NewContainer();
    std::shared_ptr<ombrisk::LogClass> log = container->NewLog(u"test.txt");
    ombrisk::SessionPtr session;

    explicit SessionFixture(const std::vector<ombrisk::ParticipantPair>& participants, ombrisk::Date date = At(22, 15, 30))
        : session(log->AddSession(ombrisk::Variant::FromDate(date), participants)) {}

    ombrisk::UserPtr User(int index1) { return session->Participants().Item(index1); }
    // With three participants, Others(2) holds users 1 and 3.
    ombrisk::Users Others(int index1) {
        ombrisk::Users r;
        for (int i = 1; i <= session->Participants().Count(); ++i)
            if (i != index1) r.Add(User(i));
        return r;
    }
    // A message from participant `from` (1-based) to all the others.
    void Say(ombrisk::Date date, int from, const Text& text, const Text& style = Text()) {
        session->AddMessage(date, User(from), Others(from), text, style);
    }
    // Puts `event` at position index1 (1-based) by hand: the model's time ordering would read a date
    // that the event is made to fail on.
    void PlaceAt(int index1, const ombrisk::EventPtr& event) {
        auto& events = session->Events();
        // The pointers are copied out first because Clear empties the very collection they come
        // from. index1 may run from 1 to the count plus one: PlaceAt(2, e) turns a, b into a, e,
        // b, and the last position appends.
        std::vector<ombrisk::EventPtr> all(events.begin(), events.end());
        all.insert(all.begin() + (index1 - 1), event);
        events.Clear();
        for (const auto& e : all) events.Add(e);
    }
};

}  // namespace morvath::test
