// A file export as the export panel runs it, waited for: for tests that write a whole file.
#pragma once

#include "base/Expected.h"
#include "grid/ExportJob.h"

#include <QEventLoop>
#include <QString>

#include <optional>

// Writes every row of `source` to `path` through an export job; why not when it fails.
inline Expected<void, QString> exportToFile(const QString& path, const GridSource& source,
                                            const std::optional<QList<GridColumn>>& columns, GridExport::Format format)
{
    ExportJob job(source, columns, format, path);
    QEventLoop loop;
    QObject::connect(&job, &ExportJob::ended, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.outcome() == ExportJob::Outcome::written)
        return {};
    return Unexpected(job.failure());
}
