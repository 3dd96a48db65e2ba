// The statistics page: for the sessions shown (a contact's, or everybody's), messages per month and
// the contacts by number of messages, drawn with Qt Charts.
#include "Statistics.hpp"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QHorizontalBarSeries>
#include <QLineSeries>
#include <QDateTimeAxis>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "Models.hpp"
#include "platform/datetext.hpp"

namespace ombrisk::desktop {

namespace {
// Limits the chart alone: perContact_ keeps each contact counted.
constexpr std::size_t kTopContacts = 10;
}

Statistics::Statistics(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    months_ = new QChartView;
    months_->setObjectName(QStringLiteral("messagesPerMonth"));
    months_->setRenderHint(QPainter::Antialiasing);
    contacts_ = new QChartView;
    contacts_->setObjectName(QStringLiteral("contactsByMessages"));
    contacts_->setRenderHint(QPainter::Antialiasing);
    // The layout makes this widget the parent of both views, which deletes them with it. Equal
    // stretch factors share the height evenly.
    layout->addWidget(months_, 1);
    layout->addWidget(contacts_, 1);
}

// Each call counts afresh and replaces both charts. The indexes must lie within
// archive.Sessions(), and one given twice is counted twice.
void Statistics::Show(const Archive& archive, const std::vector<int>& sessions) {
    perMonth_.clear();
    perContact_.clear();
    undated_ = 0;
    // Ordered by year, then month: perMonth_ takes over this order, and the walk that fills the
    // gaps depends on it.
    std::map<std::pair<int, int>, int> months;
    std::map<std::int32_t, int> byContact;
    for (int i : sessions) {
        const SessionRow& row = archive.Sessions()[static_cast<std::size_t>(i)];
        for (const auto& e : row.session->Events()) {
            if (!e->IsMessage()) continue;
            // A time without a day (a log whose dates did not read) has no month.
            bool dated = e->MessageDate() >= 1;
            if (dated) {
                // A date that Split rejects makes only its own message undated instead of ending
                // the whole count.
                try {
                    const auto p = datetext::Split(e->MessageDate());
                    ++months[{p.year, p.month}];
                } catch (const Error&) {
                    dated = false;
                }
            }
            if (!dated) ++undated_;
            // Undated messages still count for their sender, while a negative index counts for
            // nobody, so the two charts' totals may differ.
            const std::int32_t c = archive.ContactOf(e->Sender());
            if (c >= 0) ++byContact[c];
        }
    }
    for (const auto& [ym, n] : months) perMonth_.push_back({ym.first, ym.second, n});
    for (const auto& [c, n] : byContact) perContact_.push_back({c, n});
    // Contacts with equal counts stay in ascending index order, as the map delivered them.
    std::stable_sort(perContact_.begin(), perContact_.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    // Messages per month, the months without any drawn at zero.
    auto* monthChart = new QChart;
    monthChart->setTitle(tr("Messages per month"));
    monthChart->legend()->hide();
    auto* line = new QLineSeries;
    int maxMonth = 0;
    if (!perMonth_.empty()) {
        int y = perMonth_.front().year, m = perMonth_.front().month;
        std::size_t k = 0;
        // y and m step through every calendar month, while k moves on only when its entry is
        // reached. With 5 messages in 2023-11 and 3 in 2024-02 the points are 5, 0, 0, 3. An entry
        // out of order would never be matched and the loop would not end.
        while (k < perMonth_.size()) {
            int n = 0;
            if (perMonth_[k].year == y && perMonth_[k].month == m) n = perMonth_[k++].messages;
            line->append(static_cast<qreal>(QDateTime(QDate(y, m, 1), QTime(0, 0)).toMSecsSinceEpoch()), n);
            maxMonth = std::max(maxMonth, n);
            if (++m > 12) m = 1, ++y;
        }
    }
    monthChart->addSeries(line);
    auto* time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("yyyy-MM"));
    monthChart->addAxis(time, Qt::AlignBottom);
    // An axis attaches only once both it and the series belong to the chart, hence the order of
    // these calls.
    line->attachAxis(time);
    auto* count = new QValueAxis;
    // At least 1, so that the axis keeps a height when there are no messages.
    count->setRange(0, std::max(1, maxMonth));
    count->setLabelFormat(QStringLiteral("%d"));
    monthChart->addAxis(count, Qt::AlignLeft);
    line->attachAxis(count);
    // setChart takes ownership of the new chart and releases the previous one to the caller, so
    // the old chart is deleted here, after the swap.
    QChart* old = months_->chart();
    months_->setChart(monthChart);
    delete old;

    // The contacts who wrote the most, the first at the top.
    auto* contactChart = new QChart;
    contactChart->setTitle(tr("Contacts by messages"));
    contactChart->legend()->hide();
    auto* set = new QBarSet(tr("Messages"));
    QStringList names;
    const std::size_t shown = std::min(kTopContacts, perContact_.size());
    int maxContact = 0;
    // Horizontal bars are stacked from the bottom up, so the smallest count goes in first: with
    // three shown, i runs 2, 1, 0. With none the body is never entered.
    for (std::size_t i = shown; i-- > 0;) {
        const auto& [c, n] = perContact_[i];
        const ContactRow& row = archive.Contacts()[static_cast<std::size_t>(c)];
        QString name = Q(row.user->NickName().empty() ? row.user->Email() : row.user->NickName());
        // A name of 25 UTF-16 units becomes 23 and the ellipsis, 24 in all; one of 24 stays whole.
        if (name.size() > 24) name = name.left(23) + QStringLiteral("…");
        names << name;
        *set << n;
        maxContact = std::max(maxContact, n);
    }
    auto* bars = new QHorizontalBarSeries;
    bars->append(set);
    contactChart->addSeries(bars);
    auto* who = new QBarCategoryAxis;
    who->append(names);
    contactChart->addAxis(who, Qt::AlignLeft);
    bars->attachAxis(who);
    auto* messages = new QValueAxis;
    messages->setRange(0, std::max(1, maxContact));
    messages->setLabelFormat(QStringLiteral("%d"));
    contactChart->addAxis(messages, Qt::AlignBottom);
    bars->attachAxis(messages);
    old = contacts_->chart();
    contacts_->setChart(contactChart);
    delete old;
}

}  // namespace ombrisk::desktop
