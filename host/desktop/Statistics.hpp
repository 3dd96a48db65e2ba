// Charts of the sessions shown: messages per month, and the contacts who wrote the most.
#pragma once

#include <QWidget>

#include <vector>

#include "Archive.hpp"

class QChartView;

namespace ombrisk::desktop {

class Statistics final : public QWidget {
public:
    explicit Statistics(QWidget* parent = nullptr);
    // `sessions`: indexes into the archive's sessions.
    void Show(const Archive& archive, const std::vector<int>& sessions);

    struct Month {
        int year, month, messages;
    };
    const std::vector<Month>& PerMonth() const { return perMonth_; }  // months with messages, in order
    int Undated() const { return undated_; }  // messages without a day, in no month
    // (contact, messages), the most first.
    const std::vector<std::pair<std::int32_t, int>>& PerContact() const { return perContact_; }

private:
    QChartView* months_;
    QChartView* contacts_;
    std::vector<Month> perMonth_;
    std::vector<std::pair<std::int32_t, int>> perContact_;
    int undated_ = 0;
};

}  // namespace ombrisk::desktop
