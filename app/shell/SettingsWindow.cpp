/*
 * Builds a three-tab settings window whose controls write their Settings key the moment the user
 * changes them. choices, stepper and toggle each make a control set to the stored value. They
 * connect only a user-change signal, or connect after the first value, so opening the window
 * writes nothing. The privacy tab's clear button empties and saves a QueryHistory on historyFile_
 * and reports the result in cleared_ once saveFinished arrives.
 */
#include "shell/SettingsWindow.h"

#include "editor/QueryHistory.h"
#include "base/VisibleName.h"
#include "platform/FrameRole.h"
#include "platform/Settings.h"
#include "shell/AppMark.h"
#include "shell/MakerSite.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LinkButton.h"
#include "platform/StatusColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The tooltip shows the address. The lambda keeps its own copy of `url`, so the click still opens
// it after the caller's value is gone.
QPushButton* linkButton(const QString& text, const QUrl& url, QWidget* parent)
{
    auto* button = new LinkButton(text, parent);
    setPlainToolTip(button, url.toString());
    QObject::connect(button, &QPushButton::clicked, [url] { MakerSite::open(url); });
    return button;
}

}  // namespace

SettingsWindow::SettingsWindow(Settings& settings, const QString& historyFile, QWidget* parent)
    : QWidget(parent), settings_(settings), historyFile_(historyFile)
{
    announceAsFrame(this);
    setWindowTitle(tr("Indstillinger"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    // The order of these addTab calls fixes the tab indices; the header's aboutPage (2) relies on
    // the about page being added third.
    tabs_->addTab(buildGeneral(), desktopIcon(QStringLiteral("preferences-system"), QStyle::SP_ComputerIcon), tr("Generelt"));
    tabs_->addTab(buildPrivacy(), desktopIcon(QStringLiteral("security-high"), QStyle::SP_VistaShield), tr("Privatliv"));
    tabs_->addTab(buildAbout(), desktopIcon(QStringLiteral("help-about"), QStyle::SP_MessageBoxInformation), tr("Om Ovrin"));
    layout->addWidget(tabs_);
    // A window of settings written as they change: Escape closes it like a dialog (Ctrl+W is
    // the menu's "Luk vindue").
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // 520 wide, or as wide as the pages need in a larger font.
    setFixedWidth(qMax(520, sizeHint().width()));
}

// Items show each number in the locale's format and carry the int as data. Example: values {200,
// 500, 1000} with current 750 show 200, 500, 750, 1000 and select index 2. `key` is kept as a
// pointer, so it must outlive the box.
QComboBox* SettingsWindow::choices(const char* key, const QList<int>& values, int current)
{
    auto* box = new QComboBox(this);
    const QLocale locale;
    // A value stored by other means (another version, an edited file) is what the program
    // uses: it is shown among the choices, in its place, rather than as an empty picker.
    QList<int> shown = values;
    if (!shown.contains(current)) {
        shown.append(current);
        std::sort(shown.begin(), shown.end());
    }
    for (int value : shown)
        box->addItem(locale.toString(value), value);
    box->setCurrentIndex(box->findData(current));
    // activated fires only on a user's choice, not on the setCurrentIndex above, so building the
    // box writes nothing.
    connect(box, &QComboBox::activated, this,
            [this, box, key](int index) { settings_.setValue(QLatin1String(key), box->itemData(index).toInt()); });
    return box;
}

QSpinBox* SettingsWindow::stepper(const char* key, int from, int to, int current)
{
    auto* box = new QSpinBox(this);
    box->setRange(from, to);
    box->setSuffix(QStringLiteral(" pt"));
    // A stored value outside the range is shown clamped, e.g. 30 shows as 18 for grid text.
    // Nothing is written back until the user changes it.
    box->setValue(std::clamp(current, from, to));
    // Connected after the first value, so drawing the page writes nothing.
    connect(box, &QSpinBox::valueChanged, this, [this, key](int value) { settings_.setValue(QLatin1String(key), value); });
    return box;
}

QCheckBox* SettingsWindow::toggle(const QString& text, const char* key, bool current)
{
    auto* box = new QCheckBox(text, this);
    // Checked before the connect, so the initial state does not fire toggled into a write.
    box->setChecked(current);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { settings_.setValue(QLatin1String(key), on); });
    return box;
}

QWidget* SettingsWindow::buildGeneral()
{
    auto* page = new QWidget(this);
    page->setMinimumHeight(380);
    auto* layout = new QVBoxLayout(page);

    auto* tables = new QGroupBox(tr("Tabeller"), page);
    auto* tablesForm = new QFormLayout(tables);
    rowsPerPage_ = choices(Settings::rowsPerPageKey, {200, 500, 1000, 5000, 20000}, settings_.rowsPerPage());
    tablesForm->addRow(tr("Rækker pr. side"), rowsPerPage_);
    maxQueryRows_ = choices(Settings::maxQueryRowsKey, {10000, 100000, 500000, 2000000}, settings_.maxQueryRows());
    tablesForm->addRow(tr("Maks. rækker fra forespørgsler"), maxQueryRows_);
    gridFontSize_ = stepper(Settings::gridFontSizeKey, 10, 18, int(settings_.gridFontSize()));
    tablesForm->addRow(tr("Skriftstørrelse i tabeller"), gridFontSize_);
    showSystemSchemas_ =
        toggle(tr("Vis systemskemaer og -tabeller"), Settings::showSystemSchemasKey, settings_.showSystemSchemas());
    tablesForm->addRow(showSystemSchemas_);
    layout->addWidget(tables);

    auto* editor = new QGroupBox(tr("SQL-editor"), page);
    auto* editorForm = new QFormLayout(editor);
    editorFontSize_ = stepper(Settings::editorFontSizeKey, 10, 22, int(settings_.editorFontSize()));
    editorForm->addRow(tr("Skriftstørrelse"), editorFontSize_);
    autocomplete_ = toggle(tr("Foreslå navne mens du skriver"), Settings::autocompleteKey, settings_.autocomplete());
    editorForm->addRow(autocomplete_);
    layout->addWidget(editor);
    layout->addStretch();

    // Each field takes the text of its form row's label as its accessible name. The cast relies on
    // addRow with a text creating a QLabel. The editor font size sits in editorForm, not
    // tablesForm, so it is named directly below.
    for (QWidget* field : {static_cast<QWidget*>(rowsPerPage_), static_cast<QWidget*>(maxQueryRows_),
                           static_cast<QWidget*>(gridFontSize_)})
        field->setAccessibleName(qobject_cast<QLabel*>(tablesForm->labelForField(field))->text());
    editorFontSize_->setAccessibleName(tr("Skriftstørrelse"));
    return page;
}

QWidget* SettingsWindow::buildPrivacy()
{
    auto* page = new QWidget(this);
    page->setMinimumHeight(380);
    auto* layout = new QVBoxLayout(page);

    auto* statement = new QGroupBox(page);
    auto* text = new QVBoxLayout(statement);
    auto* heading = plainLabel(tr("Ovrin indsamler intet"), statement);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    text->addWidget(heading);
    text->addWidget(noteLabel(tr("Ingen konto, ingen analyse, ingen nedbrudsrapporter og ingen reklamer. Ovrin taler "
                                 "kun med de databaser og SSH-servere, du selv forbinder til."),
                              statement));
    text->addWidget(noteLabel(tr("Adgangskoder gemmes i skrivebordets nøglering (Secret Service). Forbindelser og "
                                 "forespørgsler gemmes kun på denne computer."),
                              statement));
    text->addWidget(linkButton(tr("Læs privatlivspolitikken"), MakerSite::privacy(), statement));
    layout->addWidget(statement);

    auto* history = new QGroupBox(tr("Historik"), page);
    auto* historyLayout = new QVBoxLayout(history);
    keepHistory_ = toggle(tr("Husk kørte forespørgsler"), Settings::keepHistoryKey, settings_.keepHistory());
    historyLayout->addWidget(keepHistory_);
    auto* row = new QHBoxLayout;
    clearHistory_ = new QPushButton(tr("Ryd historik"), history);
    // Fixed policy keeps the button at its natural width. The note beside it, with stretch 1,
    // takes the rest of the row.
    clearHistory_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(clearHistory_, &QPushButton::clicked, this, &SettingsWindow::clearHistory);
    row->addWidget(clearHistory_, 0, Qt::AlignVCenter);
    cleared_ = noteLabel(QString(), history);
    // Hidden until a clear has finished; clearHistory fills and shows it.
    cleared_->hide();
    row->addWidget(cleared_, 1, Qt::AlignVCenter);
    historyLayout->addLayout(row);
    layout->addWidget(history);
    layout->addStretch();
    return page;
}

QWidget* SettingsWindow::buildAbout()
{
    auto* page = new QWidget(this);
    page->setMinimumHeight(380);
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignHCenter);
    layout->addStretch();
    auto* mark = new QLabel(page);
    mark->setPixmap(AppMark::pixmap(96, devicePixelRatioF()));
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark);
    auto* name = plainLabel(QStringLiteral("Ovrin"), page);
    QFont big = name->font();
    big.setPointSize(28);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto* tagline = noteLabel(tr("En hurtig og privat klient til PostgreSQL og SQLite."), page);
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagline);
    auto* site = linkButton(MakerSite::home().host(), MakerSite::home(), page);
    layout->addWidget(site, 0, Qt::AlignHCenter);
    layout->addStretch();
    auto* version = noteLabel(tr("Version %1").arg(QCoreApplication::applicationVersion()), page);
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);
    layout->addWidget(linkButton(tr("Lavet af Ovrins udviklere"), MakerSite::maker(), page), 0, Qt::AlignHCenter);
    return page;
}

void SettingsWindow::clearHistory()
{
    // The history object shares its list with every open window's, so clearing it here
    // empties theirs too and none of them writes the old entries back.
    auto* history = new QueryHistory(historyFile_, this);
    // Disabled until the save reports back, so a second click cannot start an overlapping save.
    clearHistory_->setEnabled(false);
    // Connected before save() so the result is caught whether saveFinished comes at once or later.
    connect(history, &QueryHistory::saveFinished, this, [this, history](bool ok, const QString& message) {
        clearHistory_->setEnabled(true);
        // The error text goes through visibleName before it is shown.
        cleared_->setText(ok ? tr("Ryddet") : tr("Historikken blev ikke ryddet: %1").arg(visibleName(message)));
        // On success the style sheet is emptied, so the warning colour of an earlier failure does
        // not stay.
        cleared_->setStyleSheet(
            ok ? QString() : QStringLiteral("color: %1").arg(statusTextColor(StatusColor::warning, palette()).name()));
        cleared_->show();
        // deleteLater, because this runs inside the history object's own signal.
        history->deleteLater();
    });
    history->setEntries({});
    history->save();
}

#include "moc_SettingsWindow.cpp"
