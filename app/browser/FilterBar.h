#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TableBrowser;

// The strip above a table's grid for its filter rows and free WHERE text. It holds no state:
// every control shows the browser's filters and writes each change back at once. Anvend,
// Nulstil and a row's minus reload, so they are off while edits are pending or a save runs.
class FilterBar : public QWidget {
    Q_OBJECT

public:
    explicit FilterBar(TableBrowser* browser, QWidget* parent = nullptr);

    struct RowControls {
        QWidget* line = nullptr;
        QCheckBox* enabled = nullptr;
        QComboBox* column = nullptr;
        QComboBox* op = nullptr;
        QLineEdit* value = nullptr;
        QToolButton* remove = nullptr;
        QToolButton* add = nullptr;
    };
    // The controls of a filter row by its id, in the order shown.
    QList<RowControls> rows() const;
    QLineEdit* rawFilterField() const { return raw_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* resetButton() const { return reset_; }

    void apply();
    void reset();

private:
    void sync();
    void syncEnablement();
    RowControls makeRow(const QUuid& id);
    void showRow(const RowControls& controls, const QUuid& id);
    void writeRow(const QUuid& id, const std::function<void(struct FilterItem&)>& change);

    QPointer<TableBrowser> browser_;
    QVBoxLayout* rowsLayout_;
    QList<QUuid> order_;
    QHash<QUuid, RowControls> controls_;
    QLineEdit* raw_;
    QPushButton* apply_;
    QPushButton* reset_;
};
