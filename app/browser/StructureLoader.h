#pragma once

#include "engine/EngineConnection.h"
#include "engine/TableRef.h"
#include "engine/TableStructure.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// A table's structure as the structure view shows it: the last one read, and why the last
// reading failed. A reading supersedes none: each answer is applied as it arrives and the
// last one wins; a failure keeps the structure held before. GUI thread only.
class StructureLoader : public QObject {
    Q_OBJECT

public:
    // `engine` gives the connection a reading runs on (none while disconnected).
    StructureLoader(TableRef table, std::function<EngineConnection::Pointer()> engine, QObject* parent = nullptr);

    const std::optional<TableStructure>& structure() const { return structure_; }
    const std::optional<QString>& error() const { return error_; }
    // Set from outside: emptied, the structure is read again when it is next shown.
    void setStructure(const std::optional<TableStructure>& structure);
    // Clears the error at once and asks the connection for the structure; without a
    // connection it does nothing.
    void start();

signals:
    void structureChanged();

private:
    const TableRef table_;
    const std::function<EngineConnection::Pointer()> engine_;
    std::optional<TableStructure> structure_;
    std::optional<QString> error_;
};
