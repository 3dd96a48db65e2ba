// The desktop window under a real X display, driven as a user drives it.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "Samples.hpp"
#include "MainWindow.hpp"
#include "Models.hpp"
#include "QtToolkit.hpp"
#include "Statistics.hpp"
#include "gui/gdi.hpp"
#include "host/support.hpp"
#include "platform/datetext.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace ombrisk::desktop {
namespace {
namespace fs = std::filesystem;

using ombrisk::testing::Ombrisk;
// The shared samples of real logs, read in place.
fs::path Sample(const std::string& name) { return fs::path(OMBRISK_SAMPLES) / name; }
using ombrisk::testing::TempDir;

// One application object for the whole process, made at the first call. Qt keeps a reference to
// argc and uses argv for as long as the object lives, so they are static. The 0 in setenv leaves a
// platform already chosen in the environment as it is.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_desktop";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// A window over the build's plug-ins, with its own settings folder.
class Desktop : public ::testing::Test {
protected:
    // The order matters. The display is checked before App(), since QApplication ends the process
    // when it cannot connect to one. The settings folder is set before Start(), so that the window
    // reads and writes the temporary folder and not the user's own settings.
    void SetUp() override {
        if (!gdi::DisplayAvailable()) GTEST_SKIP() << "no X display";
        OMBRISK_REQUIRE_SAMPLE(fs::exists(Sample("msnplus_txt")), Sample("msnplus_txt"));
        App();
        settings::SetConfigDir(config_.path());
        Start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // A new run of `ombrisk gui` with these command-line options (the primary user's as RunGui passes them).
    void Start(std::optional<std::string> primaryEmail = std::nullopt, std::optional<std::string> primaryNick = std::nullopt) {
        // The old window goes first, because it was built on the context that is replaced further
        // down.
        window_.reset();
        host::GlobalOptions options;
        options.configDir = config_.path().string();
        options.locale = "en_US";
        options.primaryEmail = primaryEmail;
        options.primaryNick = primaryNick;
        // The context writes to the fixture's own streams, so what it prints does not mix with the
        // test output.
        ctx_ = std::make_unique<host::CliContext>(options, out_, err_, false, false);
        QtToolkit::Options answers;
        // The options go to the toolkit too, since it is the toolkit that answers the primary
        // user's form. Without a value here the form comes up.
        if (primaryEmail) answers.primaryEmail = text::U(*primaryEmail);
        if (primaryNick) answers.primaryNick = text::U(*primaryNick);
        toolkit_ = std::make_shared<QtToolkit>(answers);
        host::CliContext::Face face;
        face.toolkit = toolkit_;
        // The window is looked up when a message comes, not when the callback is made. It does not
        // exist yet while ctx_->Start runs, hence the check, and a test may put another window in
        // its place later.
        face.report = [this](const std::string& m, bool) {
            if (window_) window_->Report(QString::fromStdString(m), true);
        };
        // The context is started before the window is built on it, and both use the same toolkit.
        ctx_->Start(face);
        window_ = std::make_unique<MainWindow>(*ctx_, toolkit_);
        window_->show();
    }
    // Runs after a skipped SetUp as well, when these pointers are still empty and resetting them
    // does nothing. The window goes before the context it refers to, and the current toolkit is
    // cleared last, so the next test starts without one.
    void TearDown() override {
        window_.reset();
        ctx_.reset();
        ui::SetCurrent(nullptr);
    }

    // What `ombrisk show --json` makes of the same files.
    nlohmann::json ShowJson(const std::vector<std::string>& files) {
        // Runs the command with the same settings folder as the window, so stored answers such as
        // the primary user count for both sides of a comparison.
        std::vector<std::string> args = {"show", "--json"};
        args.insert(args.end(), files.begin(), files.end());
        auto run = Ombrisk(config_.path(), args);
        EXPECT_FALSE(run.out.empty()) << run.err;
        // Empty output becomes an empty object, so the caller's comparison fails with its own
        // message instead of a parse error.
        return run.out.empty() ? nlohmann::json::object() : nlohmann::json::parse(run.out);
    }
    static QStringList Q(const std::vector<std::string>& files) {
        QStringList out;
        for (const auto& f : files) out << QString::fromStdString(f);
        return out;
    }
    // Presses the button once the form's dialog is up (forms shown from the reading thread).
    static void WhenShown(const QString& form, std::function<void(QDialog&)> act) {
        // A form asked during a load blocks the caller, so nothing after the load can press its
        // buttons. A timer set up beforehand still fires in the event loop that runs meanwhile,
        // and looks every 20 ms for a visible dialog with the form's name.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, form, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                if (d && d->objectName() == form && d->isVisible()) {
                    // Stopped before act runs, because act may wait in an event loop of its own
                    // and the timer would then call it a second time. Deleted later, since this
                    // code is running from the timer's own signal.
                    timer->stop();
                    timer->deleteLater();
                    act(*d);
                    return;
                }
            }
        });
        timer->start(20);
    }

    // Members are destroyed in reverse order, so the settings folder and the two streams outlive
    // the context and the window that use them.
    TempDir config_;
    std::ostringstream out_, err_;
    std::unique_ptr<host::CliContext> ctx_;
    std::shared_ptr<QtToolkit> toolkit_;
    std::unique_ptr<MainWindow> window_;
};

