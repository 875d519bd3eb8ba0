/*
 * Shows completion candidates in a frameless tool-tip window beside the caret. The raw candidates
 * stay in candidates_ while the model holds their visibleName forms, one row each in the same
 * order, so a row index names the raw candidate for both clicks and current(). The popup never
 * takes focus; the editor drives it with moveSelection and current.
 */
#include "editor/CompletionPopup.h"

#include "base/VisibleName.h"

#include <QScreen>

CompletionPopup::CompletionPopup(QWidget* editor) : QListView(editor)
{
    // A tool-tip window shown without activation and with no focus policy leaves the keyboard with
    // the editor while the list is open.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setModel(&model_);
    setAccessibleName(tr("Forslag"));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        emit accepted(candidates_.value(index.row()));
    });
}

void CompletionPopup::showCandidates(const QStringList& candidates, const QPoint& globalAnchor)
{
    candidates_ = candidates;
    QStringList shown;
    shown.reserve(candidates.size());
    for (const QString& candidate : candidates)
        shown.append(visibleName(candidate));
    model_.setStringList(shown);
    clearSelection();
    setCurrentIndex({});
    // At most ten rows are sized for: 25 candidates with 18-pixel rows and a 1-pixel frame give 10
    // × 18 + 2 + 2 = 184 pixels.
    const int rows = std::min<int>(int(candidates.size()), 10);
    const int rowHeight = std::max(sizeHintForRow(0), fontMetrics().height());
    const int width = std::max(180, sizeHintForColumn(0) + 40);
    resize(width, rows * rowHeight + 2 * frameWidth() + 2);
    QPoint at = globalAnchor;
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : nullptr) {
        const QRect area = screen->availableGeometry();
        // Keeps the right edge on screen, and when the list would pass the screen's bottom it
        // moves above the anchor by its height plus one line.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width)));
        if (at.y() + height() > area.bottom())
            at.setY(at.y() - height() - fontMetrics().height());
    }
    move(at);
    show();
}

QString CompletionPopup::current() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : candidates_.value(selected.first().row());
}

void CompletionPopup::moveSelection(int step)
{
    const int count = model_.rowCount();
    if (count == 0)
        return;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // With nothing selected, a downward step picks the first row and an upward one the last; after
    // that the row is clamped, so it never wraps.
    int row = selected.isEmpty() ? (step > 0 ? 0 : count - 1) : selected.first().row() + step;
    row = std::clamp(row, 0, count - 1);
    setCurrentIndex(model_.index(row));
}

#include "moc_CompletionPopup.cpp"
