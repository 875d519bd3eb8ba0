#include "workspace/SavedQueryTabs.h"

#include "editor/QueryDocument.h"
#include "base/MainThread.h"
#include "base/SerialQueue.h"
#include "platform/AtomicFile.h"
#include "platform/FileNotice.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Writes of the query tabs' files, one at a time in the order asked, so a later content
// never loses to an earlier one. At the process's end the queue finishes what was asked
// (the last window's write at disconnect included) before its thread goes.
SerialQueue& fileQueue()
{
    static SerialQueue queue(QStringLiteral("ovrin.files"));
    return queue;
}

bool isBlank(const QString& text)
{
    return QStringView(text).trimmed().isEmpty();
}

}  // namespace

SavedQueryTabs::SavedQueryTabs(std::function<QString()> path, TabList& tabs, MakeTab makeTab,
                               std::chrono::milliseconds quietTime, QObject* parent)
    : QObject(parent), path_(std::move(path)), tabs_(tabs), makeTab_(std::move(makeTab))
{
    timer_.setSingleShot(true);
    timer_.setInterval(quietTime);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { save(); });
}

void SavedQueryTabs::schedule()
{
    timer_.start();
}

QList<SavedQuery> SavedQueryTabs::toSave(QList<Stamp>* stamps) const
{
    // The texts are taken as they stand (shared, not copied).
    QList<SavedQuery> queries;
    for (const WorkspaceTab* t : tabs_.tabs()) {
        const QueryDocument* doc = t->query();
        if (doc && !isBlank(doc->text())) {
            queries.append({doc->id(), doc->title(), doc->text()});
            if (stamps)
                stamps->append({doc->id(), doc->title(), doc->textRevision()});
        }
    }
    return queries;
}

void SavedQueryTabs::save(std::function<void(const Expected<void, QString>&)> written)
{
    const auto answer = [written](const Expected<void, QString>& result) {
        if (written)
            written(result);
    };
    // Until the file has been read, its saved texts are not among the tabs: writing now would
    // replace them with whatever this window happens to hold.
    if (!read_) {
        if (toSave().isEmpty())
            answer(Expected<void, QString>());
        else
            answer(Unexpected(tr("Filen med forespørgselsfanerne kunne ikke læses, så teksterne kan ikke gemmes i den.")));
        return;
    }
    timer_.stop();
    QList<Stamp> stamps;
    QList<SavedQuery> queries = toSave(&stamps);
    // The file holds these very texts: nothing to wait for.
    if (written && stamps == saved_) {
        written(Expected<void, QString>());
        return;
    }
    // The file's text is made on the file queue, so a long script does not hold the window
    // while it is encoded.
    MainThread::Receiver receiver(this);
    fileQueue().post([this, receiver, path = path(), queries = std::move(queries), stamps = std::move(stamps),
                      written]() mutable {
        const QByteArray bytes = SavedQueries::encode(queries);
        // A folder that cannot be made is the reason, not the file missing from it.
        Expected<void, QString> result = AtomicFile::makeFolder(QFileInfo(path).absolutePath());
        if (result.has_value())
            result = AtomicFile::write(path, bytes);
        // The texts go with this job: the documents are their only owners again.
        queries.clear();
        MainThread::post(receiver, [this, result, stamps = std::move(stamps), written] {
            if (result.has_value()) {
                saved_ = stamps;
                emit saved();
            } else {
                emit saveFailed(result.error());
                // One who waits for the write tells the user himself.
                if (!written)
                    emit notSaved(result.error());
            }
            if (written)
                written(result);
        });
    });
}

void SavedQueryTabs::restore(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (read_ || reading_) {
        finish();
        return;
    }
    reading_ = true;
    MainThread::Receiver receiver(this);
    // Behind any write already queued, so the read sees it.
    fileQueue().post([this, receiver, path = path(), finish] {
        std::optional<QList<SavedQuery>> queries;
        const AtomicFile::LoadResult read = AtomicFile::readOrSetAside(path, SavedQueries::maxFileSize, [&queries](const QByteArray& bytes) -> Expected<void, QString> {
            Expected<QList<SavedQuery>, QString> decoded = SavedQueries::decode(bytes);
            if (!decoded)
                return Unexpected(std::move(decoded).error());
            queries = std::move(decoded).value();
            return {};
        });
        bool usable = read.status != AtomicFile::LoadStatus::stuck;
        std::optional<FileNotice> notice;
        const QString shownPath = QDir::toNativeSeparators(path);
        if (read.status == AtomicFile::LoadStatus::setAside)
            notice = FileNotice{tr("Filen med forespørgselsfanerne kunne ikke læses. Den er gemt som %1, og vinduet "
                                   "åbner uden fanerne.")
                                    .arg(QDir::toNativeSeparators(read.asidePath)),
                                read.reason};
        else if (read.status == AtomicFile::LoadStatus::stuck)
            notice = FileNotice{tr("Filen med forespørgselsfanerne (%1) kunne ikke læses og heller ikke flyttes til "
                                   "side. Fanerne gemmes ikke, så filen ikke overskrives.")
                                    .arg(shownPath),
                                read.reason};
        // Here, not at the first keystroke: room to type into a long script.
        if (queries) {
            for (SavedQuery& q : *queries)
                q.text = QueryDocument::withRoomToType(std::move(q.text));
        }
        MainThread::post(receiver, [this, usable, notice, queries = std::move(queries), finish] {
            reading_ = false;
            read_ = usable;
            // What the file holds, by the documents made of it.
            saved_.clear();
            if (queries) {
                const bool hadQueryTabs = tabs_.queryCount() > 0;
                QList<WorkspaceTab*> restored;
                for (const SavedQuery& q : *queries) {
                    WorkspaceTab* tab = makeTab_(q);
                    restored.append(tab);
                    if (const QueryDocument* doc = tab ? tab->query() : nullptr)
                        saved_.append({doc->id(), doc->title(), doc->textRevision()});
                }
                tabs_.append(restored);
                // Tabs opened before the file was read are not in it yet.
                if (hadQueryTabs)
                    schedule();
            }
            if (notice)
                emit notRestored(notice->message, notice->detail);
            finish();
        });
    });
}

#include "moc_SavedQueryTabs.cpp"