// Text logs of two formats. Their order counts: contacts are compared with the command's output by
// position, and the bookmark test opens files[0] alone as its different set of logs.
std::vector<std::string> TextSamples() {
    std::vector<std::string> files;
    for (const char* f : {"msnplus_txt/basic.txt", "msnplus_txt/same-nick.txt", "gaim_html/chat.html",
                          "gaim_html/2008-01-15.071445-0500PST.html"})
        files.push_back(Sample(f).string());
    return files;
}

TEST_F(Desktop, SamplesShowTheContactsSessionsAndEntriesThatShowJsonHas) {
    const auto files = TextSamples();
    window_->OpenPaths(Q(files));
    const auto json = ShowJson(files);
    const Archive& a = window_->CurrentArchive();
    // With more than one user the comparison by position also checks the order.
    ASSERT_GT(json["users"].size(), 1u);
    ASSERT_EQ(a.Contacts().size(), json["users"].size()) << window_->Problems().join('\n').toStdString();
    for (std::size_t i = 0; i < a.Contacts().size(); ++i) {
        EXPECT_EQ(text::S(a.Contacts()[i].user->Email()), json["users"][i]["email"]) << i;
        EXPECT_EQ(text::S(a.Contacts()[i].user->NickName()), json["users"][i]["nickname"]) << i;
    }
    ASSERT_EQ(a.Sessions().size(), json["sessions"].size());
    EXPECT_EQ(window_->SessionsView()->model()->rowCount(), static_cast<int>(json["sessions"].size()));
    // Newest first; each session's entries in the conversation view as show has them.
    for (std::size_t i = 1; i < a.Sessions().size(); ++i) EXPECT_GE(a.Sessions()[i - 1].date, a.Sessions()[i].date);
    std::int64_t entries = 0;
    for (std::size_t i = 0; i < a.Sessions().size(); ++i) {
        window_->OpenSession(static_cast<int>(i));
        const int rows = window_->Conversation()->rowCount();
        entries += rows;
        // The window has its sessions newest first, and nothing is assumed here about the order in
        // the JSON. A session is therefore looked for by its number of entries and the text of its
        // first entry.
        bool found = false;
        for (const auto& s : json["sessions"]) {
            // The check for 0 rows also keeps the next line from reading the first entry of an
            // empty session.
            if (static_cast<int>(s["entries"].size()) != rows || rows == 0) continue;
            found = s["entries"][0]["text"] == window_->Conversation()->index(0).data(Qt::UserRole).toString().toStdString();
            if (found) break;
        }
        EXPECT_TRUE(found || rows == 0) << "session " << i;
    }
    // Two sessions of the window could have matched the same JSON session above. Comparing the
    // total number of entries shows whether any were lost or counted twice.
    std::int64_t expected = 0;
    for (const auto& s : json["sessions"]) expected += static_cast<std::int64_t>(s["entries"].size());
    EXPECT_EQ(entries, expected);
    // The contact filter and a contact's sessions.
    QTest::keyClicks(window_->ContactFilter(), QString::fromStdString(json["users"][0]["nickname"]));
    EXPECT_GE(window_->ContactsView()->model()->rowCount(), 1);
    // The index is that of the archive's contact, as the next line shows, whatever rows the filter
    // has left in the view.
    window_->SelectContact(0);
    EXPECT_EQ(window_->ShownSessions().size(), static_cast<std::size_t>(a.Contacts()[0].sessions));
}

TEST_F(Desktop, StatisticsCountTheMessagesOfTheSessionsShown) {
    window_->OpenPaths(Q(TextSamples()));
    const Archive& a = window_->CurrentArchive();
    // -1 stands for no chosen contact, so all sessions are shown; 0 and 1 are the first two
    // contacts of the archive.
    for (int contact : {-1, 0, 1}) {
        window_->SelectContact(contact);
        Statistics* stats = window_->StatisticsPage();
        int messages = 0, perMonth = 0, perContact = 0;
        // The expected number is added up from the session rows, independently of the statistics
        // page, and both of its breakdowns are then held against it.
        for (int i : window_->ShownSessions()) messages += a.Sessions()[static_cast<std::size_t>(i)].messages;
        for (const auto& m : stats->PerMonth()) perMonth += m.messages;
        for (const auto& [c, n] : stats->PerContact()) perContact += n;
        EXPECT_GT(messages, 0) << contact;
        // A message without a usable date belongs to no month, so the months alone may come to
        // less than the total.
        EXPECT_EQ(perMonth + stats->Undated(), messages) << contact;
        EXPECT_EQ(perContact, messages) << contact;  // every sender of the samples is a contact
        // The contacts must be listed from the most messages to the fewest. Equal counts may stand
        // next to each other.
        for (std::size_t i = 1; i < stats->PerContact().size(); ++i)
            EXPECT_GE(stats->PerContact()[i - 1].second, stats->PerContact()[i].second);
    }
    window_->SelectContact(-1);
    // With all sessions shown, a contact's count must be the archive's own total for that contact.
    // The first part of the pair is the contact's index in the archive.
    for (const auto& [c, n] : window_->StatisticsPage()->PerContact())
        EXPECT_EQ(n, a.Contacts()[static_cast<std::size_t>(c)].messages) << c;
}

