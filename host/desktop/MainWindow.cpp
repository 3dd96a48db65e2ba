/*
 * Builds the main window and carries out what the user does in it: reading logs, choosing contacts
 * and sessions, finding, searching and exporting. A read fills the container on a second thread,
 * then ShowArchive puts a new Archive behind the views, and from there the contact and date
 * filters decide in RefreshSessions which sessions are listed. The models read the archive through
 * plain pointers, and sessions and hits are kept as indexes into it, so replacing it means
 * resetting them all. Reading and exporting both let events through while they work, and busy_
 * keeps a second one from starting and the window from closing meanwhile.
 */
#include "MainWindow.hpp"

#include <QAbstractTextDocumentLayout>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <limits>
#include <set>
#include <thread>

#include "Models.hpp"
#include "QtToolkit.hpp"
#include "Statistics.hpp"
#include "platform/datetext.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace ombrisk::desktop {

namespace {

const Text kApp = u"Ombrisk";
const Text kRecent = u"Recent";
constexpr int kRecentCount = 8;
// The most rows a search lists. Hits beyond it are still counted, and the label above the results
// gives both numbers.
constexpr std::size_t kShownHits = 5000;

// Paints one entry: time in grey, the sender in their colour, the text wrapped with its line breaks;
// events in italics on a tinted band.
class EntryDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Set by FindInConversation and kept until the next find, so the marks stay while the user
    // scrolls. Empty means nothing is marked.
    std::u16string highlight;  // folded text to mark in the entries

    // Takes its rectangles from Measure, as sizeHint does, so what is drawn fits the height the
    // view reserved. A selected row uses the palette's highlight colours in place of the grey, the
    // sender's colour and the event band, which might not be readable on it.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        const bool selected = option.state & QStyle::State_Selected;
        const bool isEvent = index.data(ConversationModel::IsEventRole).toBool();
        if (selected)
            p->fillRect(option.rect, option.palette.highlight());
        else if (isEvent)
            p->fillRect(option.rect, QColor(0xf2, 0xf0, 0xe6));
        const Layout l = Measure(option, index);
        QFont font = option.font;
        p->setFont(font);
        p->setPen(selected ? option.palette.highlightedText().color() : QColor(0x80, 0x80, 0x80));
        p->drawText(l.time, Qt::AlignLeft | Qt::AlignTop, index.data(ConversationModel::TimeRole).toString());
        if (isEvent) {
            font.setItalic(true);
            p->setFont(font);
            p->setPen(selected ? option.palette.highlightedText().color() : QColor(0x70, 0x70, 0x70));
            p->drawText(l.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, index.data(Qt::UserRole).toString());
        } else {
            QFont bold = font;
            bold.setBold(true);
            p->setFont(bold);
            p->setPen(selected ? option.palette.highlightedText().color()
                               : index.data(ConversationModel::ColourRole).value<QColor>());
            p->drawText(l.sender, Qt::AlignLeft | Qt::AlignTop, Elided(option, index.data(ConversationModel::SenderRole).toString()));
            p->setFont(font);
            p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
            const QString text = index.data(Qt::UserRole).toString();
            // Marked draws the complete text itself when it finds a hit, and draws nothing when it
            // returns false. The plain drawing must therefore stay the alternative, or the text
            // would be painted twice. Events do not come this way and show no marks.
            if (!Marked(p, l.text, font, text))
                p->drawText(l.text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        }
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Layout l = Measure(option, index);
        // The 4 gives back the 2 pixels Measure takes off at the top and the 2 at the bottom.
        return {option.rect.width(), l.text.height() + 4};
    }

private:
    struct Layout {
        QRect time, sender, text;
    };
    // Draws `text` with every place the find text holds marked; false when it holds none.
    bool Marked(QPainter* p, const QRect& r, const QFont& font, QString text) const {
        if (highlight.empty()) return false;
        // The ranges below are positions in the text being drawn, so this needs the folding that
        // keeps places. With marks dropped, a hit after one would be painted too far left.
        const std::u16string folded = FoldKeepingPlaces(T(text));
        QList<QTextLayout::FormatRange> ranges;
        // The next look begins behind the hit, so ranges do not overlap: "aa" in "aaaa" is marked
        // at 0 and at 2.
        for (auto at = folded.find(highlight); at != std::u16string::npos; at = folded.find(highlight, at + highlight.size())) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(at);
            range.length = static_cast<int>(highlight.size());
            range.format.setBackground(QColor(0xff, 0xe0, 0x60));
            range.format.setForeground(Qt::black);
            ranges << range;
        }
        if (ranges.isEmpty()) return false;
        // Line breaks as the layout knows them, each unit keeping its place.
        text.replace(QStringLiteral("\r\n"), QString(QChar(0x200B)) + QChar(QChar::LineSeparator));
        // Pairs of CR and LF are already replaced, so only single breaks are left. Done before the
        // pairs, this would turn one line break into two. The number of units must not change,
        // since the ranges were found in the text as it was.
        text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator)).replace(QLatin1Char('\r'), QChar(QChar::LineSeparator));
        QTextLayout layout(text, font);
        QTextOption wrap;
        // Breaks inside a word when it is wider than the column, so that a long link does not run
        // out of the row.
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        layout.beginLayout();
        qreal y = 0;
        // A text layout does not place its own lines: each gets its width and its y here, and an
        // invalid line says the text is used up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(r.width());
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        layout.draw(p, r.topLeft(), ranges);
        return true;
    }
    // Width in pixels of the sender column between the time and the text. Elided cuts names to
    // 132, which leaves a gap of 8 before the text.
    static constexpr int kSenderWidth = 140;
    QString Elided(const QStyleOptionViewItem& o, const QString& s) const {
        return o.fontMetrics.elidedText(s, Qt::ElideRight, kSenderWidth - 8);
    }
    // Splits a row into time, sender and text. With a row 808 wide starting at 0 and a time column
    // of 60, the usable part starts at 4 and is 800 wide; a message's text starts at 204 and is
    // 600 wide, an event's starts at 64 and is 740 wide, since an event has no sender column.
    Layout Measure(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        const QFontMetrics& fm = option.fontMetrics;
        const int timeWidth = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 10;
        const QRect r = option.rect.adjusted(4, 2, -4, -2);
        // A floor of 400 pixels, so that a very narrow view, or one without its final size, does
        // not wrap the text into a tall column of single words.
        const int width = std::max(r.width(), 400);
        Layout l;
        l.time = QRect(r.left(), r.top(), timeWidth, fm.height());
        const bool isEvent = index.data(ConversationModel::IsEventRole).toBool();
        const int textLeft = r.left() + timeWidth + (isEvent ? 0 : kSenderWidth);
        l.sender = QRect(r.left() + timeWidth, r.top(), kSenderWidth, fm.height());
        const int textWidth = std::max(100, r.left() + width - textLeft);
        // The rectangle is given far more height than a text needs, so only its width limits the
        // wrapping and the returned height is that of the wrapped text.
        const QRect bound = fm.boundingRect(QRect(textLeft, r.top(), textWidth, 1 << 20), Qt::TextWordWrap,
                                            index.data(Qt::UserRole).toString());
        // At least one line high, so that an entry with empty text still has room for its time and
        // sender.
        l.text = QRect(textLeft, r.top(), textWidth, std::max(bound.height(), fm.height()));
        return l;
    }
};

