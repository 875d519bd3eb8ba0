/*
 * Builds one result's status texts from its metadata. A result with columns gets a row count, and
 * a result without columns gets an affected count only when one is reported. Scripts of two or
 * more statements get a count, and every result gets its elapsed time.
 */
#include "editor/QueryStatus.h"

#include "engine/QueryResult.h"
#include "platform/TextContext.h"

namespace {

constexpr TextContext tr{"QueryStatus"};

}  // namespace

QueryStatus QueryStatus::of(const QueryResult& result, const QLocale& locale)
{
    const ResultMeta& meta = result.meta();
    QueryStatus status;
    if (!meta.columns.isEmpty()) {
        // locale.toString groups digits by the locale, unlike the elapsed time below.
        status.count = tr("%1 rækker").arg(locale.toString(result.rowCount()));
        status.truncated = meta.truncated;
    } else if (meta.affected) {
        status.count = tr("%1 rækker påvirket").arg(locale.toString(*meta.affected));
    }
    // The tooltip puts one message on each line. A single statement gets neither text.
    if (meta.statements >= 2) {
        status.statements = tr("· %1 sætninger").arg(QString::number(meta.statements));
        status.statementsToolTip = meta.messages.join(QLatin1Char('\n'));
    }
    // QString::number ignores the locale: a full stop in every language, as printf's C form.
    status.elapsed = QStringLiteral("· ") + QString::number(meta.elapsedMs, 'f', 1) + QStringLiteral(" ms");
    return status;
}