TEST_F(Desktop, BookmarksComeBackWithTheSameLogsAndOpenTheirEntry) {
    const auto files = TextSamples();
    window_->OpenPaths(Q(files));
    // The last index is the oldest session, as they are listed newest first. It differs from
    // session 0, used for the second bookmark, as long as there are at least two sessions.
    const int last = static_cast<int>(window_->CurrentArchive().Sessions().size()) - 1;
    window_->OpenSession(last, 1);
    ASSERT_FALSE(window_->ConversationView()->actions().isEmpty());
    // The action has no argument and works on the entry the view stands on, which is entry 1 from
    // the OpenSession call above.
    window_->ConversationView()->actions().front()->trigger();  // its context menu's "Bookmark this entry"
    window_->AddBookmark(0, 0);
    window_->AddBookmark(0, 0);  // once only
    ASSERT_EQ(window_->Bookmarks().size(), 2u);
    // Another window with the same logs finds them; with other logs, none.
    window_ = std::make_unique<MainWindow>(*ctx_, toolkit_);
    // Bookmarks are looked at after the logs are opened, because they belong to a set of logs and
    // not to the window.
    window_->OpenPaths(Q(files));
    ASSERT_EQ(window_->Bookmarks().size(), 2u);
    // The bookmarks keep the order in which they were added, so the first is the one made through
    // the menu.
    EXPECT_EQ(window_->Bookmarks()[0], std::make_pair(last, 1));
    window_->OpenBookmark(0);
    EXPECT_EQ(window_->CurrentSession(), last);
    EXPECT_EQ(window_->ConversationView()->currentIndex().row(), 1);
    window_->RemoveBookmark(0);
    window_ = std::make_unique<MainWindow>(*ctx_, toolkit_);
    window_->OpenPaths(Q(files));
    // Removing the first bookmark has to be stored as well: a third window finds just the other
    // one.
    EXPECT_EQ(window_->Bookmarks(), (std::vector<std::pair<int, int>>{{0, 0}}));
    window_ = std::make_unique<MainWindow>(*ctx_, toolkit_);
    // One of the four files is a different set of logs, even though its sessions were among those
    // bookmarked before.
    window_->OpenPaths(Q({files[0]}));
    EXPECT_TRUE(window_->Bookmarks().empty());
}

TEST_F(Desktop, ADroppedFolderIsReadWholeKeptAmongTheRecentAndShownByDay) {
    const fs::path folder = Sample("gaim_html");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    // The events are sent straight to the window, without the mouse. Qt delivers a drop only where
    // the entering drag was accepted, so that is checked before the drop is sent.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    // The drop may return before the folder is read, so this waits for the first sessions to
    // appear: at most 200 rounds of 20 ms, 4 seconds in all.
    for (int i = 0; i < 200 && window_->CurrentArchive().Sessions().empty(); ++i) QTest::qWait(20);
    const auto json = ShowJson({folder.string()});
    ASSERT_GE(json["logs"].size(), 3u);  // the folder and those below it
    EXPECT_EQ(window_->CurrentArchive().Sessions().size(), json["sessions"].size());
    // What is no chat log is passed over with the note show gives, not listed as a failure.
    const auto run = Ombrisk(config_.path(), {"--locale", "en_US", "show", folder.string()});
    // The window keeps its notes as separate lines without an end, while the command ends its
    // output with a line break. One is added here to make the two comparable.
    EXPECT_EQ(window_->Problems().join('\n').toStdString() + "\n", run.err);
    EXPECT_EQ(window_->RecentFiles().value(0).toStdString(), fs::weakly_canonical(folder).string());
    // The calendar has every session under its day; a date range keeps the sessions within it.
    int leaves = 0;
    // Rows that stand for a session carry data under UserRole, and the rows that group them do
    // not. Counting the ones with data therefore counts sessions.
    for (QTreeWidgetItemIterator it(window_->CalendarTree()); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).isValid()) ++leaves;
    EXPECT_EQ(leaves, static_cast<int>(window_->CurrentArchive().Sessions().size()));
    // The first session is the newest, so its day is sure to have at least one session for the
    // range below.
    const Date newest = window_->CurrentArchive().Sessions().front().date;
    const auto p = datetext::Split(newest);
    // The same day as start and end: both ends belong to the range, otherwise nothing would be
    // left.
    window_->SetDateRange(QDate(p.year, p.month, p.day), QDate(p.year, p.month, p.day));
    // Without this an empty list would pass the loop below with nothing checked.
    ASSERT_FALSE(window_->ShownSessions().empty());
    for (int i : window_->ShownSessions())
        EXPECT_EQ(datetext::DateOnly(window_->CurrentArchive().Sessions()[static_cast<std::size_t>(i)].date),
                  datetext::DateOnly(newest));
    window_->SetDateRange(std::nullopt, std::nullopt);
    EXPECT_EQ(window_->ShownSessions().size(), window_->CurrentArchive().Sessions().size());
}