QWidget* Labelled(const QString& label, QWidget* w) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* l = new QLabel(label);
    // The buddy lets the letter marked with & in the label move the keyboard to the field.
    l->setBuddy(w);
    row->addWidget(l);
    row->addWidget(w, 1);
    return box;
}

// The sessions (and their people) an export of a part of the archive hands to the exporter.
class Selection final : public LogContainer {
public:
    // Gathers the participants and also the senders of the entries, so somebody who wrote without
    // being listed as a participant is still handed on.
    Selection(LogContainer& all, const std::vector<SessionPtr>& sessions) {
        std::set<const LogUser*> used;
        for (const auto& s : sessions) {
            sessions_.Add(s);
            for (const auto& p : s->Participants()) used.insert(p.get());
            for (const auto& e : s->Events()) used.insert(e->Sender().get());
        }
        // Goes through the whole container's users instead of the set, which is ordered by
        // address: the people keep the container's order.
        for (const auto& u : all.Users())
            if (used.count(u.get())) users_.Add(u);
    }
    ombrisk::Users& Users() override { return users_; }
    Collection<SessionPtr>& Sessions() override { return sessions_; }

private:
    ombrisk::Users users_;
    Collection<SessionPtr> sessions_;
};

}  // namespace

MainWindow::MainWindow(host::CliContext& ctx, std::shared_ptr<QtToolkit> toolkit)
    : ctx_(ctx), toolkit_(std::move(toolkit)), container_(host::NewContainer()),
      archive_(std::make_shared<Archive>(container_)) {
    setWindowTitle(QStringLiteral("Ombrisk"));
    setObjectName(QStringLiteral("OmbriskMain"));
    setAcceptDrops(true);
    resize(1180, 760);
    // The models are created here, and ShowArchive fills them, so it has to come last.
    BuildViews();
    BuildMenus();
    ShowArchive(archive_);
}

MainWindow::~MainWindow() {
    // The views outlive the archive their models read (the widgets go in the base's destructor).
    contactsModel_->Reset(0, {});
    sessionsModel_->Reset(0, {});
    resultsModel_->Reset(0, {});
    conversationModel_->SetSession(nullptr, nullptr);
}

