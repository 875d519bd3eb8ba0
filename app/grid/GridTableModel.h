#pragma once

#include "grid/GridSource.h"

#include <QAbstractTableModel>
#include <QPointer>

class CellLineEdit;

// What painting one cell needs.
struct GridCell {
    QString text;  // "NULL" or "DEFAULT" for SQL NULL
    bool isNull = false;
    bool numeric = false;
    bool byteCodes = false;  // holds bytes that are not UTF-8, shown as their codes
    CellState state = CellState::normal;
};
Q_DECLARE_METATYPE(GridCell)

// The table view's model over a GridSource. It owns no rows: every cell is read from the
// source when the view asks, which it does for the visible cells only. Model column i is
// columnSignature()[i]; the header's visual order may differ.
class GridTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role {
        CellRole = Qt::UserRole + 1,  // GridCell: everything a painted cell needs, in one read
        NumericRole,                  // bool
    };

    // Texts longer than this are cut before painting; the source cuts already, this bounds it.
    static constexpr qsizetype maxPaintedChars = 500;

    explicit GridTableModel(QObject* parent = nullptr);

    // A cell's text on the one line the cell draws: CR, LF, tab, U+2028 and U+2029 each as one
    // space.
    static QString shownLine(QString text);

    GridSource* source() const { return source_.data(); }
    const QList<GridColumn>& columnSignature() const { return signature_; }
    std::optional<GridColumn> gridColumn(int modelColumn) const;

    // Takes the source (held weakly) and its columns; true when the columns were rebuilt.
    bool setSource(GridSource* source);
    // Reads the source again: rows added or removed at the end, every cell changed; the
    // view's selection stays.
    void reload();
    // A changed row, after an edit ended.
    void reloadRow(int row);

    // The in-place edit: what the cell held and which version of the rows it began on. An edit
    // committed after the rows changed (another page, another sort) is dropped.
    void beginEdit(int row, int modelColumn);
    void endEdit();
    bool isEditing() const { return editing_.has_value(); }
    // Whether storing the editor's value would change the edited cell, by the rules of setData.
    bool changesCell(const CellLineEdit& editor) const;

    // Every index carries an internal id mixed from its row and column. Qt hashes an index as
    // 16 x row + column + internal id, so with the id left 0 the cells of a wide table share a
    // few hash values, and each persistent index (one per cell a screen reader has read) costs
    // time in proportion to all the others when it is made or goes.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Commits an edit by the rules of in-place editing: a NULL cell left empty stays NULL, an
    // emptied text becomes "", an unchanged text stores nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    struct Editing {
        int row;
        qint64 column;
        std::optional<QString> original;
        qint64 version;
    };

    GridCell cell(int row, const GridColumn& column) const;

    QPointer<GridSource> source_;
    QList<GridColumn> signature_;
    int rows_ = 0;
    std::optional<Editing> editing_;
};
