#pragma once

#include "connections/ConnectionConfig.h"

#include <QDateTime>
#include <QWidget>

class QLabel;
class ConnectionBadge;
class ElidedLabel;
class EnvironmentBadge;

// One entry of the connections list: badge, shown name with its environment, subtitle,
// and at the end the imported mark and when it was last used. It has no actions of its own.
// The list draws all its entries with one of these, given each connection in turn.
class ConnectionRow : public QWidget {
    Q_OBJECT
public:
    ConnectionRow(const ConnectionConfig& config, const QDateTime& now, QWidget* parent = nullptr);

    // Shows another connection, "last used" measured against `now`.
    void setConnection(const ConnectionConfig& config, const QDateTime& now);

    ElidedLabel* nameLabel() const { return name_; }
    ElidedLabel* subtitleLabel() const { return subtitle_; }
    // Absent (null) when the row shows no such item.
    QLabel* importedMark() const;
    QLabel* lastUsedLabel() const;
    EnvironmentBadge* environmentBadge() const { return environment_; }

    // The list's selection is drawn behind the row: its texts and capsule follow.
    void setSelected(bool selected);

private:
    ConnectionBadge* badge_ = nullptr;
    ElidedLabel* name_ = nullptr;
    ElidedLabel* subtitle_ = nullptr;
    QLabel* imported_ = nullptr;
    QLabel* lastUsed_ = nullptr;
    EnvironmentBadge* environment_ = nullptr;
};