void MainWindow::BuildViews() {
    // Contacts, with a filter box; the calendar beside them.
    contactsModel_ = new TableModel({tr("Nickname"), tr("E-mail"), tr("Sessions"), tr("Messages")}, this);
    // The proxy filters and sorts, so a row in the view is not a contact's index. Rows go through
    // mapToSource on the way in and mapFromSource on the way out; the source model's rows are the
    // indexes into Archive::Contacts.
    contactsProxy_ = new QSortFilterProxyModel(this);
    contactsProxy_->setSourceModel(contactsModel_);
    contactsProxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Minus one makes the filter look in all columns, so typing part of an e-mail address finds
    // the contact as well.
    contactsProxy_->setFilterKeyColumn(-1);
    // ShowArchive's reader answers this role with the counts as integers, so 10 sorts above 9, as
    // it would not as text.
    contactsProxy_->setSortRole(Qt::UserRole);
    contacts_ = new QTableView;
    contacts_->setObjectName(QStringLiteral("contacts"));
    contacts_->setModel(contactsProxy_);
    contacts_->setSelectionBehavior(QAbstractItemView::SelectRows);
    contacts_->setSelectionMode(QAbstractItemView::SingleSelection);
    contacts_->setSortingEnabled(true);
    contacts_->verticalHeader()->hide();
    contacts_->verticalHeader()->setDefaultSectionSize(contacts_->fontMetrics().height() + 6);
    contacts_->setWordWrap(false);
    contacts_->horizontalHeader()->resizeSection(0, 130);
    contacts_->horizontalHeader()->resizeSection(1, 110);
    for (int c : {2, 3}) contacts_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // Enabling sorting above sorts at once by the header's current column. Column -1 takes that
    // back, and the contacts keep the container's order until a header is clicked.
    contacts_->sortByColumn(-1, Qt::AscendingOrder);
    contactFilter_ = new QLineEdit;
    contactFilter_->setObjectName(QStringLiteral("contactFilter"));
    contactFilter_->setPlaceholderText(tr("Filter contacts"));
    contactFilter_->setClearButtonEnabled(true);
    connect(contactFilter_, &QLineEdit::textChanged, contactsProxy_, &QSortFilterProxyModel::setFilterFixedString);
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would hang on the old one. When no row is current, for instance after clearing, the
    // contact becomes -1 and all sessions are listed.
    connect(contacts_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& i) {
        selectedContact_ = i.isValid() ? contactsProxy_->mapToSource(i).row() : -1;
        RefreshSessions();
    });
    auto* allContacts = new QPushButton(tr("&Everybody"));
    connect(allContacts, &QPushButton::clicked, this, [this] { SelectContact(-1); });
    auto* contactsPane = new QWidget;
    auto* cl = new QVBoxLayout(contactsPane);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(contactFilter_, 1);
    filterRow->addWidget(allContacts);
    cl->addLayout(filterRow);
    cl->addWidget(contacts_, 1);

    calendar_ = new QTreeWidget;
    calendar_->setObjectName(QStringLiteral("calendar"));
    calendar_->setHeaderLabels({tr("Date"), tr("With")});
    // Year, month and day items carry no session index, so choosing one does nothing here.
    // Activating and clicking are both connected and may both arrive for one gesture; the second
    // finds the session already open and does not load it again.
    connect(calendar_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QVariant v = item->data(0, Qt::UserRole);
        if (v.isValid()) OpenSession(v.toInt());
    });
    connect(calendar_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QVariant v = item->data(0, Qt::UserRole);
        if (v.isValid()) OpenSession(v.toInt());
    });
    bookmarks_ = new QListWidget;
    bookmarks_->setObjectName(QStringLiteral("bookmarks"));
    connect(bookmarks_, &QListWidget::itemActivated, this, [this](QListWidgetItem* i) { OpenBookmark(bookmarks_->row(i)); });
    connect(bookmarks_, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { OpenBookmark(bookmarks_->row(i)); });
    // With the widget's own context, Delete removes a bookmark only while the list has the focus
    // and stays an ordinary key in the text fields. With no current row, RemoveBookmark gets -1
    // and ignores it.
    auto* unmark = new QShortcut(QKeySequence::Delete, bookmarks_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(unmark, &QShortcut::activated, this, [this] { RemoveBookmark(bookmarks_->currentRow()); });
    auto* leftTabs = new QTabWidget;
    leftTabs->addTab(contactsPane, tr("&Contacts"));
    leftTabs->addTab(calendar_, tr("Ca&lendar"));
    leftTabs->addTab(bookmarks_, tr("&Bookmarks"));

    // Sessions of the selected contact, newest first, with a date range.
    sessionsModel_ = new TableModel({tr("Date"), tr("Participants"), tr("Messages"), tr("Events")}, this);
    sessions_ = new QTableView;
    sessions_->setObjectName(QStringLiteral("sessions"));
    sessions_->setModel(sessionsModel_);
    sessions_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sessions_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sessions_->verticalHeader()->hide();
    sessions_->verticalHeader()->setDefaultSectionSize(sessions_->fontMetrics().height() + 6);
    sessions_->setWordWrap(false);
    sessions_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int c : {0, 2, 3}) sessions_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // A row here is a place in shownSessions_, and the value stored there is the index into the
    // archive's sessions.
    connect(sessions_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& i) {
        if (i.isValid() && i.row() < static_cast<int>(shownSessions_.size()))
            OpenSession(shownSessions_[static_cast<std::size_t>(i.row())]);
    });
    useRange_ = new QCheckBox(tr("&From"));
    from_ = new QDateEdit;
    to_ = new QDateEdit;
    for (QDateEdit* d : {from_, to_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setEnabled(false);
    }
    // With the box unticked both ends are cleared, whatever the date fields hold, so the dates can
    // stay there for the next time.
    auto applyRange = [this] {
        if (useRange_->isChecked())
            SetDateRange(from_->date(), to_->date());
        else
            SetDateRange(std::nullopt, std::nullopt);
    };
    // The lambda is copied into the connection, since the local one is gone by the time the box is
    // toggled.
    connect(useRange_, &QCheckBox::toggled, this, [this, applyRange](bool on) {
        from_->setEnabled(on);
        to_->setEnabled(on);
        applyRange();
    });
    connect(from_, &QDateEdit::dateChanged, this, applyRange);
    connect(to_, &QDateEdit::dateChanged, this, applyRange);
    auto* sessionsPane = new QWidget;
    auto* sl = new QVBoxLayout(sessionsPane);
    sl->setContentsMargins(0, 0, 0, 0);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(useRange_);
    rangeRow->addWidget(from_);
    rangeRow->addWidget(new QLabel(tr("to")));
    rangeRow->addWidget(to_);
    rangeRow->addStretch(1);
    sl->addLayout(rangeRow);
    sl->addWidget(sessions_, 1);

    // The conversation: one model row per entry, painted by the delegate.
    conversationModel_ = new ConversationModel(this);
    conversation_ = new QListView;
    conversation_->setObjectName(QStringLiteral("conversation"));
    conversation_->setModel(conversationModel_);
    // FindInConversation casts the view's delegate back to EntryDelegate to set its highlight, so
    // this view must not be given a delegate of another type.
    conversation_->setItemDelegate(new EntryDelegate(conversation_));
    conversation_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    conversation_->setResizeMode(QListView::Adjust);
    // Rows are laid out 200 at a time with events handled in between. Each row's height needs its
    // text measured, and doing that at once for a long conversation would hold up the window.
    conversation_->setLayoutMode(QListView::Batched);
    conversation_->setBatchSize(200);
    conversation_->setWordWrap(true);
    conversation_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* copy = new QShortcut(QKeySequence::Copy, conversation_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] {
        // The selection lists rows in the order they were selected. Sorting puts the copied lines
        // back in the order of the conversation.
        QModelIndexList rows = conversation_->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end());
        QStringList lines;
        for (const auto& i : rows) lines << conversationModel_->Line(i.row());
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    });
    // Ctrl+D or the context menu marks the current entry.
    conversation_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* markAction = new QAction(tr("&Bookmark this entry"), conversation_);
    markAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    markAction->setShortcutContext(Qt::WidgetShortcut);
    // The model has one row per entry, so the row is the entry's index. AddBookmark checks both
    // numbers.
    connect(markAction, &QAction::triggered, this, [this] {
        if (conversation_->currentIndex().isValid()) AddBookmark(currentSession_, conversation_->currentIndex().row());
    });
    conversation_->addAction(markAction);
    findBox_ = new QLineEdit;
    findBox_->setObjectName(QStringLiteral("find"));
    findBox_->setPlaceholderText(tr("Find in this conversation"));
    auto* next = new QPushButton(tr("&Next"));
    auto* previous = new QPushButton(tr("&Previous"));
    connect(findBox_, &QLineEdit::returnPressed, this, [this] { FindInConversation(findBox_->text(), false); });
    connect(next, &QPushButton::clicked, this, [this] { FindInConversation(findBox_->text(), false); });
    connect(previous, &QPushButton::clicked, this, [this] { FindInConversation(findBox_->text(), true); });
    auto* conversationPane = new QWidget;
    auto* vl = new QVBoxLayout(conversationPane);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->addWidget(conversation_, 1);
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findBox_, 1);
    findRow->addWidget(previous);
    findRow->addWidget(next);
    vl->addLayout(findRow);

    // Search results and problems below.
    resultsModel_ = new TableModel({tr("Date"), tr("Sender"), tr("Text")}, this);
    results_ = new QTableView;
    results_->setObjectName(QStringLiteral("results"));
    results_->setModel(resultsModel_);
    results_->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_->verticalHeader()->hide();
    results_->verticalHeader()->setDefaultSectionSize(results_->fontMetrics().height() + 6);
    results_->horizontalHeader()->setStretchLastSection(true);
    // Clicking and activating both lead to OpenResult. When both arrive for the same row, the
    // second call just goes to the same entry again.
    connect(results_, &QTableView::activated, this, [this](const QModelIndex& i) { OpenResult(i.row()); });
    connect(results_, &QTableView::clicked, this, [this](const QModelIndex& i) { OpenResult(i.row()); });
    resultsLabel_ = new QLabel;
    auto* resultsPane = new QWidget;
    auto* rl = new QVBoxLayout(resultsPane);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addWidget(resultsLabel_);
    rl->addWidget(results_, 1);
    problems_ = new QListWidget;
    problems_->setObjectName(QStringLiteral("problems"));
    bottom_ = new QTabWidget;
    // The order of these tabs is relied on by number: Search brings up 0, while Report renames 1
    // and Export brings it up after problems.
    bottom_->addTab(resultsPane, tr("Search results"));
    bottom_->addTab(problems_, tr("Problems"));

    auto* upper = new QSplitter(Qt::Horizontal);
    upper->addWidget(leftTabs);
    auto* middle = new QSplitter(Qt::Vertical);
    middle->addWidget(sessionsPane);
    upper->addWidget(middle);
    statistics_ = new Statistics;
    right_ = new QTabWidget;
    // Page 0 is the conversation and page 1 the statistics. The View menu, Ctrl+F and
    // RefreshSessions use these numbers, so a page put in front of them would need changes there
    // too.
    right_->addTab(conversationPane, tr("Con&versation"));
    right_->addTab(statistics_, tr("S&tatistics"));
    // The statistics are worked out when their page is opened, not on each change of the filters.
    connect(right_, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 1) StatisticsPage();
    });
    upper->addWidget(right_);
    upper->setSizes({330, 400, 450});
    auto* outer = new QSplitter(Qt::Vertical);
    outer->addWidget(upper);
    outer->addWidget(bottom_);
    outer->setSizes({520, 180});
    setCentralWidget(outer);

    searchBox_ = new QLineEdit;
    searchBox_->setObjectName(QStringLiteral("search"));
    searchBox_->setPlaceholderText(tr("Search every loaded conversation"));
    searchBox_->setClearButtonEnabled(true);
    connect(searchBox_, &QLineEdit::returnPressed, this, [this] { Search(searchBox_->text()); });
    // Ctrl+F finds in the conversation, Ctrl+Shift+F searches everything.
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        right_->setCurrentIndex(0);
        findBox_->setFocus();
        findBox_->selectAll();
    });
    auto* searchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    connect(searchKey, &QShortcut::activated, this, [this] {
        searchBox_->setFocus();
        searchBox_->selectAll();
    });
    auto* findNext = new QShortcut(QKeySequence::FindNext, this);
    connect(findNext, &QShortcut::activated, this, [this] { FindInConversation(findBox_->text(), false); });
    auto* findPrevious = new QShortcut(QKeySequence::FindPrevious, this);
    connect(findPrevious, &QShortcut::activated, this, [this] { FindInConversation(findBox_->text(), true); });
    auto* bar = addToolBar(tr("Search"));
    bar->setMovable(false);
    bar->addWidget(Labelled(tr("&Search:"), searchBox_));
    statusBar();
}

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open files…"), this, [this] {
        const QStringList files = QFileDialog::getOpenFileNames(this, tr("Open logs"), {}, OpenDialogFilter());
        if (!files.isEmpty()) OpenPaths(files);
    });
    open->setShortcut(QKeySequence::Open);
    file->addAction(tr("Open &folder…"), this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, tr("Open a folder of logs"));
        if (!dir.isEmpty()) OpenPaths({dir});
    });
    recentMenu_ = file->addMenu(tr("&Recent"));
    file->addSeparator();
    file->addAction(tr("&Quit"), this, &QWidget::close)->setShortcut(QKeySequence::Quit);
    RefreshRecent();

    exportMenu_ = menuBar()->addMenu(tr("&Export"));
    auto* scopes = new QActionGroup(this);
    const std::pair<QString, ExportScope> kScopes[] = {{tr("Selected &sessions"), ExportScope::SelectedSessions},
                                                       {tr("Sessions of the selected &contact"), ExportScope::SelectedContact},
                                                       {tr("&Everything"), ExportScope::Everything}};
    for (const auto& [caption, scope] : kScopes) {
        QAction* a = exportMenu_->addAction(caption);
        a->setCheckable(true);
        a->setChecked(scope == scope_);
        scopes->addAction(a);
        // The action group is exclusive, so one scope is ticked at a time, and scope_ holds it
        // until ScopeContainer reads it. The name is captured with an initialiser because a
        // structured binding cannot be captured plainly before C++20.
        connect(a, &QAction::triggered, this, [this, scope = scope] { scope_ = scope; });
    }
    exportMenu_->addSeparator();
    for (const auto& exporter : ctx_.Main().ExportModules()) {
        if (!exporter) continue;
        const Text caption = exporter->MenuCaption().empty() ? exporter->ExportName() : exporter->MenuCaption();
        QAction* a = exportMenu_->addAction(Q(caption) + QStringLiteral("…"));
        a->setObjectName(Q(exporter->ExportName()));
        a->setToolTip(Q(exporter->ExporterDescription()));
        // Keeps the exporter's name and not the exporter; Export looks it up again when the entry
        // is chosen, and does nothing if it is not found.
        connect(a, &QAction::triggered, this, [this, key = exporter->ExportName()] { Export(key); });
    }

    optionsMenu_ = menuBar()->addMenu(tr("&Options"));
    for (const auto& lib : ctx_.Plugins().Libraries()) {
        if (!lib.configurable || !lib.main) continue;
        QAction* a = optionsMenu_->addAction(Q(lib.name) + QStringLiteral("…"));
        a->setObjectName(QString::fromStdString(lib.library));
        connect(a, &QAction::triggered, this, [this, main = lib.main, name = lib.library] {
            // An exception must not leave a slot and pass through Qt's event loop, so a failing
            // plug-in ends in a message box that names it.
            try {
                main->Configure();
            } catch (const Error& e) {
                QMessageBox::warning(this, tr("Options"),
                                     QString::fromStdString(fmt::format("{}: Configure failed: {}", name, host::DescribeError(e))));
            }
        });
    }
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(tr("&Conversation"), this, [this] { right_->setCurrentIndex(0); });
    view->addAction(tr("&Statistics"), this, [this] { right_->setCurrentIndex(1); });
    // Comes after the loop over the libraries, so the menu is empty here only if none of them
    // offered a dialog.
    if (optionsMenu_->isEmpty()) optionsMenu_->addAction(tr("No plug-in has options"))->setEnabled(false);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About Ombrisk"), this, [this] { ShowAbout(); });
}