TEST_F(Desktop, AFileThatFailsIsListedWithTheCliTextAndTheOthersLoad) {
    TempDir dir;
    // The file is never created. It comes first in the list, so the good file after it shows that
    // the reading goes on past a failure.
    const fs::path missing = dir / "gone.txt";
    std::vector<std::string> files = {missing.string(), Sample("msnplus_txt/basic.txt").string()};
    window_->OpenPaths(Q(files));
    auto run = Ombrisk(config_.path(), {"show", missing.string()});
    ASSERT_FALSE(window_->Problems().isEmpty());
    // The failure has to read word for word like the command's error output, which ends with a
    // line break that the window's list leaves out.
    EXPECT_EQ(window_->Problems().front().toStdString() + "\n", run.err);
    EXPECT_GT(window_->CurrentArchive().Sessions().size(), 0u);
}

TEST_F(Desktop, SearchFindsAMessageWithoutCaseOrAccentsAndOpensItsSession) {
    window_->OpenPaths(Q(TextSamples()));
    const Archive& a = window_->CurrentArchive();
    // A message in the middle of the archive, searched for in capitals.
    const SessionRow& row = a.Sessions()[a.Sessions().size() / 2];
    // Entries count from 0 in the window and from 1 in the log model, hence the + 1 below. With 7
    // entries this gives entry 3, which is Item(4).
    const int entry = row.session->Events().Count() / 2;
    const QString text = desktop::Q(row.session->Events().Item(entry + 1)->Text());
    // A very short text would make a poor pattern, matching all over the archive.
    ASSERT_GE(text.size(), 4);
    const QString needle = text.mid(0, std::min<qsizetype>(text.size(), 12)).toUpper();
    window_->SearchBox()->setText(needle);
    QTest::keyClick(window_->SearchBox(), Qt::Key_Return);
    ASSERT_FALSE(window_->Results().empty());
    // The same words may occur in other entries too, so the hit for exactly this session and entry
    // is picked out of the results before it is opened.
    int row_ = -1;
    for (std::size_t i = 0; i < window_->Results().size(); ++i)
        if (&a.Sessions()[static_cast<std::size_t>(window_->Results()[i].session)] == &row &&
            window_->Results()[i].entry == entry)
            row_ = static_cast<int>(i);
    ASSERT_GE(row_, 0);
    window_->OpenResult(row_);
    EXPECT_EQ(&a.Sessions()[static_cast<std::size_t>(window_->CurrentSession())], &row);
    EXPECT_EQ(window_->ConversationView()->currentIndex().row(), entry);
}

TEST(Folding, IgnoresCaseAndAccents) {
    struct Case {
        const char* name;
        std::u16string text, query;
        bool found;
    } cases[] = {
        {"capitals", u"Hello there", u"HELLO", true},
        {"accents in the text", u"Début de la session", u"debut", true},
        {"accents in the query", u"Debut", u"DÉBUT", true},
        {"german sharp s stays", u"Straße", u"strasse", false},
        {"other words", u"Hello", u"world", false},
    };
    // Both sides are folded and then compared as plain text, so "Début de la session" and "debut"
    // meet as the same letters. Folding does not turn one letter into two, which is why "strasse"
    // does not find "Straße".
    for (const auto& c : cases)
        EXPECT_EQ(FoldForSearch(c.text).find(FoldForSearch(c.query)) != std::u16string::npos, c.found) << c.name;
}

// Every file below `dir`, relative name → bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Names are taken relative to the folder, so trees written to two different temporary folders
    // can be equal. Folders themselves are left out and count only through the files in them.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = ombrisk::testing::ReadBytes(e.path());
    return out;
}

