/*
 * Turns archive values into what the Qt views show: text, times, colours and the rows of one
 * conversation. SetSession swaps the session inside a model reset, and rowCount, data and Line
 * then read its events on demand. Model rows start at 0 but the collection's items at 1, so each
 * lookup adds one.
 */
#include "Models.hpp"

#include <fmt/format.h>

#include "platform/datetext.hpp"

namespace ombrisk::desktop {

QString Q(const Text& t) { return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size())); }
Text T(const QString& s) { return Text(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())); }

QString DateText(Date d) { return Q(datetext::Format(d)); }

QString TimeText(Date d) {
    // A date that Split rejects with Error shows as "?", so the exception does not escape through
    // data() into Qt.
    try {
        const auto p = datetext::Split(d);
        return QString::fromStdString(fmt::format("{:02}:{:02}:{:02}", p.hour, p.minute, p.second));
    } catch (const Error&) {
        return QStringLiteral("?");
    }
}

QColor SenderColour(std::int32_t contact) {
    static const QColor kColours[] = {QColor(0x1f, 0x5f, 0xbf), QColor(0xb0, 0x30, 0x30), QColor(0x2e, 0x8b, 0x57),
                                      QColor(0x8a, 0x2b, 0xe2), QColor(0xd2, 0x69, 0x1e), QColor(0x00, 0x80, 0x80),
                                      QColor(0xc7, 0x15, 0x85), QColor(0x55, 0x6b, 0x2f)};
    // Must come before the modulo: -1 % 8 is -1 in C++, which would index ahead of the table.
    if (contact < 0) return QColor(0x60, 0x60, 0x60);
    // Colours repeat after eight contacts: 10 gets entry 2, the same as contact 2.
    return kColours[contact % 8];
}

void ConversationModel::SetSession(const Archive* archive, SessionPtr session) {
    beginResetModel();
    // Held as a plain pointer, so the archive must outlive its use here or be replaced by another
    // call.
    archive_ = archive;
    session_ = std::move(session);
    // Reads the member because the parameter has just been moved from; session_ stays held as long
    // as events_ is in use.
    events_ = session_ ? &session_->Events() : nullptr;
    endResetModel();
}

int ConversationModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !events_ ? 0 : events_->Count();
}

QVariant ConversationModel::data(const QModelIndex& index, int role) const {
    if (!events_ || !index.isValid() || index.row() >= events_->Count()) return {};
    const EventPtr& e = events_->Item(index.row() + 1);
    // Without an archive the contact is -1, which SenderColour paints grey.
    const std::int32_t contact = archive_ ? archive_->ContactOf(e->Sender()) : -1;
    switch (role) {
        case Qt::DisplayRole:
        case PlainRole: return Line(index.row());
        case TimeRole: return TimeText(e->IsMessage() ? e->MessageDate() : e->EventDate());
        case SenderRole:
            if (!e->Sender()) return QString();
            return Q(e->Sender()->NickName().empty() ? e->Sender()->Email() : e->Sender()->NickName());
        case ColourRole: return SenderColour(contact);
        case IsEventRole: return !e->IsMessage();
        case Qt::UserRole: return Q(e->Text());
        case Qt::ToolTipRole: return DateText(e->IsMessage() ? e->MessageDate() : e->EventDate());
        default: return {};
    }
}

// Does no checks of its own: a session must be set and the row in range, as data() ensures. A
// message without a sender gives "09:05:07  : hi".
QString ConversationModel::Line(int row) const {
    const EventPtr& e = events_->Item(row + 1);
    const QString time = TimeText(e->IsMessage() ? e->MessageDate() : e->EventDate());
    if (!e->IsMessage()) return time + QStringLiteral("  * ") + Q(e->Text());
    const QString who = e->Sender() ? Q(e->Sender()->NickName().empty() ? e->Sender()->Email() : e->Sender()->NickName())
                                    : QString();
    return time + QStringLiteral("  ") + who + QStringLiteral(": ") + Q(e->Text());
}

}  // namespace ombrisk::desktop
