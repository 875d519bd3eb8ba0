/*
 * Shows a window titled with the connection's name, that name in large bold type, and a note that
 * its workspace is not built yet, centred vertically between two stretches.
 */
#include "workspace/WorkspacePlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

WorkspacePlaceholder::WorkspacePlaceholder(const ConnectionConfig& config, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(config.displayName());
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    auto* name = new QLabel(config.displayName(), body);
    // Plain text, so markup characters in a name are shown as they are.
    name->setTextFormat(Qt::PlainText);
    QFont big = name->font();
    // 1.6 times the label's default size.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    auto* note = new QLabel(tr("Arbejdsområdet for forbindelsen er ikke bygget endnu."), body);
    note->setTextFormat(Qt::PlainText);
    for (QLabel* label : {name, note}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    layout->addStretch();
    layout->addWidget(name);
    layout->addWidget(note);
    layout->addStretch();
    setCentralWidget(body);
    resize(1280, 800);
}