TEST_F(Desktop, ExportFromTheMenuWritesWhatConvertWrites) {
    const auto files = TextSamples();
    window_->OpenPaths(Q(files));
    struct Case {
        const char* key;
        bool folder;
        const char* file;  // the one target of an exporter that takes everything
    } cases[] = {{"MessengerPlus", true, ""}, {"Gaim Chat-log", true, ""}, {"Contacts", false, "contacts.ctt"},
                 {"Access Database", false, "logs.mdb"}};
    for (const auto& c : cases) {
        // Two new folders for each exporter, so no file of an earlier round can make a later
        // comparison pass or fail.
        TempDir viaWindow, viaConvert;
        // An exporter that writes many files is given the folder itself, one that writes a single
        // file a path inside it.
        const fs::path windowTarget = c.folder ? viaWindow.path() : viaWindow / c.file;
        const fs::path convertTarget = c.folder ? viaConvert.path() : viaConvert / c.file;
        // Takes the place of the dialog that asks for a target, and checks that the window asks
        // for the right kind. It refers to variables of this round, so it is set anew in each
        // round before the action is triggered.
        window_->chooseTarget = [&](LogExporter&, bool folder) {
            EXPECT_EQ(folder, c.folder) << c.key;
            return QString::fromStdString(windowTarget.string());
        };
        window_->SetExportScope(ExportScope::Everything);
        // The menu's actions carry the exporter's key as their object name, the same key that is
        // given to convert below.
        QAction* action = window_->ExportMenu()->findChild<QAction*>(QString::fromUtf8(c.key));
        ASSERT_NE(action, nullptr) << c.key;
        action->trigger();
        std::vector<std::string> args = {"convert", "--to", c.key, "--output", convertTarget.string()};
        args.insert(args.end(), files.begin(), files.end());
        Ombrisk(config_.path(), args);
        if (std::string(c.key) == "Access Database") {
            // A database is compared by what it holds.
            ASSERT_TRUE(fs::exists(windowTarget)) << window_->Problems().join('\n').toStdString();
            const auto held = ShowJson({windowTarget.string()})["sessions"];
            // Two failed exports would also be equal, so there has to be something to compare.
            EXPECT_FALSE(held.empty());
            EXPECT_EQ(held, ShowJson({convertTarget.string()})["sessions"]);
            continue;
        }
        const auto a = Tree(viaWindow.path()), b = Tree(viaConvert.path());
        // As with the database, two empty folders must not count as a match.
        EXPECT_FALSE(a.empty()) << c.key;
        EXPECT_EQ(a, b) << c.key;
    }
}

TEST_F(Desktop, CancelInTheProgressDialogStopsBeforeTheNextSession) {
    window_->OpenPaths(Q(TextSamples()));
    TempDir out;
    window_->chooseTarget = [&](LogExporter&, bool) { return QString::fromStdString(out.path().string()); };
    // Cancel as soon as the dialog shows: before the first session.
    auto* timer = new QTimer;
    // An interval of 0 fires whenever the event loop has nothing else to do, so the cancel comes
    // at the first moment the export lets events through.
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->objectName() == "frmProgress" && p->isVisible()) {
                p->cancel();
                timer->stop();
                timer->deleteLater();
            }
    });
    timer->start();
    // The timer has to be running by now, because the export keeps this line busy until it has
    // finished or been cancelled.
    window_->Export(u"MessengerPlus");
    // Nothing at all may be written, not even the first session, since the cancel came before it.
    EXPECT_TRUE(fs::is_empty(out.path()));
    ASSERT_FALSE(window_->Problems().isEmpty());
    EXPECT_TRUE(window_->Problems().back().startsWith("Export cancelled")) << window_->Problems().back().toStdString();
}

TEST_F(Desktop, TheOptionsDialogIsTheFormAndWritesTheSettingsItBinds) {
    QAction* morvath = window_->OptionsMenu()->findChild<QAction*>(QStringLiteral("Morvath"));
    ASSERT_NE(morvath, nullptr);
    // The dialog does not block: trigger returns with the form still open, and the code below can
    // look for it and use it.
    morvath->trigger();
    QDialog* dialog = nullptr;
    // The form is found by its object name among the top-level widgets, since the window does not
    // hand out a pointer to it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmSettings" && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Output Settings");
    // Twips at 15 to the pixel (the display's dpi scales them).
    const double scale = dialog->logicalDpiX() / 96.0;
    auto* ok = dialog->findChild<QPushButton*>("cmdOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_NEAR(ok->geometry().left(), 3960 / 15.0 * scale, 1);
    EXPECT_NEAR(ok->geometry().width(), 1215 / 15.0 * scale, 1);
    EXPECT_EQ(ok->text(), "&Ok");
    auto* wrap = dialog->findChild<QCheckBox*>("chkWordWrap");
    auto* time = dialog->findChild<QCheckBox*>("chkMessageTime");
    auto* length = dialog->findChild<QLineEdit*>("txtMaxLenght");
    ASSERT_TRUE(wrap && time && length);
    EXPECT_TRUE(wrap->isChecked());  // the defaults of an empty store
    EXPECT_EQ(length->text(), "-1");
    // The order wraps round: the last control in it leads back to the first, so the time box is
    // followed by the word wrap box.
    EXPECT_EQ(time->nextInFocusChain(), wrap);  // tab order is control order
    // On the box itself, as a user aims.
    const auto box = [](QCheckBox* k) { return QPoint(6, k->height() / 2); };
    QTest::mouseClick(wrap, Qt::LeftButton, {}, box(wrap));
    // Selects the "-1" that is there, so that typing replaces it instead of adding to it.
    length->selectAll();
    QTest::keyClicks(length, "20");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // An unticked box is stored as 0 and a ticked one as 1. MessageTime was not touched, yet it
    // must be in the store, so Ok writes the whole form and not just the changes.
    EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"WordWrap"), u"0");
    EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"MaxLenght"), u"20");
    EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"MessageTime"), u"1");
    // Cancel stores nothing.
    morvath->trigger();
    // The form was hidden, not destroyed, so the pointers found earlier still hold. It shows the
    // values stored by Ok, with word wrap now off.
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(wrap->isChecked());
    QTest::mouseClick(time, Qt::LeftButton, {}, box(time));
    QTest::mouseClick(dialog->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"MessageTime"), u"1");
}

