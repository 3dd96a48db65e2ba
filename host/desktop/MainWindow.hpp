// The desktop window: open logs, browse contacts, sessions and conversations, search, export.
#pragma once

#include <QMainWindow>
#include <QDate>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "Archive.hpp"
#include "Cli.hpp"

class QAction;
class QDateEdit;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QProgressDialog;
class QSortFilterProxyModel;
class QTableView;
class QTabWidget;
class QTreeWidget;

namespace ombrisk::desktop {

class ConversationModel;
class Statistics;
class QtToolkit;
class TableModel;

enum class ExportScope { SelectedSessions, SelectedContact, Everything };

class MainWindow final : public QMainWindow {
public:
    MainWindow(host::CliContext& ctx, std::shared_ptr<QtToolkit> toolkit);
    ~MainWindow() override;

    // Reads files and folders (every log below a folder) into the archive; the window stays live
    // meanwhile and returns when the reading is done.
    void OpenPaths(const QStringList& paths);
    // Shows a model built elsewhere (the window's own logs are let go of).
    void Adopt(std::shared_ptr<host::Container> container);
    QString OpenDialogFilter() const;

    const Archive& CurrentArchive() const { return *archive_; }
    QStringList Problems() const;  // failures and notes of reading and exporting, as the CLI words them

    // Views, for tests and the screenshot.
    QTableView* ContactsView() const { return contacts_; }
    QTableView* SessionsView() const { return sessions_; }
    QListView* ConversationView() const { return conversation_; }
    ConversationModel* Conversation() const { return conversationModel_; }
    QLineEdit* SearchBox() const { return searchBox_; }
    QTableView* ResultsView() const { return results_; }
    QLineEdit* ContactFilter() const { return contactFilter_; }
    QMenu* ExportMenu() const { return exportMenu_; }
    QMenu* OptionsMenu() const { return optionsMenu_; }
    QTreeWidget* CalendarTree() const { return calendar_; }
    // The charts of the sessions shown, brought up to date.
    Statistics* StatisticsPage();

    // Session rows shown (indexes into the archive's sessions), newest first.
    std::vector<int> ShownSessions() const { return shownSessions_; }
    void SelectContact(int contact);  // -1: everybody
    void OpenSession(int session, int entry = -1);
    int CurrentSession() const { return currentSession_; }
    void SetDateRange(std::optional<QDate> from, std::optional<QDate> to);

    // Search across everything loaded; the results view lists them.
    void Search(const QString& query);
    const std::vector<Hit>& Results() const { return hits_; }
    void OpenResult(int row);
    // Find within the conversation: the next (or previous) entry holding the text, selected.
    bool FindInConversation(const QString& text, bool backwards);

    // Where an export goes: a folder for per-session exporters, a file for the others. Tests set it;
    // the window asks with the system's dialogs. Empty: cancelled.
    std::function<QString(LogExporter& exporter, bool folder)> chooseTarget;
    void SetExportScope(ExportScope scope) { scope_ = scope; }
    // Runs an exporter on the scope chosen, as `convert` does; the summary lands in Problems().
    void Export(const Text& key);

    // Runs the about crawl until the dialog is closed (or `aboutFrames` frames were drawn, when set);
    // `aboutOnStop` sees the crawl's device context just before it stops.
    void ShowAbout();

    // Bookmarks of this archive (the logs loaded), kept in the settings store.
    void AddBookmark(int session, int entry);
    void RemoveBookmark(int row);
    void OpenBookmark(int row);
    const std::vector<std::pair<int, int>>& Bookmarks() const { return marks_; }  // (session, entry)

    std::int64_t aboutFrames = 0;
    std::function<void(std::int32_t dc)> aboutOnStop;

    QStringList RecentFiles() const;
    // A failure or note for the problems list; from any thread.
    void Report(const QString& message, bool failure);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildMenus();
    void BuildViews();
    void ShowArchive(std::shared_ptr<Archive> archive);
    void RefreshSessions();
    void RefreshRecent();
    void Remember(const QStringList& paths);
    void SaveBookmarks();
    void LoadBookmarks();
    void ShowBookmarks();
    std::shared_ptr<LogContainer> ScopeContainer();

    host::CliContext& ctx_;
    std::shared_ptr<QtToolkit> toolkit_;
    std::shared_ptr<host::Container> container_;
    std::shared_ptr<Archive> archive_;
    host::ReadState readState_;
    bool busy_ = false;

    QTableView* contacts_ = nullptr;
    TableModel* contactsModel_ = nullptr;
    QSortFilterProxyModel* contactsProxy_ = nullptr;
    QLineEdit* contactFilter_ = nullptr;
    QTableView* sessions_ = nullptr;
    TableModel* sessionsModel_ = nullptr;
    QCheckBox* useRange_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QTreeWidget* calendar_ = nullptr;
    QListView* conversation_ = nullptr;
    ConversationModel* conversationModel_ = nullptr;
    QLineEdit* findBox_ = nullptr;
    QLineEdit* searchBox_ = nullptr;
    QTableView* results_ = nullptr;
    TableModel* resultsModel_ = nullptr;
    QLabel* resultsLabel_ = nullptr;
    QListWidget* problems_ = nullptr;
    QListWidget* bookmarks_ = nullptr;
    std::vector<std::pair<int, int>> marks_;
    QTabWidget* right_ = nullptr;
    Statistics* statistics_ = nullptr;
    bool statisticsStale_ = true;
    QTabWidget* bottom_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;

    int selectedContact_ = -1;
    int currentSession_ = -1;
    std::optional<QDate> rangeFrom_, rangeTo_;
    std::vector<int> shownSessions_;
    std::vector<Hit> hits_;
    ExportScope scope_ = ExportScope::Everything;
};

// `ombrisk gui [PATH…]`.
int RunGui(host::CliContext& ctx, const std::vector<std::string>& paths);

}  // namespace ombrisk::desktop
