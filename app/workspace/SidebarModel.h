#pragma once

#include "engine/DBObject.h"

#include <QAbstractItemModel>
#include <QList>
#include <QLocale>
#include <QPointer>

#include <optional>

class Catalog;

// The sidebar's list as an item model: an optional red first row with the objects error,
// then the sections "Tabeller", "Visninger", "Funktioner" (empty ones left out), each with
// its objects in loaded order. Column 0 is the title, column 1 the section's count or the
// object's estimated rows. Rebuilt from the catalog's visible objects on every change;
// rows are read on demand, so a long list costs one pass per rebuild.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { ObjectIdRole = Qt::UserRole,
                SymbolRole,
                SectionRole };

    explicit SidebarModel(Catalog* catalog, QObject* parent = nullptr);

    // The object at an index, or null for a section, the error row or nothing.
    const DBObject* object(const QModelIndex& index) const;
    QModelIndex indexOf(const QString& objectId) const;
    QStringList sectionTitles() const;
    int sectionCount(int section) const { return sections_.value(section).objects.size(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void rebuild();

    // Large counts in a few characters for the user's language ("12K", "3,4 mio.").
    static QString compactNumber(qint64 value, const QLocale& locale = QLocale());

private:
    struct Section {
        QString title;
        QList<DBObject> objects;
    };
    int errorRows() const { return error_ ? 1 : 0; }

    QPointer<Catalog> catalog_;
    std::optional<QString> error_;
    QList<Section> sections_;
};
