#pragma once

#include "engine/ResultMeta.h"

#include <QLocale>
#include <QString>

class QueryResult;

// The texts of a query tab's status line for one result.
struct QueryStatus {
    // "12.345 rækker", "3 rækker påvirket" or empty.
    QString count;
    // The result was cut off at the row limit ("(begrænset)" is shown).
    bool truncated = false;
    // "· 3 sætninger" for a script of two or more statements, else empty; its tooltip lists
    // the messages.
    QString statements;
    QString statementsToolTip;
    // "· 12.3 ms": always a full stop, whatever the locale.
    QString elapsed;

    static QueryStatus of(const QueryResult& result, const QLocale& locale = QLocale());
};