// Turns the parsers' filters into Qt's form. A filter is a description, a NUL and patterns split
// by semicolons: "Text logs", NUL, "*.txt;*.log" becomes "Text logs (*.txt *.log)". Without a NUL
// the whole string is the description and the pattern is made from the file extension, "*.txt" for
// "txt".
QString MainWindow::OpenDialogFilter() const {
    QStringList filters;
    QStringList all;
    for (const auto& p : ctx_.Main().Parsers()) {
        if (!p) continue;
        const Text f = p->FileFilter();
        const auto nul = f.find(u'\0');
        const QString description = Q(nul == Text::npos ? f : f.substr(0, nul));
        const QString pattern = nul == Text::npos ? QStringLiteral("*.") + Q(p->FileExtension()) : Q(f.substr(nul + 1));
        filters << description + QStringLiteral(" (") + QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                       QStringLiteral(")");
        all << QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' '));
    }
    // Put first, so the dialog opens with the patterns of all parsers together. Qt expects ";;"
    // between filters.
    filters.prepend(tr("Every log") + QStringLiteral(" (") + all.join(QLatin1Char(' ')) + QStringLiteral(")"));
    filters << tr("Any file (*)");
    return filters.join(QStringLiteral(";;"));
}

// May be called from the reading thread, but widgets belong to the window's thread. A call from
// elsewhere is queued with its own copy of the message and runs when the window's event loop gets
// to it. `failure` changes the colour, not whether the line is listed or counted.
void MainWindow::Report(const QString& message, bool failure) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, message, failure] { Report(message, failure); }, Qt::QueuedConnection);
        return;
    }
    auto* item = new QListWidgetItem(message, problems_);
    if (failure) item->setForeground(QColor(0xb0, 0x20, 0x20));
    bottom_->setTabText(1, tr("Problems (%1)").arg(problems_->count()));
}

