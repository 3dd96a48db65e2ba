// Table models over the archive: rows are computed when the view asks, never a widget per row.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "Archive.hpp"

namespace ombrisk::desktop {

QString Q(const Text& t);
Text T(const QString& s);
QString DateText(Date d);  // the locale's date text, as the plug-ins write it
QString TimeText(Date d);  // HH:MM:SS
QColor SenderColour(std::int32_t contact);

// A table of `rows()` rows whose cells `cell(row, column, role)` answers.
class TableModel final : public QAbstractTableModel {
public:
    using Cell = std::function<QVariant(int row, int column, int role)>;
    TableModel(QStringList headers, QObject* parent = nullptr) : QAbstractTableModel(parent), headers_(std::move(headers)) {}
    void Reset(int rows, Cell cell) {
        beginResetModel();
        rows_ = rows;
        cell_ = std::move(cell);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(headers_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        return cell_ && index.isValid() ? cell_(index.row(), index.column(), role) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size()) return headers_[section];
        return {};
    }

private:
    QStringList headers_;
    int rows_ = 0;
    Cell cell_;
};

// The entries of one session: time, sender (coloured per person), text with its line breaks; events
// in grey italics, set apart from the messages.
class ConversationModel final : public QAbstractListModel {
public:
    enum Roles { TimeRole = Qt::UserRole + 1, SenderRole, ColourRole, IsEventRole, PlainRole };
    using QAbstractListModel::QAbstractListModel;
    void SetSession(const Archive* archive, SessionPtr session);
    const SessionPtr& Session() const { return session_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The entry as one line of text: "time  sender: text".
    QString Line(int row) const;

private:
    const Archive* archive_ = nullptr;
    SessionPtr session_;
    Collection<EventPtr>* events_ = nullptr;
};

}  // namespace ombrisk::desktop
