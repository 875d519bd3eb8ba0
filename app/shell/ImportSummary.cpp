/*
 * Builds the text shown after an import from the counts and name lists passed in. Optional
 * paragraphs are separated by blank lines.
 */
#include "shell/ImportSummary.h"

#include "connections/NameList.h"
#include "platform/TextContext.h"

namespace {

constexpr TextContext tr{"ImportSummary"};

}  // namespace

QString tablePlusImportSummary(int added, int read, const QStringList& skipped, const QStringList& refused)
{
    QString summary = tr("%1 forbindelser importeret.").arg(QString::number(added));
    // The difference is counted as already present. For example, added 3 and read 5 appends the
    // note with 2.
    if (added < read)
        summary += QLatin1Char(' ') + tr("%1 fandtes allerede.").arg(QString::number(read - added));
    // Each list is added only when non-empty and is formatted by nameList.
    if (!skipped.isEmpty())
        summary += QStringLiteral("\n\n") + tr("Sprunget over (ikke understøttet): %1").arg(nameList(skipped));
    if (!refused.isEmpty())
        summary += QStringLiteral("\n\n") + tr("Ikke importeret, fordi porten ikke kan læses: %1").arg(nameList(refused));
    // The note about passwords ends every summary, whatever the counts.
    summary += QStringLiteral("\n\n")
        + tr("Adgangskoder bliver i TablePlus’ nøglering. Ovrin spørger efter dem første gang, du forbinder.");
    return summary;
}
