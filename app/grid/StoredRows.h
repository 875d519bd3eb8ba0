#pragma once

#include "base/Expected.h"
#include "grid/StoredValue.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class StoredRows;

// Why a reading of stored values gave none.
struct NoStoredRows {
    enum class Reason {
        // The source cannot read its rows so (not a SQLite table's rows named by a key, or not
        // connected): their values are taken from their text.
        noReading,
        // The reading failed, or found rows other than those shown: `message` says why.
        failed
    };
    Reason reason = Reason::failed;
    QString message;

    static NoStoredRows noReading() { return {Reason::noReading, {}}; }
    static NoStoredRows failed(QString message) { return {Reason::failed, std::move(message)}; }
};

// The answer to a reading of stored values: the values (never null), or why there are none.
using StoredRowsOutcome = Expected<std::shared_ptr<const StoredRows>, NoStoredRows>;

// Rows as the database stores them, read apart from the page that showed them (see
// GridSource::readStoredRows). Rows are display rows. Not changed once handed out, so any
// thread may read them.
class StoredRows {
public:
    virtual ~StoredRows() = default;

    // The value of a display row's column (a result column position); absent when not known.
    // The bytes of a value may be borrowed from these rows.
    virtual std::optional<StoredValue> value(qint64 row, qint64 column) const = 0;
    // The same values under other row numbers: row i of the copy is rows[i] here.
    virtual std::shared_ptr<const StoredRows> renumbered(const QList<qint64>& rows) const = 0;
};
