#pragma once

#include "engine/EngineConnection.h"
#include "engine/TableRef.h"
#include "engine/TableStructure.h"

#include <QObject>
#include <QString>

#include <optional>

// A table's structure as the structure view shows it: the last one read, and why the last
// reading failed. A reading supersedes none: each answer is applied as it arrives and the
// last one wins; a failure keeps the structure held before. GUI thread only.
class StructureLoader : public QObject {
    Q_OBJECT

public:
    explicit StructureLoader(TableRef table, QObject* parent = nullptr);

    const std::optional<TableStructure>& structure() const { return structure_; }
    const std::optional<QString>& error() const { return error_; }
    // Set from outside: emptied, the structure is read again when it is next shown.
    void setStructure(const std::optional<TableStructure>& structure);
    // Clears the error at once and asks `connection` for the structure; without a connection
    // it does nothing.
    void start(const EngineConnection::Pointer& connection);

signals:
    void structureChanged();

private:
    const TableRef table_;
    std::optional<TableStructure> structure_;
    std::optional<QString> error_;
};