QStringList MainWindow::Problems() const {
    QStringList out;
    for (int i = 0; i < problems_->count(); ++i) out << problems_->item(i)->text();
    return out;
}

// Reads the paths into container_ on a second thread while a local event loop keeps the window
// painting and Cancel working. The function returns after the new archive is shown. Because that
// loop also delivers menu clicks and drops, busy_ is tested first and a request made during a read
// is ignored.
void MainWindow::OpenPaths(const QStringList& paths) {
    if (busy_ || paths.isEmpty()) return;
    busy_ = true;
    Remember(paths);
    // Folders go to the reader as they are: every file below one is known by its content and one that
    // is not a chat log is passed over with a note, as `show` does.
    std::vector<std::string> names;
    for (const QString& p : paths) names.push_back(p.toStdString());
    // The reading thread writes the model: the views let go of it until it is done.
    ShowArchive(std::make_shared<Archive>());
    QProgressDialog progress(tr("Reading…"), tr("Cancel"), 0, static_cast<int>(names.size()), this);
    progress.setObjectName(QStringLiteral("readProgress"));
    progress.setWindowModality(Qt::WindowModal);
    // Shown after 300 ms of reading, but not while a reader waits for a form: it would cover the form
    // and take its keyboard (Enter and Esc would cancel the reading).
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    QTimer showProgress;
    // The timer repeats until no form is open. If a form opens at 200 ms and is closed at 1000,
    // the ticks at 300, 600 and 900 pass without effect and the one at 1200 shows the dialog.
    connect(&showProgress, &QTimer::timeout, &progress, [&] {
        if (toolkit_->Asking()) return;
        showProgress.stop();
        progress.show();
    });
    showProgress.start(300);
    // `cancelled` is set by the window's thread and read by the reading thread, hence atomic.
    std::atomic<bool> cancelled{false}, done{false};
    connect(&progress, &QProgressDialog::canceled, this, [&cancelled] { cancelled = true; });
    // Called while the reading thread works, so the dialog is not touched directly: the change is
    // queued to it, with the numbers and the name copied because the call returns before they are
    // used. The result is false once Cancel was pressed, which is how the reader learns of it.
    readState_.beforeFile = [&](std::size_t n, std::size_t total, const std::string& file) {
        QMetaObject::invokeMethod(&progress, [&progress, n, total, file] {
            progress.setMaximum(static_cast<int>(total));
            progress.setValue(static_cast<int>(n));
            progress.setLabelText(tr("Reading %1").arg(QString::fromStdString(file)));
        }, Qt::QueuedConnection);
        return !cancelled.load();
    };
    std::shared_ptr<Archive> built;
    QEventLoop wait;
    std::thread reader([&] {
        try {
            host::ReadInputs(ctx_, container_, std::nullopt, names, &readState_);
        } catch (const std::exception& e) {
            // An exception leaving a thread's function ends the program, so it is recorded as a
            // failure here. The archive is then built from whatever the container holds.
            ctx_.Fail(e.what());
        }
        auto archive = std::make_shared<Archive>(container_);
        // Hands the archive over in the window's thread, where `wait` lives. The references to
        // locals hold because OpenPaths does not go on until this call has ended the loop.
        QMetaObject::invokeMethod(&wait, [&, archive] {
            built = archive;
            done = true;
            wait.quit();
        }, Qt::QueuedConnection);
    });
    // A reader that finishes before the loop starts is not missed: its call waits in the queue and
    // is delivered as soon as exec runs.
    if (!done) wait.exec();
    reader.join();
    // The function refers to `progress` and `cancelled`, which end with this call, while
    // readState_ stays with the window.
    readState_.beforeFile = nullptr;
    progress.reset();
    ShowArchive(built);
    // Must follow ShowArchive, which clears the marks. It matches stored bookmarks against the
    // sessions now shown, under a section name made from all the logs in the container.
    LoadBookmarks();
    statusBar()->showMessage(tr("%1 contacts, %2 sessions, %3 entries")
                                 .arg(archive_->Contacts().size())
                                 .arg(archive_->Sessions().size())
                                 .arg(archive_->Entries()));
    busy_ = false;
}

// Takes a container that is already filled and indexes it in the calling thread, without the
// progress dialog and second thread of OpenPaths.
void MainWindow::Adopt(std::shared_ptr<host::Container> container) {
    container_ = std::move(container);
    ShowArchive(std::make_shared<Archive>(container_));
}

