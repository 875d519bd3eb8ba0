#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QStringList>

class ErrorPanel;
class ExactTextView;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TableBrowser;
struct TableStructure;

// The Struktur mode of a table tab: the columns, indexes, foreign keys, constraints and DDL
// the browser holds; a busy indicator while none is held; the load error with a retry. It
// never asks the engine itself except through the retry.
class StructureView : public QStackedWidget {
    Q_OBJECT

public:
    explicit StructureView(TableBrowser* browser, QWidget* parent = nullptr);

    // Puts the shown DDL on the clipboard, exactly as held.
    void copyDDL();

    // What is shown, for the tests and accessibility checks: the section titles in order, and
    // a section's rows as the texts of their cells.
    QStringList sectionTitles() const;
    QList<QStringList> sectionRows(const QString& title) const;
    QString ddlText() const;
    bool showsBusy() const;
    ErrorPanel* errorPanel() const { return errorPanel_; }
    QPushButton* copyDDLButton() const { return copyButton_; }

private:
    void refresh();
    // The page of sections, made anew for each structure.
    void buildPage();
    QGridLayout* addGrid(QVBoxLayout* section, const QString& title);
    void makeColumns(QWidget* page, const TableStructure& s);
    void makeIndexes(QWidget* page, const TableStructure& s);
    void makeForeignKeys(QWidget* page, const TableStructure& s);
    void makeConstraints(QWidget* page, const TableStructure& s);
    void makeDDL(QWidget* page, const TableStructure& s);

    QPointer<TableBrowser> browser_;
    QWidget* busy_;
    ErrorPanel* errorPanel_;
    QScrollArea* scroll_;
    ExactTextView* ddl_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QString shownDDL_;
    QList<QPair<QString, QGridLayout*>> sections_;
};