TEST_F(Desktop, ThePrimaryUserDialogSavesOnProceedAndNotOnClose) {
    struct Case {
        const char* name;
        bool proceed;
        std::u16string email, nick;
    } cases[] = {{"proceed", true, u"me@example.com", u"Me"}, {"closed", false, u"", u""}};
    for (const auto& c : cases) {
        // Emptied in each round, so that the form has a reason to come up and the second case does
        // not find what the first one saved.
        settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", u"");
        settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick", u"");
        // A fresh window asks again: the form is asked once per window.
        window_ = std::make_unique<MainWindow>(*ctx_, toolkit_);
        window_->show();
        bool seen = false;
        // Set up before OpenPaths, which does not return until the form has been answered.
        WhenShown(QStringLiteral("frmMSNLog"), [&](QDialog& d) {
            seen = true;
            EXPECT_EQ(d.windowTitle(), "MSN Input Module");
            auto* email = d.findChild<QLineEdit*>("txtEmail");
            auto* nick = d.findChild<QLineEdit*>("txtNickName");
            // Both cases type the same text. The way the form is left decides alone whether it is
            // stored.
            QTest::keyClicks(email, "me@example.com");
            QTest::keyClicks(nick, "Me");
            if (c.proceed)
                QTest::mouseClick(d.findChild<QPushButton*>("cmdProceed"), Qt::LeftButton);
            else
                d.close();
        });
        window_->OpenPaths({QString::fromStdString(Sample("msn_xml/simple.xml").string())});
        // Without this the closed case would pass even if no form had come up, since the settings
        // were empty to begin with.
        EXPECT_TRUE(seen) << c.name;
        EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail"), c.email) << c.name;
        EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick"), c.nick) << c.name;
        EXPECT_GT(window_->CurrentArchive().Sessions().size(), 0u) << c.name;  // the reading went on
    }
}

// --primary-email / --primary-nick answer the MSN reader's form as they do in the command line: no
// dialog, the given boxes stored (the other keeps its stored value), the history read with that user.
TEST_F(Desktop, ThePrimaryUserOptionsAnswerTheFormWithoutADialog) {
    struct Case {
        const char* name;
        std::optional<std::string> email, nick;
        std::u16string storedNick, email16, nick16;  // stored before, and after
    } cases[] = {{"both", "jeff@example.com", "Jeff", u"", u"jeff@example.com", u"Jeff"},
                 {"e-mail only", "jeff@example.org", std::nullopt, u"Jeff", u"jeff@example.org", u"Jeff"}};
    const std::vector<std::string> files = {Sample("msn_xml/test-log.xml").string(), Sample("msn_xml/structure.xml").string()};
    for (const auto& c : cases) {
        // The e-mail starts empty in both cases. In the second the nickname is already stored and
        // not given as an option, so it has to be still there afterwards.
        settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", u"");
        settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick", c.storedNick);
        // Starts over with a new context and toolkit, because the answers are handed to the
        // toolkit when it is made. This comes after the settings are written, so the new window
        // starts from them.
        Start(c.email, c.nick);
        bool shown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "frmMSNLog" && w->isVisible()) {
                    // Noted before the form is closed, so that its appearance is reported as a
                    // failure although the load then goes on.
                    shown = true;
                    w->close();  // the load would wait for it
                }
        });
        watch.start(5);
        window_->OpenPaths(Q(files));
        // The watch ends with the load, before the results are looked at.
        watch.stop();
        EXPECT_FALSE(shown) << c.name;
        EXPECT_FALSE(toolkit_->Asking()) << c.name;
        EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail"), c.email16) << c.name;
        EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick"), c.nick16) << c.name;
        // The same people as the command line with the same options makes of the same files.
        std::vector<std::string> args = {"--locale", "en_US", "show", "--json"};
        // The command gets just the options that the window was given, so in the second case it
        // too depends on the stored nickname.
        if (c.email) args.insert(args.end(), {"--primary-email", *c.email});
        if (c.nick) args.insert(args.end(), {"--primary-nick", *c.nick});
        args.insert(args.end(), files.begin(), files.end());
        const auto run = Ombrisk(config_.path(), args);
        ASSERT_FALSE(run.out.empty()) << run.err;
        const auto json = nlohmann::json::parse(run.out);
        const Archive& a = window_->CurrentArchive();
        ASSERT_EQ(a.Contacts().size(), json["users"].size()) << c.name;
        bool primary = false;
        for (std::size_t i = 0; i < a.Contacts().size(); ++i) {
            EXPECT_EQ(text::S(a.Contacts()[i].user->Email()), json["users"][i]["email"]) << c.name << i;
            EXPECT_EQ(text::S(a.Contacts()[i].user->NickName()), json["users"][i]["nickname"]) << c.name << i;
            // One contact must have both the nickname and the given address. Finding them on two
            // different people would not do.
            primary = primary || (a.Contacts()[i].user->NickName() == u"Jeff" && a.Contacts()[i].user->Email() == c.email16);
        }
        EXPECT_TRUE(primary) << c.name;  // Jeff of test-log.xml has the address given
        EXPECT_EQ(a.Sessions().size(), json["sessions"].size()) << c.name;
        EXPECT_EQ(window_->Problems().join('\n').toStdString() + "\n", run.err) << c.name;  // its notes too
    }
}