// Puts another archive behind all views. The models' readers hold it as a plain pointer and
// archive_ keeps it alive, so after the exchange the contacts, sessions, results and conversation
// must all be reset before control goes back to the event loop. The filter by contact is dropped,
// since contact indexes change with the archive; the date range stays.
void MainWindow::ShowArchive(std::shared_ptr<Archive> archive) {
    archive_ = std::move(archive);
    const Archive* a = archive_.get();
    contactsModel_->Reset(static_cast<int>(a->Contacts().size()), [a](int row, int column, int role) -> QVariant {
        const ContactRow& c = a->Contacts()[static_cast<std::size_t>(row)];
        if (role == Qt::ForegroundRole && column == 0) return SenderColour(row);
        // The display role fills the cells and the user role feeds the proxy's sorting. Both get
        // the same values.
        if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
        switch (column) {
            case 0: return Q(c.nicknames);
            case 1: return Q(c.user->Email());
            case 2: return c.sessions;
            case 3: return c.messages;
        }
        return {};
    });
    selectedContact_ = -1;
    currentSession_ = -1;
    marks_.clear();
    bookmarks_->clear();
    conversationModel_->SetSession(a, nullptr);
    // The hits are indexes into the previous archive and would point at other sessions in this
    // one.
    hits_.clear();
    resultsModel_->Reset(0, {});
    resultsLabel_->clear();
    RefreshSessions();
    // The calendar: year, month, day, and the day's conversations.
    calendar_->clear();
    std::map<int, QTreeWidgetItem*> years;
    std::map<std::pair<int, int>, QTreeWidgetItem*> months;
    std::map<std::tuple<int, int, int>, QTreeWidgetItem*> days;
    const auto& sessions = a->Sessions();
    for (std::size_t i = sessions.size(); i-- > 0;) {  // oldest first
        datetext::Parts p{};
        try {
            // A session whose date cannot be split has no place in the calendar. It is left out
            // here but still appears in the session list as long as no date range is set.
            p = datetext::Split(sessions[i].date);
        } catch (const Error&) {
            continue;
        }
        // Looking up a missing key creates it with a null pointer, so the item is made the first
        // time its year turns up and found from then on. Months and days work the same way, keyed
        // with their year so that March of two years stays apart.
        auto& y = years[p.year];
        if (!y) y = new QTreeWidgetItem(calendar_, {QString::number(p.year)});
        auto& m = months[{p.year, p.month}];
        if (!m) m = new QTreeWidgetItem(y, {QLocale().standaloneMonthName(p.month)});
        auto& d = days[{p.year, p.month, p.day}];
        if (!d) d = new QTreeWidgetItem(m, {QString::number(p.day)});
        auto* s = new QTreeWidgetItem(d, {TimeText(sessions[i].date), Q(sessions[i].participants)});
        // The index into the archive's sessions, not a row of the session list: the calendar shows
        // all dated sessions whatever contact or range is chosen.
        s->setData(0, Qt::UserRole, static_cast<int>(i));
    }
}

// Works out which sessions pass the contact and date filters and shows them, in the archive's
// order. It has to run after any change to selectedContact_, rangeFrom_, rangeTo_ or the archive.
void MainWindow::RefreshSessions() {
    shownSessions_.clear();
    const auto& sessions = archive_->Sessions();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SessionRow& s = sessions[i];
        if (selectedContact_ >= 0 &&
            std::find(s.contacts.begin(), s.contacts.end(), selectedContact_) == s.contacts.end())
            continue;
        if (rangeFrom_ || rangeTo_) {
            datetext::Parts p{};
            try {
                p = datetext::Split(s.date);
            } catch (const Error&) {
                // With a range set, a session without a usable date cannot be shown to lie in it
                // and is left out.
                continue;
            }
            const QDate day(p.year, p.month, p.day);
            // Both ends belong to the range, and either may be missing: from and to on the same
            // day list that day's sessions, and a start alone lists everything since.
            if ((rangeFrom_ && day < *rangeFrom_) || (rangeTo_ && day > *rangeTo_)) continue;
        }
        shownSessions_.push_back(static_cast<int>(i));
    }
    const Archive* a = archive_.get();
    // The model reads the member itself, not a copy. Whenever shownSessions_ changes, Reset must
    // follow at once, or the model would ask for rows that are no longer there.
    const std::vector<int>* shown = &shownSessions_;
    sessionsModel_->Reset(static_cast<int>(shownSessions_.size()), [a, shown](int row, int column, int role) -> QVariant {
        if (role != Qt::DisplayRole) return {};
        const SessionRow& s = a->Sessions()[static_cast<std::size_t>((*shown)[static_cast<std::size_t>(row)])];
        switch (column) {
            case 0: return DateText(s.date);
            case 1: return Q(s.participants);
            case 2: return s.messages;
            case 3: return s.events;
        }
        return {};
    });
    // The statistics cover the sessions listed, so a new list makes them out of date. They are
    // redone now only if their page is in front, otherwise when it is next opened.
    statisticsStale_ = true;
    if (right_ && right_->currentIndex() == 1) StatisticsPage();
}

// Brings the page up to date if the list has changed since it was last filled, and returns it.
// Callers can rely on it matching shownSessions_.
Statistics* MainWindow::StatisticsPage() {
    if (statisticsStale_) {
        statistics_->Show(*archive_, shownSessions_);
        statisticsStale_ = false;
    }
    return statistics_;
}

// Takes an index into Archive::Contacts, or a negative number for everybody.
void MainWindow::SelectContact(int contact) {
    if (contact < 0) {
        contacts_->selectionModel()->clearSelection();
        contacts_->setCurrentIndex({});
        // Set here as well because the view sends no signal when it had no current row to begin
        // with.
        selectedContact_ = -1;
        RefreshSessions();
        return;
    }
    const QModelIndex i = contactsProxy_->mapFromSource(contactsModel_->index(contact, 0));
    contacts_->setCurrentIndex(i);
    contacts_->selectRow(i.row());
    // If the filter box hides this contact, the mapped index is invalid and the view's signal sets
    // the contact to -1. Setting it afterwards keeps the choice, and the list is built for it even
    // without a selected row.
    selectedContact_ = contact;
    RefreshSessions();
}

void MainWindow::SetDateRange(std::optional<QDate> from, std::optional<QDate> to) {
    rangeFrom_ = from;
    rangeTo_ = to;
    RefreshSessions();
}

