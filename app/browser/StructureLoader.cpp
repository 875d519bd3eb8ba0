/*
 * Keeps a table's last read structure and the last reading's error, and reads the structure
 * through the connection the engine function gives. setStructure signals only a real change; start
 * signals when it clears an old error and again with each answer.
 */
#include "browser/StructureLoader.h"

#include <QJsonObject>

#include <utility>

StructureLoader::StructureLoader(TableRef table, std::function<EngineConnection::Pointer()> engine, QObject* parent)
    : QObject(parent),
      table_(std::move(table)),
      engine_(std::move(engine))
{
}

void StructureLoader::setStructure(const std::optional<TableStructure>& structure)
{
    // An equal value emits nothing, so listeners do not rebuild for a set that changes nothing.
    if (structure == structure_)
        return;
    structure_ = structure;
    emit structureChanged();
}

void StructureLoader::start()
{
    const EngineConnection::Pointer connection = engine_ ? engine_() : nullptr;
    if (!connection)
        return;
    // Clearing the error first lets a view that holds no structure fall back from its error state
    // while the new reading runs.
    if (error_) {
        error_.reset();
        emit structureChanged();
    }
    const QJsonObject params{{QStringLiteral("schema"), table_.schema}, {QStringLiteral("table"), table_.name}};
    connection->requestAs<TableStructure>(QStringLiteral("structure"), params, this,
                                          [this](Expected<TableStructure, EngineError> reply) {
                                              // A failure leaves structure_ as it was, and a
                                              // success leaves error_ untouched.
                                              if (reply.has_value())
                                                  structure_ = reply.value();
                                              else
                                                  error_ = reply.error().errorDescription();
                                              emit structureChanged();
                                          });
}

#include "moc_StructureLoader.cpp"
