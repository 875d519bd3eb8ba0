#pragma once

#include "base/Expected.h"
#include "workspace/SavedQueries.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class TabList;
class WorkspaceTab;

// The query tabs of a window kept in their file (Queries/<connection UUID>.json): written a
// quiet time after the last change, read back into tabs when the window connects. Nothing is
// written before the file was read, so texts saved earlier are never replaced by whatever the
// window happens to hold. The disk is reached on a queue of its own. GUI thread only.
class SavedQueryTabs : public QObject {
    Q_OBJECT
public:
    // Makes the tab of a text read back (the window follows its document's reports).
    using MakeTab = std::function<WorkspaceTab*(const SavedQuery& query)>;

    // `path`: the file, asked at every read and write.
    SavedQueryTabs(std::function<QString()> path, TabList& tabs, MakeTab makeTab, std::chrono::milliseconds quietTime,
                   QObject* parent = nullptr);

    QString path() const { return path_(); }
    // Writes after the quiet time; a later change starts it again.
    void schedule();
    bool scheduled() const { return timer_.isActive(); }
    // Writes the query tabs' texts now. `written`, when given, gets how the write went (at once
    // when the file already holds these very texts, or when they cannot be written there).
    void save(std::function<void(const Expected<void, QString>&)> written = {});
    // Reads the file once and appends every text in it as a tab; `done` runs when that is over.
    // A file that cannot be read is kept under another name (notRestored says where), or,
    // where it cannot be moved, is never written over.
    void restore(std::function<void()> done = {});

signals:
    // The file was written (tests wait on it).
    void saved();
    // The file could not be written; the reason, for showing.
    void saveFailed(const QString& message);
    // The file could not be written (the texts are only in the window now). Not for a write
    // whose caller waits for its outcome.
    void notSaved(const QString& reason);
    // Not every text of the file came back as a tab: why, and where the file is kept; `detail`
    // is the reason the system or the file's reader gave, empty when there is none.
    void notRestored(const QString& message, const QString& detail);

private:
    // A query tab as the file holds it: the same text revision is the same text. The texts
    // themselves are not kept: a copy shared with a document would have its next keystroke
    // copy a long script whole.
    struct Stamp {
        QUuid id;
        QString title;
        quint64 revision = 0;
        bool operator==(const Stamp&) const = default;
    };
    // The texts of the query tabs that are not blank, in tab order, and their stamps.
    QList<SavedQuery> toSave(QList<Stamp>* stamps = nullptr) const;

    std::function<QString()> path_;
    TabList& tabs_;
    MakeTab makeTab_;
    QTimer timer_;
    // The file has been read (or found missing): only then may it be written.
    bool read_ = false;
    bool reading_ = false;
    // The tabs the file is known to hold (read, or last written).
    QList<Stamp> saved_;
};