// Shows a session and, if `entry` is one of its rows, goes to that entry. Calendar, session list,
// bookmarks and search results all come through here with indexes into the archive.
void MainWindow::OpenSession(int session, int entry) {
    if (session < 0 || session >= static_cast<int>(archive_->Sessions().size())) return;
    // Opening the session already shown leaves the model alone, so the place and selection in the
    // conversation are kept.
    if (session != currentSession_) {
        currentSession_ = session;
        conversationModel_->SetSession(archive_.get(), archive_->Sessions()[static_cast<std::size_t>(session)].session);
    }
    // Shown in the session list too, when the filters let it be.
    const auto it = std::find(shownSessions_.begin(), shownSessions_.end(), session);
    if (it != shownSessions_.end()) {
        const int row = static_cast<int>(it - shownSessions_.begin());
        // Making the row current would otherwise send currentRowChanged, whose handler calls
        // OpenSession again.
        QSignalBlocker block(sessions_->selectionModel());
        sessions_->setCurrentIndex(sessionsModel_->index(row, 0));
        sessions_->selectRow(row);
        sessions_->scrollTo(sessionsModel_->index(row, 0));
    }
    if (entry >= 0 && entry < conversationModel_->rowCount()) {
        const QModelIndex i = conversationModel_->index(entry);
        conversation_->setCurrentIndex(i);
        conversation_->scrollTo(i, QAbstractItemView::PositionAtCenter);
    }
}

