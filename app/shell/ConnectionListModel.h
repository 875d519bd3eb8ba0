#pragma once

#include "shell/ConnectionSections.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QUuid>

#include <optional>

// The connections list's rows: a heading per titled section, then a row per connection under
// it. Made once per change of the list or the search, of positions in the saved connections
// (no connection is copied); each row is read when it is drawn, so thousands of connections
// cost one pass per keystroke.
class ConnectionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ConnectionListModel(QObject* parent = nullptr);

    // The rows of `sections`, made of positions in `connections` (which is kept, shared).
    void setSections(const QList<ConnectionConfig>& connections, QList<ConnectionSectionRows> sections,
                     const QDateTime& now);

    // The connection a row shows, null for a heading or no row.
    const ConnectionConfig* connection(const QModelIndex& index) const;
    // The title a heading row shows, absent for a connection row.
    std::optional<QString> heading(const QModelIndex& index) const;
    // The time "last used" is measured against.
    const QDateTime& now() const { return now_; }
    QModelIndex indexOf(const QUuid& id) const;
    // What an imported connection's mark says.
    static QString importedHelp();
    // When the connection was last used; invalid when never, or when the stored time names no
    // date. The row shows it only when valid.
    static QDateTime lastUsed(const ConnectionConfig& config);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A row is a section's heading (no item) or one of its connections.
    struct Row {
        qsizetype section;
        std::optional<qsizetype> item;
    };
    const Row* rowAt(const QModelIndex& index) const;

    QList<ConnectionConfig> connections_;
    QList<ConnectionSectionRows> sections_;
    QList<Row> rows_;
    QDateTime now_;
};