// Asked, the form is in front and has the keyboard while the whole load waits for it (the reading
// progress does not come up over it), its text is whole, and a folder of MSN histories asks once.
using DesktopAlone = Desktop;  // the screen's pixels are read back: no other test's window may cover them

TEST_F(DesktopAlone, TheAskedPrimaryUserFormIsInFrontAndAnsweredWhileTheLoadWaits) {
    settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", u"");
    settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick", u"");
    window_ = std::make_unique<MainWindow>(*ctx_, toolkit_);
    window_->show();
    int asked = 0;
    // A std::function and not a plain lambda, because it has to call itself by name further down
    // to watch for a second form.
    std::function<void()> watch = [&] {
        WhenShown(QStringLiteral("frmMSNLog"), [&](QDialog& d) {
            ++asked;
            QTest::qWait(800);  // past the moment the reading progress comes up
            EXPECT_TRUE(d.isVisible());
            EXPECT_TRUE(toolkit_->Asking());
            auto* progress = window_->findChild<QProgressDialog*>("readProgress");
            // The progress dialog may not have been made at all, which is as good as being hidden.
            EXPECT_TRUE(!progress || !progress->isVisible());
            // Without a window manager the X input focus is whoever took it last (another test's
            // window, too): when one of ours has it, it is the form.
            EXPECT_TRUE(QApplication::activeWindow() == nullptr || QApplication::activeWindow() == &d);
            auto* email = d.findChild<QLineEdit*>("txtEmail");
            auto* nick = d.findChild<QLineEdit*>("txtNickName");
            auto* text = d.findChild<QLabel*>("lblDescription");
            // The height the wrapped text needs at the label's present width, against the height
            // the label has.
            EXPECT_LE(text->heightForWidth(text->width()), text->height()) << "the description is cut off";
            // Typed as a user types: into the box with the keyboard, Tab to the next (else straight
            // into the boxes, so that the load ends).
            const bool keyboard = d.focusWidget() == email;
            EXPECT_TRUE(keyboard) << "the e-mail box has not the keyboard";
            QTest::keyClicks(keyboard ? d.focusWidget() : email, "me@example.com");
            if (keyboard) QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
            // Tab must have moved on to the nickname box. Without the keyboard no Tab was sent,
            // and nothing is asked of the focus here.
            EXPECT_EQ(d.focusWidget(), keyboard ? nick : d.focusWidget());
            QTest::keyClicks(keyboard ? d.focusWidget() : nick, "Me");
            // What the screen shows where the dialog is, read back from the X server, is the dialog
            // as drawn (not covered, not left black).
            QTest::qWait(50);
            // Both pictures are brought to the same pixel format, so that equal colours have equal
            // values. One is drawn by the dialog itself, the other is read from the whole screen.
            const QImage own = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage seen = d.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            int same = 0;
            // Pixel (x, y) of the dialog is looked up on the screen at the dialog's position plus
            // (x, y). More than 95 in 100 must be the same: for 400 by 200 pixels that is more
            // than 76000 of 80000.
            for (int y = 0; y < own.height(); ++y)
                for (int x = 0; x < own.width(); ++x)
                    if (seen.pixel(d.x() + x, d.y() + y) == own.pixel(x, y)) ++same;
            EXPECT_GT(same, own.width() * own.height() * 95 / 100);
            const fs::path shot = fs::path(OMBRISK_BIN).parent_path() / "test-output" / "gui-primary-user.png";
            fs::create_directories(shot.parent_path());
            // The two pictures are kept beside the program for a person to look at: the dialog as
            // it draws itself, and the screen around it.
            EXPECT_TRUE(own.save(QString::fromStdString(shot.string())));
            EXPECT_TRUE(seen.save(QString::fromStdString((shot.parent_path() / "gui-primary-user-screen.png").string())));
            QTest::mouseClick(d.findChild<QPushButton*>("cmdProceed"), Qt::LeftButton);
            // A second form would be answered in the same way and raise the count to 2, which the
            // check after the load then reports.
            watch();  // would it come back for the next file
        });
    };
    // The watch starts before the load, since OpenPaths waits for the form and could not be helped
    // from below.
    watch();
    const QString folder = QString::fromStdString(Sample("msn_xml").string());
    window_->OpenPaths({folder});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail"), u"me@example.com");
    EXPECT_EQ(settings::GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick"), u"Me");
    // With what was stored, the same as show.
    EXPECT_EQ(window_->CurrentArchive().Sessions().size(), ShowJson({folder.toStdString()})["sessions"].size());
    // Gone out of sight with its answer.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmMSNLog") {
            // The form may still exist, but it must not be left on the screen after the answer.
            EXPECT_FALSE(w->isVisible());
        }
}