// Looks for the next or previous entry holding the text, starting beside the current one and going
// round the ends. Returns false for a text that is empty after folding, an empty conversation or
// no hit.
bool MainWindow::FindInConversation(const QString& text, bool backwards) {
    const std::u16string needle = FoldForSearch(T(text));
    const int rows = conversationModel_->rowCount();
    if (needle.empty() || rows == 0) return false;
    // Set before the search, so entries are marked in the whole conversation and not just in the
    // one gone to. After a miss it also replaces the marks of the previous find.
    static_cast<EntryDelegate*>(conversation_->itemDelegate())->highlight = needle;
    conversation_->viewport()->update();
    // Without a current entry the start lies just outside the list, so the first step lands on row
    // 0 going forwards and on the last row going backwards.
    const int current = conversation_->currentIndex().isValid() ? conversation_->currentIndex().row() : (backwards ? rows : -1);
    for (int step = 1; step <= rows; ++step) {
        // Wraps at both ends; adding `rows` is needed because % keeps the sign in C++. With 5
        // rows, forwards from 4 gives 5 % 5 = 0, and backwards from 0 gives -1, then 4. The last
        // step returns to the current entry, so a text found only there still counts as a hit.
        const int row = ((backwards ? current - step : current + step) % rows + rows) % rows;
        const std::u16string hay = FoldForSearch(T(conversationModel_->index(row).data(Qt::UserRole).toString()));
        if (hay.find(needle) != std::u16string::npos) {
            const QModelIndex i = conversationModel_->index(row);
            conversation_->setCurrentIndex(i);
            conversation_->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect);
            conversation_->scrollTo(i, QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    statusBar()->showMessage(tr("\"%1\" is not in this conversation").arg(text), 4000);
    return false;
}

void MainWindow::Search(const QString& query) {
    std::size_t total = 0;
    // `total` counts all hits, while hits_ holds no more than kShownHits of them.
    hits_ = archive_->Search(T(query), kShownHits, &total);
    const Archive* a = archive_.get();
    // The model reads hits_ in place, so assigning to it must be followed by the Reset below
    // before anything is painted.
    const std::vector<Hit>* hits = &hits_;
    const int needle = static_cast<int>(query.size());
    resultsModel_->Reset(static_cast<int>(hits_.size()), [a, hits, needle](int row, int column, int role) -> QVariant {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        const Hit& h = (*hits)[static_cast<std::size_t>(row)];
        const EventPtr& e = a->Sessions()[static_cast<std::size_t>(h.session)].session->Events().Item(h.entry + 1);
        switch (column) {
            case 0: return DateText(e->IsMessage() ? e->MessageDate() : e->EventDate());
            case 1: return e->Sender() ? Q(e->Sender()->NickName()) : QString();
            case 2: {
                // The text around the hit, on one line.
                const QString all = Q(e->Text());
                // Cuts out 40 units before the hit, the hit, and 40 after it. A query of 5 found
                // at 100 shows 60 to 144, with an ellipsis in front and one behind if the text is
                // longer than 145. Found at 10, it starts at 0 and has none in front.
                const int from = std::max(0, h.offset - 40);
                QString around = all.mid(from, needle + 80).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
                if (from > 0) around.prepend(QStringLiteral("…"));
                if (from + needle + 80 < all.size()) around.append(QStringLiteral("…"));
                // The tooltip gives the whole text with its line breaks, the cell just the part
                // around the hit.
                return role == Qt::ToolTipRole ? all : around;
            }
        }
        return {};
    });
    results_->resizeColumnToContents(0);
    resultsLabel_->setText(total > hits_.size() ? tr("%1 hits, the first %2 shown").arg(total).arg(hits_.size())
                                                : tr("%1 hits").arg(total));
    bottom_->setCurrentIndex(0);
}

void MainWindow::OpenResult(int row) {
    // Rows of the results are indexes into hits_, filled together in Search.
    if (row < 0 || row >= static_cast<int>(hits_.size())) return;
    const Hit& h = hits_[static_cast<std::size_t>(row)];
    OpenSession(h.session, h.entry);
}

// Gives the exporter what the chosen scope covers. For everything that is the loaded container
// itself, so nothing is filtered; the other scopes get a Selection with the chosen sessions and
// their people.
std::shared_ptr<LogContainer> MainWindow::ScopeContainer() {
    if (scope_ == ExportScope::Everything) return container_;
    std::vector<SessionPtr> chosen;
    const auto& sessions = archive_->Sessions();
    if (scope_ == ExportScope::SelectedSessions) {
        std::vector<int> rows;
        for (const auto& i : sessions_->selectionModel()->selectedRows()) rows.push_back(i.row());
        // Selected rows come in the order they were clicked. Sorted, they are newest first like
        // the list, which the reversal at the end depends on: rows 4 and 1 become 1, 4 and are
        // exported as 4, 1.
        std::sort(rows.begin(), rows.end());
        for (int r : rows)
            if (r < static_cast<int>(shownSessions_.size()))
                chosen.push_back(sessions[static_cast<std::size_t>(shownSessions_[static_cast<std::size_t>(r)])].session);
        // With no row selected, the conversation on display is taken instead, even if the filters
        // keep it out of the list.
        if (chosen.empty() && currentSession_ >= 0) chosen.push_back(sessions[static_cast<std::size_t>(currentSession_)].session);
    } else {
        // The session list is already filtered by contact, so it is used as it stands. The date
        // range therefore counts too, and with no contact selected this means all sessions listed.
        for (int i : shownSessions_) chosen.push_back(sessions[static_cast<std::size_t>(i)].session);
    }
    // Oldest first, as they were read: the exporters' merging and naming see what convert gives them.
    std::reverse(chosen.begin(), chosen.end());
    return std::make_shared<Selection>(*container_, chosen);
}

void MainWindow::Export(const Text& key) {
    auto exporter = host::FindRegistered(ctx_.Main().ExportModules(), key, [](LogExporter& x) { return x.ExportName(); });
    if (!exporter || busy_) return;
    // A folder is asked for when the exporter answers no to both questions; one yes is enough for
    // a single file name.
    const bool folder = !exporter->ExportHandleAll() && !exporter->ExportHandleIO();
    QString target;
    // When chooseTarget is set it replaces both dialogs, and an empty answer cancels just as
    // closing a dialog does.
    if (chooseTarget) {
        target = chooseTarget(*exporter, folder);
    } else if (folder) {
        target = QFileDialog::getExistingDirectory(this, tr("Export into a folder"));
    } else {
        // The system's save dialog with the exporter's filter.
        const Text f = exporter->FileFilter();
        const auto nul = f.find(u'\0');
        const QString filter = nul == Text::npos ? Q(f) : Q(f.substr(0, nul)) + QStringLiteral(" (") + Q(f.substr(nul + 1)) + QStringLiteral(")");
        target = QFileDialog::getSaveFileName(this, tr("Export to"), {}, filter);
    }
    if (target.isEmpty()) return;
    auto container = ScopeContainer();
    busy_ = true;
    // Remembered so that the problems added by this export can be told from those already listed.
    const int before = problems_->count();
    QProgressDialog progress(tr("Exporting…"), tr("Cancel"), 0, container->Sessions().Count(), this);
    progress.setObjectName(QStringLiteral("frmProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    auto& form = ctx_.Main().Progress();
    // The form belongs to the host and outlives this call, while the function set below refers to
    // the local dialog. The previous one is put back once the export is over.
    auto previous = form.OnChange;
    // The plug-ins' progress form: its bar and description shown, and the window kept live.
    form.OnChange = [&progress](host::HostProgressForm& f) {
        // A change reported from another thread is passed over, since the dialog may be touched
        // only in the window's thread.
        if (QThread::currentThread() != qApp->thread()) return;
        // A maximum of 0 would turn the bar into Qt's busy indicator, so it is at least 1, and the
        // value is held to the maximum.
        progress.setMaximum(std::max(1, static_cast<int>(f.progressbar().Max())));
        progress.setValue(std::min(static_cast<int>(f.progressbar().Value()), progress.maximum()));
        progress.setLabelText(Q(f.lblDescription().Caption()));
        // The export runs in this thread, so without this the window would not repaint and a click
        // on Cancel would not arrive. Other clicks get through as well, which busy_ is there to
        // stop.
        QCoreApplication::processEvents();
    };
    const int sessionsCount = container->Sessions().Count();
    host::ExportContainer(ctx_, container, *exporter, text::S(key),
                          target.toStdString(), std::nullopt, [&progress] { return progress.wasCanceled(); });
    // Read before reset, which clears the dialog's cancelled state.
    const bool cancelled = progress.wasCanceled();
    form.OnChange = previous;
    progress.reset();
    busy_ = false;
    // Counted before the summary is reported, because Report adds a line to the same list.
    const int failures = problems_->count() - before;
    const QString summary =
        (cancelled ? tr("Export cancelled: ") : QString()) +
        tr("%1 session(s) given to %2, %3 problem(s).").arg(sessionsCount).arg(Q(key)).arg(failures);
    Report(summary, false);
    statusBar()->showMessage(summary, 8000);
    if (failures > 0) bottom_->setCurrentIndex(1);
}

// The newest path is in File1. Empty slots are skipped, so the list can be shorter than
// kRecentCount.
QStringList MainWindow::RecentFiles() const {
    QStringList out;
    for (int i = 1; i <= kRecentCount; ++i) {
        const Text v = settings::GetSetting(kApp, kRecent, T(QStringLiteral("File%1").arg(i)));
        if (!v.empty()) out << Q(v);
    }
    return out;
}

void MainWindow::Remember(const QStringList& paths) {
    QStringList list = RecentFiles();
    for (const QString& p : paths) {
        // One entry per file however it was named (links, "..").
        const QFileInfo info(p);
        // The canonical path is empty for a file that does not exist, and then the absolute one
        // has to do.
        const QString abs = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
        // A path already in the list moves to the front and does not appear twice. Of several
        // opened together, the last one ends up first.
        list.removeAll(abs);
        list.prepend(abs);
    }
    while (list.size() > kRecentCount) list.removeLast();
    try {
        // All eight slots are written, the unused ones empty, so that nothing from an earlier list
        // stays behind.
        for (int i = 0; i < kRecentCount; ++i)
            settings::SaveSetting(kApp, kRecent, T(QStringLiteral("File%1").arg(i + 1)), i < list.size() ? T(list[i]) : Text());
    } catch (const Error& e) {
        // Listed as a note, not a failure: the logs are still opened, and only the menu misses
        // them next time.
        Report(QString::fromStdString("the recent files could not be kept: " + host::DescribeError(e)), false);
    }
    RefreshRecent();
}

void MainWindow::RefreshRecent() {
    recentMenu_->clear();
    // Reads the stored list again, so the menu shows what was really kept. Each entry holds its
    // own copy of the path and opens it as the Open dialog would.
    for (const QString& f : RecentFiles()) recentMenu_->addAction(f, this, [this, f] { OpenPaths({f}); });
    recentMenu_->setEnabled(!recentMenu_->isEmpty());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    QStringList paths;
    // Links to other machines are left out. If nothing local remains, OpenPaths gets an empty list
    // and returns.
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    e->acceptProposedAction();
    // After the drop has finished: reading runs an event loop of its own.
    QMetaObject::invokeMethod(this, [this, paths] { OpenPaths(paths); }, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // OpenPaths and Export are still on the stack while their events are handled, and they go on
    // to use the window's members afterwards, so it stays open until they finish.
    if (busy_) {
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

}  // namespace ombrisk::desktop
