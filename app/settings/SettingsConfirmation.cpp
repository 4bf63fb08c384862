#include "settings/SettingsConfirmation.h"

#include "coordinator/BackendCall.h"

namespace kelvor::app {

namespace {

template <class... Cases> struct Overloaded : Cases... { using Cases::operator()...; };

QString counted(std::int64_t count, const char* one, const char* many) {
    return QString::number(count) + QLatin1Char(' ') + QString::fromLatin1(count == 1 ? one : many);
}

} // namespace

QString deletionWindowPhrase(MemoryDeletionWindow window) {
    return window == MemoryDeletionWindow::pastDay ? QStringLiteral("past 24 hours")
                                                   : QStringLiteral("past 7 days");
}

SettingsConfirmation confirmation(const PendingConfirm& pending) {
    return std::visit(
        Overloaded{
            [](const WipeLocalData& wipe) -> SettingsConfirmation {
                if (!wipe.includeModels) {
                    return {
                        QStringLiteral("Wipe local data?"),
                        QStringLiteral("This erases all Kelvor data on this computer: your memory, meetings, "
                                       "and notes. Downloaded AI models are kept so Kelvor is ready to use "
                                       "again right away. Your account stays intact, so you can sign back "
                                       "in. This can't be undone. Kelvor will restart when it's done."),
                        QStringLiteral("Wipe data")};
                }
                return {
                    QStringLiteral("Wipe local data and AI models?"),
                    QStringLiteral("This erases all Kelvor data on this computer (your memory, meetings, "
                                   "and notes) and removes the downloaded AI models (several GB), which "
                                   "Kelvor re-downloads on next launch. Your account stays intact, so you "
                                   "can sign back in. This can't be undone. Kelvor will restart when it's "
                                   "done."),
                    QStringLiteral("Wipe all")};
            },
            [](const DeleteRecentMemory& deletion) -> SettingsConfirmation {
                const QString phrase = deletionWindowPhrase(deletion.window);
                return {
                    QStringLiteral("Delete the ") + phrase + QStringLiteral("?"),
                    QStringLiteral("This permanently erases every event and entity Kelvor saved to this "
                                   "computer in the ") +
                        phrase +
                        QStringLiteral(", measured by when they were stored, not when the activity "
                                       "happened. Your account, meetings, and notes stay intact. This can't "
                                       "be undone."),
                    QStringLiteral("Delete")};
            },
            [](const DeleteAccount&) -> SettingsConfirmation {
                return {
                    QStringLiteral("Delete your account?"),
                    QStringLiteral("This permanently deletes your Kelvor account on the server and erases "
                                   "everything on this computer: your memory, meetings, notes, and the "
                                   "downloaded AI models. This can't be undone. Kelvor will restart when "
                                   "it's done."),
                    QStringLiteral("Delete account")};
            },
        },
        pending);
}

QString recentDeletionNotice(MemoryDeletionWindow window,
                             const MemoryRepository::RecentMemoryDeletion& deleted) {
    return QStringLiteral("Deleted ") + counted(deleted.events, "event", "events") + QStringLiteral(" and ") +
           counted(deleted.entities, "entity", "entities") + QStringLiteral(" from the ") +
           deletionWindowPhrase(window) + QStringLiteral(".");
}

QString recentDeletionFailureNotice(const std::exception_ptr& error) {
    return QStringLiteral("Couldn't delete recent memory: ") + QString::fromStdString(describeError(error));
}

} // namespace kelvor::app