TEST_F(Desktop, AboutShowsTheYellowCrawl) {
    if (!ctx_->Plugins().Find("Starrow")) GTEST_SKIP() << "no about plug-in";
    // Drawn frames are kept while the about screen runs, so that the callback below can read the
    // last one. This is switched off again afterwards.
    gdi::KeepFrames(true);
    int yellow = 0;
    window_->aboutFrames = 40;
    // Called with the drawing surface when the animation stops; its last frame is examined here,
    // before ShowAbout returns to the test.
    window_->aboutOnStop = [&](std::int32_t dc) {
        const gdi::Frame f = gdi::LastFrame(dc);
        for (std::uint32_t p : f.pixels) {
            // A pixel holds red, green and blue in its lower three bytes. 0xFFFF00 splits into
            // 255, 255 and 0 and counts as yellow, while white, 0xFFFFFF, is ruled out by its blue
            // of 255.
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r > 150 && g > 150 && b < 80) ++yellow;
        }
    };
    window_->ShowAbout();
    gdi::KeepFrames(false);
    EXPECT_GT(yellow, 50);
    EXPECT_TRUE(window_->Problems().isEmpty()) << window_->Problems().join('\n').toStdString();
}

TEST_F(Desktop, AHundredThousandEntrySessionIsRowsOfAModelNotWidgets) {
    // The log is built in memory and handed to the window by Adopt, so no reader and no file of
    // this size is needed.
    auto container = host::NewContainer();
    auto log = container->NewLog(u"big");
    auto session = log->AddSession(Variant(Date(40000.5)), std::vector<ParticipantPair>{{u"Ann", u"ann@x"}, {u"Bob", u"bob@x"}});
    const auto& people = session->Participants();
    // The entries are one second apart, 86400 to the day, so they run over a little more than one
    // day. The senders take turns: 1 + i % 2 gives person 1 for even numbers and 2 for odd ones.
    for (int i = 0; i < 100000; ++i)
        session->AddMessage(40000.5 + i / 86400.0, people.Item(1 + i % 2), {}, text::U("line " + std::to_string(i)));
    window_->Adopt(container);
    window_->OpenSession(0);
    QListView* view = window_->ConversationView();
    EXPECT_EQ(view->model()->rowCount(), 100000);
    window_->OpenSession(0, 99999);
    // The view lays its rows out in batches, the window staying live meanwhile.
    for (int i = 0; i < 200 && view->verticalScrollBar()->value() == 0; ++i) {
        QTest::qWait(25);
        view->scrollTo(view->model()->index(99999, 0));
    }
    // The few child widgets are the view's own parts, such as its scroll bars. One widget per
    // entry would make a hundred thousand.
    EXPECT_LT(view->findChildren<QWidget*>().size(), 20);
    EXPECT_EQ(view->currentIndex().row(), 99999);
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(window_->FindInConversation(QStringLiteral("LINE 5"), true));
}

TEST_F(Desktop, ScreenshotOfTheMainWindowWithTheSamples) {
    // As a user opens them: each file in the locale its dates are written in (the French logs).
    datetext::SetLocale("auto");
    window_->OpenPaths(Q(TextSamples()));
    // Put back to the locale the fixture starts with once the files are read.
    datetext::SetLocale("en_US");
    window_->SelectContact(-1);
    // The rest fills the window for the picture: a session, search results and a word looked for
    // in the conversation. None of these results is checked.
    window_->OpenSession(0, 0);
    window_->SearchBox()->setText("session");
    window_->Search("session");
    window_->FindInConversation("TTY", false);
    window_->resize(1180, 720);
    // Gives the window time to take its new size and draw itself before the picture is taken.
    QTest::qWait(100);
    const fs::path shot = fs::path(OMBRISK_BIN).parent_path() / "test-output" / "gui-main-window.png";
    fs::create_directories(shot.parent_path());
    ASSERT_TRUE(window_->grab().save(QString::fromStdString(shot.string())));
    // The statistics page beside it, for a look at the charts.
    auto* tabs = qobject_cast<QTabWidget*>(window_->StatisticsPage()->parentWidget()->parentWidget());
    ASSERT_NE(tabs, nullptr);
    // Tabs count from 0, so this brings the second page to the front; the window draws it during
    // the wait below.
    tabs->setCurrentIndex(1);
    QTest::qWait(100);
    ASSERT_TRUE(window_->grab().save(QString::fromStdString((shot.parent_path() / "gui-statistics.png").string())));
}

}  // namespace
}  // namespace ombrisk::desktop
