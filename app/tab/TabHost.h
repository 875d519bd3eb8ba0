#pragma once

#include "connections/ConnectionEnums.h"
#include "engine/EngineConnection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

// What a tab's models and screens need of the window that holds them: its open connection
// and a few facts about that connection and its catalog. The tabs report back through their
// own signals, never through this. A QObject, so that tabs hold it in a QPointer: an answer
// that arrives after the window is gone finds no host and is dropped. GUI thread only.
class TabHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The open connection; null while not connected. Holders must not keep it beyond a call.
    virtual EngineConnection::Pointer engine() const = 0;
    // The connection record's kind, flags, name and id.
    virtual DatabaseKind databaseKind() const = 0;
    virtual bool readOnly() const = 0;
    virtual bool production() const = 0;
    virtual QString connectionName() const = 0;
    virtual QUuid connectionId() const = 0;
    // The schema the sidebar shows and the names of its objects, in order.
    virtual const QString& currentSchema() const = 0;
    virtual QStringList objectNames() const = 0;
    // Ends the open connection at once, also while a call occupies it (its server stopped
    // answering and a cancel had no effect); the window then shows it closed, with the way
    // to connect again.
    virtual void closeUnresponsiveConnection() = 0;

signals:
    // The connection record changed (name, flags, id).
    void connectionChanged();
};
