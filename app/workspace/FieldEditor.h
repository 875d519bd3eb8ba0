#pragma once

#include "grid/GridSource.h"
#include "ui/ElidedLabel.h"
#include "ui/ValueLabel.h"
#include "workspace/FieldTextEdit.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QueryResult;

// One field of the row inspector: the column's name and type, and the value of one row,
// read-only or editable as the source allows. An edit is written back when the editor loses
// the focus, and only to the row and page it was typed for: when the row or the page changed
// meanwhile, the edit is dropped.
class FieldEditor : public QWidget {
    Q_OBJECT

public:
    FieldEditor(GridSource* source, const GridColumn& column, QWidget* parent = nullptr);
    ~FieldEditor() override;

    const GridColumn& column() const { return column_; }
    qint64 row() const { return row_; }
    // Shows another row (or the same one after a version change) and reads it.
    void showRow(qint64 row);
    // Reads the field from the source. A text the user is still typing for the same row
    // and page is kept.
    void load();
    // Writes the edited text back when it changed the value.
    void commit();

    // The display form of a value: JSON objects and arrays of a "json…" column laid out on
    // several lines with their keys sorted, every other text unchanged.
    static QString prettyJSON(const QString& type, const QString& text);

    // Values longer than this many bytes are shown as a preview until asked for whole.
    static constexpr qsizetype longValueBytes = 16 * 1024;
    static constexpr qsizetype previewChars = 4096;
    // The whole value is put into the editor this many UTF-16 units at a time (a little more
    // where a piece would end inside a CR LF or a surrogate pair).
    static constexpr qsizetype fillPiece = 16 * 1024;
    // A long value is shown cut short (with its size) until the user asks for all of it.
    bool showsPreview() const { return preview_; }
    // The whole value asked for is still being put into the editor.
    bool loadingWhole() const { return filling_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QPushButton* wholeButton() const { return wholeButton_; }
    // Reads the whole value into the editor (only one whose lines and size the editor takes
    // at once; any other stays a preview).
    void loadWhole();

    // What is shown, for tests and accessibility.
    QString text() const;
    bool isNull() const { return isNull_; }
    bool editable() const { return editable_; }
    FieldTextEdit* editor() const { return editor_; }
    ElidedLabel* nameLabel() const { return nameLabel_; }
    ValueLabel* valueLabel() const { return valueLabel_; }
    QPushButton* nullButton() const { return nullButton_; }
    QLabel* keyIcon() const { return keyIcon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The JSON type the field reads the column as: its own on PostgreSQL, json on SQLite.
    QString jsonType() const;
    // Commits what was typed (leaving the field, or asked by the source before a save or a
    // close); what the field then holds is measured from anew.
    void handOver();
    // Tells the source whether the field holds typed text that would change the value.
    void reportOpenEdit();
    void setNull();
    void updateMode();
    void fitEditorHeight();
    void showLoaded();
    void fillSome(quint64 generation);
    // Whether the source still shows the row and page the text was loaded for.
    bool sameRowAndPage() const;

    QPointer<GridSource> source_;
    const GridColumn column_;
    qint64 row_ = -1;
    // The page the shown value came from; a new page of a table tab makes an edit stale.
    std::weak_ptr<const QueryResult> page_;
    bool hadPage_ = false;
    qint64 loadedRow_ = -1;
    // The display form of the loaded value (all of it, or the preview).
    QString loadedText_;
    // The editor's length in characters when it last stood for the value.
    int loadedChars_ = 0;
    bool preview_ = false;
    bool fitsEditor_ = true;
    bool byteCodes_ = false;
    QString byteCodesNote_;
    // The value is a SQLite blob the page shows cut: its text is not the value.
    bool cutBlob_ = false;
    // The whole value is being put into the editor, from fillAt_ on.
    bool filling_ = false;
    // A loaded value is being put into the editor.
    bool loading_ = false;
    qsizetype fillAt_ = 0;
    quint64 fillGeneration_ = 0;
    qint64 valueBytes_ = 0;
    bool isNull_ = false;
    bool editable_ = false;
    // Why the row cannot be edited though its tab edits others.
    std::optional<QString> rowFault_;

    QLabel* keyIcon_;
    ElidedLabel* nameLabel_;
    QPushButton* nullButton_;
    ValueLabel* valueLabel_;
    FieldTextEdit* editor_;
    QLabel* sizeLabel_;
    QPushButton* wholeButton_;
};
