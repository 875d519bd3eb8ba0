/*
 * A modal dialog that creates or edits one connection, acting as a view over a ConnectionFormModel
 * that holds the config, the secrets, and the test and save state. Each user edit goes through
 * edit(), which copies the model's config, changes one member and hands the whole config back. The
 * model's signals run refresh, refreshSecrets and refreshStatus, which write every widget from the
 * model with refreshing_ set, so those writes are not sent back as edits. File pickers, the
 * host-key sheet, the new-group prompt and failure notices open from here, in answer to buttons or
 * model signals. A save that succeeds calls onSave_ and closes the dialog.
 */
#include "shell/ConnectionEditor.h"

#include "connections/ConnectionBadge.h"
#include "connections/ConnectionEnums.h"
#include "editor/SQLEditorText.h"
#include "base/VisibleName.h"
#include "platform/AppPaths.h"
#include "platform/Bookmark.h"
#include "shell/ColorSwatch.h"
#include "shell/NewDatabaseFile.h"
#include "ui/Alert.h"
#include "ui/ElidedLabel.h"
#include "ui/FilePicker.h"
#include "ui/FittedLabel.h"
#include "ui/HostKeyCard.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "ui/MessageExcerpt.h"
#include "ui/PlainTextEdit.h"
#include "ui/SegmentLook.h"
#include "platform/StatusColors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScreen>
#include <QGuiApplication>
#include <QVBoxLayout>

using Item = Keychain::Item;

namespace {

// Builds a dialog for one existing file and lets FilePicker::chosenFile run it, giving either a
// path or nullopt. With hidden set, our own dialog is used and lists hidden and system entries.
std::optional<QString> openFile(QWidget* parent, const QString& startFolder, bool hidden, const QString& message)
{
    auto* dialog = new QFileDialog(parent, message, startFolder);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Vælg"));
    dialog->setLabelText(QFileDialog::Reject, QObject::tr("Annuller"));
    if (hidden) {
        // The desktop's own dialog may not show hidden files; ours can.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
    return FilePicker::chosenFile(dialog);
}

// Shows hidden entries because the usual start folder, ~/.ssh from keyStartFolder, is itself a dot
// folder.
std::optional<QString> pickKey(QWidget* parent, const QString& startFolder)
{
    return openFile(parent, startFolder, true,
                    QObject::tr("Vælg din private SSH-nøgle (fx id_ed25519). Ovrin læser kun den fil, du vælger."));
}

std::optional<QString> pickDatabase(QWidget* parent, const QString& startFolder)
{
    // Plain open dialog with no prompt text and the default filter.
    return openFile(parent, startFolder, false, QString());
}

// A save-mode dialog that proposes database.sqlite; only the chosen path is returned, and
// createSQLiteFile makes the file afterwards.
std::optional<QString> pickNewDatabase(QWidget* parent, const QString& startFolder)
{
    auto* dialog = new QFileDialog(parent, QString(), startFolder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(QStringLiteral("database.sqlite"));
    // An existing file is refused afterwards, never emptied, so the replace question is moot.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Opret"));
    dialog->setLabelText(QFileDialog::Reject, QObject::tr("Annuller"));
    return FilePicker::chosenFile(dialog);
}

QLineEdit* numberField(const QString& placeholder, QWidget* parent)
{
    auto* field = new LineEdit(parent);
    // Any whole number: a port out of range is told under the field and cannot be saved.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), field));
    field->setPlaceholderText(placeholder);
    return field;
}

// Under a port field whose number no connection can use.
QLabel* portNote(QWidget* parent)
{
    // refresh shows this row only while validPort rejects the number stored for that port.
    QLabel* note = plainLabel(QObject::tr("Porten skal være mellem 1 og 65535."), parent);
    setStatusTextColor(note, StatusColor::warning);
    return note;
}

QLineEdit* secureField(QWidget* parent)
{
    auto* field = new LineEdit(parent);
    // Masks the typed text.
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Two or more exclusive buttons side by side, like a segmented control.
QWidget* segments(QButtonGroup* group, const QStringList& labels, QWidget* parent)
{
    // Button ids are the label indexes 0, 1, and so on. Callers map them back: id 1 means SQLite
    // in the kind switch and password in the SSH login choice.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], row);
        button->setCheckable(true);
        // Not auto-default, so a focused segment does not take Return away from the dialog's
        // default save-and-connect button.
        button->setAutoDefault(false);
        lookLikeSegment(button);
        group->addButton(button, i);
        layout->addWidget(button);
    }
    return row;
}

void setText(QLineEdit* field, const QString& text)
{
    // Writes only when the text differs. QLineEdit::setText moves the cursor to the end and clears
    // the modified flag and undo history, and every keystroke returns here through refresh.
    if (field->text() != text)
        field->setText(text);
}

// A number field keeps what the user typed while it reads as the stored number: cleared, it
// stays empty (not "0") until a number is typed, and "08" is not rewritten as "8".
void setNumber(QLineEdit* field, qint64 number)
{
    // isModified is true only after the user typed since the last setText. A value arriving from
    // the model, such as a loaded config, is therefore written out.
    if (field->isModified() && field->text().toLongLong() == number)
        return;
    setText(field, QString::number(number));
}

// QT_TRANSLATE_NOOP marks the labels in the ConnectionEditor context, and tr() in buildGeneral
// translates them. Each item's data is the enum as an int, which refresh finds again with
// findData. The list order is the menu order.
const QList<std::pair<ConnectionEnvironment, const char*>> environmentItems = {
    {ConnectionEnvironment::none, QT_TRANSLATE_NOOP("ConnectionEditor", "Ingen")},
    {ConnectionEnvironment::local, QT_TRANSLATE_NOOP("ConnectionEditor", "Lokal")},
    {ConnectionEnvironment::development, QT_TRANSLATE_NOOP("ConnectionEditor", "Udvikling")},
    {ConnectionEnvironment::testing, QT_TRANSLATE_NOOP("ConnectionEditor", "Test")},
    {ConnectionEnvironment::staging, QT_TRANSLATE_NOOP("ConnectionEditor", "Staging")},
    {ConnectionEnvironment::production, QT_TRANSLATE_NOOP("ConnectionEditor", "Produktion")},
};

// The SSL menu's entries, handled the same way as environmentItems; buildServer stores each mode
// as int item data.
const QList<std::pair<SSLMode, const char*>> sslItems = {
    {SSLMode::disable, QT_TRANSLATE_NOOP("ConnectionEditor", "Fra")},
    {SSLMode::prefer, QT_TRANSLATE_NOOP("ConnectionEditor", "Foretræk")},
    {SSLMode::require, QT_TRANSLATE_NOOP("ConnectionEditor", "Kræv")},
    {SSLMode::verifyFull, QT_TRANSLATE_NOOP("ConnectionEditor", "Kræv og verificér")},
};

}  // namespace

// The three file pickers start out as the dialog functions above and are always called through the
// members keyPicker_, databasePicker_ and newDatabasePicker_.
ConnectionEditor::ConnectionEditor(const ConnectionConfig& config, bool isNew, ConnectionStore& store, OnSave onSave,
                                   QWidget* parent)
    : QDialog(parent), model_(new ConnectionFormModel(config, isNew, store, this)), onSave_(std::move(onSave)), keyPicker_(pickKey), databasePicker_(pickDatabase), newDatabasePicker_(pickNewDatabase)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(isNew ? tr("Ny forbindelse") : tr("Redigér forbindelse"));
    build();
    // 600 × 680 where the screen has room; on a smaller screen the sections scroll and the
    // buttons stay on it.
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() - QSize(0, 40) : QSize(600, 680);
    // The width is at least 600, or the layout's minimum width if that is larger.
    const QSize wanted(qMax(600, minimumSizeHint().width()), qMin(680, room.height()));
    setMinimumSize(minimumSizeHint().width(), qMin(minimumSizeHint().height(), room.height()));
    resize(wanted);
    connect(model_, &ConnectionFormModel::configChanged, this, &ConnectionEditor::refresh);
    connect(model_, &ConnectionFormModel::secretsChanged, this, &ConnectionEditor::refreshSecrets);
    connect(model_, &ConnectionFormModel::testStateChanged, this, &ConnectionEditor::refreshStatus);
    // Saving is shown through the same status line as testing, so both signals refresh it.
    // refreshStatus ends with refresh, which also updates the buttons.
    connect(model_, &ConnectionFormModel::savingChanged, this, &ConnectionEditor::refreshStatus);
    connect(model_, &ConnectionFormModel::hostKeyPromptChanged, this, &ConnectionEditor::showHostKeyPrompt);
    connect(model_, &ConnectionFormModel::showNewGroupChanged, this, &ConnectionEditor::showNewGroup);
    connect(model_, &ConnectionFormModel::saveFailed, this,
            [this](const QString& message) { showFailure(tr("Forbindelsen blev ikke gemt"), message); });
    connect(model_, &ConnectionFormModel::groupNotCreated, this,
            [this](const QString& message) { showFailure(tr("Gruppen blev ikke oprettet"), message); });
    // onSave_ may be empty. accept() closes the dialog as accepted once the callback returns.
    connect(model_, &ConnectionFormModel::saved, this, [this](const ConnectionConfig& record, bool connectNow) {
        if (onSave_)
            onSave_(record, connectNow);
        accept();
    });
    // The group menu is rebuilt whenever the store's groups change, for instance after
    // createGroup.
    connect(&store, &ConnectionStore::groupsChanged, this, &ConnectionEditor::refreshGroups);
    // Groups are filled first so that refresh can select the config's group in a filled menu.
    refreshGroups();
    refresh();
    refreshSecrets();
    refreshStatus();
}

void ConnectionEditor::edit(const std::function<void(ConnectionConfig&)>& change)
{
    // While refresh writes the widgets, signals such as toggled and textChanged fire as well.
    // Without this return, half-refreshed widgets would be pushed back into the model.
    if (refreshing_)
        return;
    ConnectionConfig config = model_->config();
    change(config);
    // The whole config is handed back with setConfig; refresh runs whenever the model emits
    // configChanged.
    model_->setConfig(config);
}

// Creates every widget whose member pointer refresh uses, so it must run before the first refresh:
// header, scrolling sections, divider and footer.
void ConnectionEditor::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 20, 12);
    badge_ = new ConnectionBadge(model_->config(), 40, header);
    headerRow->addWidget(badge_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = titleLabel(model_->isNew() ? tr("Ny forbindelse") : tr("Redigér forbindelse"), 1.4, header);
    kindName_ = noteLabel(QString(), header);
    titles->addWidget(title_);
    titles->addWidget(kindName_);
    headerRow->addLayout(titles);
    headerRow->addStretch();
    kinds_ = new QButtonGroup(this);
    QWidget* kindSwitch = segments(kinds_, {QStringLiteral("PostgreSQL"), QStringLiteral("SQLite")}, header);
    kindSwitch->setFixedWidth(220);
    kindSwitch->setAccessibleName(tr("Type"));
    headerRow->addWidget(kindSwitch);
    // idClicked fires only on the user's click, never on refresh's setChecked. The kind goes
    // through the model's setKind rather than through edit().
    connect(kinds_, &QButtonGroup::idClicked, this,
            [this](int id) { model_->setKind(id == 1 ? DatabaseKind::sqlite : DatabaseKind::postgres); });
    root->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its fields are the stops; Tab scrolls each into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(20, 4, 20, 12);
    sections->setSpacing(12);
    sections->addWidget(buildGeneral());
    sections->addWidget(server_ = buildServer());
    sections->addWidget(ssh_ = buildSSH());
    sections->addWidget(sshFooter_ = noteLabel(
                            tr("Forbindelsen til databasen går gennem en krypteret SSH-kanal. Ovrin åbner ingen lokal port."), content));
    sections->addWidget(file_ = buildFile());
    sections->addWidget(buildAdvanced());
    sections->addStretch();
    // Sections keep their natural height; the room left stays below them.
    for (QGroupBox* box : content->findChildren<QGroupBox*>())
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 10, 20, 14);
    spinner_ = new QProgressBar(footer);
    // A 0..0 range makes the bar an endless busy indicator. refreshStatus shows it only while
    // testing or saving.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(16, 16);
    spinner_->setTextVisible(false);
    footerRow->addWidget(spinner_);
    status_ = new FittedLabel(footer);
    status_->setMaximumWidth(250);
    footerRow->addWidget(status_, 1);
    cancel_ = new QPushButton(tr("Annuller"), footer);
    test_ = new QPushButton(tr("Test"), footer);
    save_ = new QPushButton(tr("Gem"), footer);
    saveConnect_ = new QPushButton(tr("Gem og forbind"), footer);
    // The three buttons are not auto-default, so Return always reaches the save-and-connect button
    // set as default below.
    for (QPushButton* button : {cancel_, test_, save_})
        button->setAutoDefault(false);
    saveConnect_->setDefault(true);
    for (QPushButton* button : {cancel_, test_, save_, saveConnect_})
        footerRow->addWidget(button);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(test_, &QPushButton::clicked, model_, &ConnectionFormModel::testConnection);
    // The flag is connectNow, and saved passes it back to onSave_.
    connect(save_, &QPushButton::clicked, this, [this] { model_->save(false); });
    connect(saveConnect_, &QPushButton::clicked, this, [this] { model_->save(true); });
    root->addWidget(footer);
}

QGroupBox* ConnectionEditor::buildGeneral()
{
    auto* box = new QGroupBox(this);
    auto* form = new QFormLayout(box);
    name_ = new LineEdit(box);
    form->addRow(tr("Navn"), name_);
    // textEdited fires only when the user types, not on refresh's setText.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { edit([&](auto& c) { c.name = text; }); });

    environment_ = new QComboBox(box);
    for (const auto& [value, text] : environmentItems)
        environment_->addItem(tr(text), QVariant::fromValue(int(value)));
    form->addRow(tr("Miljø"), environment_);
    // activated fires only on the user's choice, so refresh's setCurrentIndex does not call back
    // into the model.
    connect(environment_, &QComboBox::activated, this, [this](int index) {
        model_->setEnvironment(ConnectionEnvironment(environment_->itemData(index).toInt()));
    });

    auto* colors = new QWidget(box);
    auto* colorRow = new QHBoxLayout(colors);
    colorRow->setContentsMargins(0, 0, 0, 0);
    colorRow->setSpacing(2);
    // QButtonGroup is exclusive by default, so checking one swatch unchecks the rest; refresh also
    // sets each swatch from the config.
    auto* colorGroup = new QButtonGroup(this);
    for (ConnectionColor color : allCases<ConnectionColor>()) {
        auto* swatch = new ColorSwatch(color, colors);
        colorGroup->addButton(swatch);
        swatches_.append(swatch);
        colorRow->addWidget(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { model_->setColor(color); });
    }
    colorRow->addStretch();
    form->addRow(tr("Farve"), colors);

    group_ = new QComboBox(box);
    form->addRow(tr("Gruppe"), group_);
    connect(group_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = group_->itemData(index);
        // The first item, with no data, gives an invalid variant and so no group. The separator
        // cannot be chosen. The last item carries ConnectionFormModel::newGroupSentinel() and is
        // handed on like any group id.
        model_->setGroupID(data.isValid() ? std::optional<QUuid>(data.toUuid()) : std::nullopt);
    });
    return box;
}

QGroupBox* ConnectionEditor::buildServer()
{
    auto* box = new QGroupBox(tr("Server"), this);
    // Kept so refresh can show or hide the port note's row.
    auto* form = serverForm_ = new QFormLayout(box);
    host_ = new LineEdit(box);
    host_->setPlaceholderText(QStringLiteral("127.0.0.1"));
    form->addRow(tr("Vært"), host_);
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& t) { edit([&](auto& c) { c.host = t; }); });
    port_ = numberField(QStringLiteral("5432"), box);
    form->addRow(tr("Port"), port_);
    portNote_ = portNote(box);
    // An unlabelled row directly under the port field.
    form->addRow(QString(), portNote_);
    connect(port_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edit([&](auto& c) { c.port = t.toLongLong(); }); });
    user_ = new LineEdit(box);
    user_->setPlaceholderText(QStringLiteral("postgres"));
    form->addRow(tr("Bruger"), user_);
    connect(user_, &QLineEdit::textEdited, this, [this](const QString& t) { edit([&](auto& c) { c.user = t; }); });
    password_ = secureField(box);
    form->addRow(tr("Adgangskode"), password_);
    // Passwords go into the model's secrets, not into the config.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setSecret(Item::database, t); });
    savePassword_ = new QCheckBox(tr("Gem adgangskode i nøgleringen"), box);
    form->addRow(QString(), savePassword_);
    connect(savePassword_, &QCheckBox::toggled, this, [this](bool on) { edit([&](auto& c) { c.savePassword = on; }); });
    database_ = new LineEdit(box);
    database_->setPlaceholderText(tr("Standard for brugeren"));
    form->addRow(tr("Database"), database_);
    connect(database_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edit([&](auto& c) { c.database = t; }); });
    sslMode_ = new QComboBox(box);
    for (const auto& [mode, text] : sslItems)
        sslMode_->addItem(tr(text), QVariant::fromValue(int(mode)));
    form->addRow(tr("SSL"), sslMode_);
    connect(sslMode_, &QComboBox::activated, this, [this](int index) {
        edit([&](auto& c) { c.sslMode = SSLMode(sslMode_->itemData(index).toInt()); });
    });
    // Each field is named after its form label. Only rows added with label text are listed, so
    // labelForField gives a QLabel for each of them.
    for (QWidget* field : {static_cast<QWidget*>(host_), static_cast<QWidget*>(port_), static_cast<QWidget*>(user_),
                           static_cast<QWidget*>(password_), static_cast<QWidget*>(database_),
                           static_cast<QWidget*>(sslMode_)})
        field->setAccessibleName(qobject_cast<QLabel*>(form->labelForField(field))->text());
    return box;
}

QGroupBox* ConnectionEditor::buildSSH()
{
    auto* box = new QGroupBox(tr("SSH"), this);
    // Kept so refresh can hide the SSH rows one by one.
    auto* form = sshForm_ = new QFormLayout(box);
    useSSH_ = new QCheckBox(tr("Forbind via SSH-tunnel"), box);
    form->addRow(QString(), useSSH_);
    connect(useSSH_, &QCheckBox::toggled, this, [this](bool on) { edit([&](auto& c) { c.useSSH = on; }); });
    sshHost_ = new LineEdit(box);
    sshHost_->setPlaceholderText(QStringLiteral("bastion.example.com"));
    form->addRow(tr("SSH-vært"), sshHost_);
    // Sent to the model directly, without edit(). textEdited is never emitted by refresh's
    // setText, so no refreshing_ guard is needed.
    connect(sshHost_, &QLineEdit::textEdited, model_, &ConnectionFormModel::setSSHHost);
    sshPort_ = numberField(QStringLiteral("22"), box);
    form->addRow(tr("SSH-port"), sshPort_);
    sshPortNote_ = portNote(box);
    form->addRow(QString(), sshPortNote_);
    // The port text goes straight to the model as a number; an empty field gives 0.
    connect(sshPort_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setSSHPort(t.toLongLong()); });
    sshUser_ = new LineEdit(box);
    sshUser_->setPlaceholderText(QStringLiteral("deploy"));
    form->addRow(tr("SSH-bruger"), sshUser_);
    connect(sshUser_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edit([&](auto& c) { c.sshUser = t; }); });
    sshAuth_ = new QButtonGroup(this);
    sshAuthRow_ = segments(sshAuth_, {tr("Nøgle"), tr("Adgangskode")}, box);
    sshAuthRow_->setAccessibleName(tr("Log ind med"));
    form->addRow(tr("Log ind med"), sshAuthRow_);
    connect(sshAuth_, &QButtonGroup::idClicked, this, [this](int id) {
        // Id 0 is key login and id 1 is password login, matching the labels passed to segments.
        edit([&](auto& c) { c.sshAuth = id == 1 ? SSHAuth::password : SSHAuth::key; });
    });

    keyRow_ = new QWidget(box);
    auto* keyLayout = new QHBoxLayout(keyRow_);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    // Middle elision keeps both the start of a long path and the file name visible.
    keyPath_ = new ElidedLabel(QString(), Qt::ElideMiddle, keyRow_);
    keyLayout->addWidget(keyPath_, 1);
    auto* chooseKey = new QPushButton(tr("Vælg…"), keyRow_);
    chooseKey->setAutoDefault(false);
    keyLayout->addWidget(chooseKey);
    connect(chooseKey, &QPushButton::clicked, this, &ConnectionEditor::pickSSHKey);
    form->addRow(tr("Privat nøgle"), keyRow_);
    passphrase_ = secureField(box);
    passphrase_->setPlaceholderText(tr("Hvis nøglen er beskyttet"));
    form->addRow(tr("Adgangsfrase"), passphrase_);
    connect(passphrase_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_->setSecret(Item::passphrase, t); });
    sshPassword_ = secureField(box);
    form->addRow(tr("SSH-adgangskode"), sshPassword_);
    connect(sshPassword_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setSecret(Item::ssh, t); });

    hostKeyRow_ = new QWidget(box);
    auto* hostKeyLayout = new QHBoxLayout(hostKeyRow_);
    hostKeyLayout->setContentsMargins(0, 0, 0, 0);
    hostKey_ = new ElidedLabel(QString(), Qt::ElideMiddle, hostKeyRow_);
    // The stored host key is shown in a fixed-width font at 85% size, in the placeholder colour.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    hostKey_->setFont(mono);
    hostKey_->setForegroundRole(QPalette::PlaceholderText);
    hostKeyLayout->addWidget(hostKey_, 1);
    auto* forget = new QPushButton(tr("Glem"), hostKeyRow_);
    forget->setAutoDefault(false);
    hostKeyLayout->addWidget(forget);
    // After forgetHostKey, refresh hides this row again once the config has no trusted key.
    connect(forget, &QPushButton::clicked, model_, &ConnectionFormModel::forgetHostKey);
    form->addRow(tr("Værtsnøgle"), hostKeyRow_);
    for (QWidget* field : {static_cast<QWidget*>(sshHost_), static_cast<QWidget*>(sshPort_),
                           static_cast<QWidget*>(sshUser_), static_cast<QWidget*>(passphrase_),
                           static_cast<QWidget*>(sshPassword_)})
        field->setAccessibleName(qobject_cast<QLabel*>(form->labelForField(field))->text());
    return box;
}

QGroupBox* ConnectionEditor::buildFile()
{
    auto* box = new QGroupBox(tr("Fil"), this);
    auto* form = new QFormLayout(box);
    auto* row = new QWidget(box);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    sqlitePath_ = new ElidedLabel(QString(), Qt::ElideMiddle, row);
    layout->addWidget(sqlitePath_, 1);
    auto* choose = new QPushButton(tr("Vælg…"), row);
    auto* create = new QPushButton(tr("Ny…"), row);
    for (QPushButton* button : {choose, create}) {
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    connect(choose, &QPushButton::clicked, this, &ConnectionEditor::pickSQLiteFile);
    connect(create, &QPushButton::clicked, this, &ConnectionEditor::createSQLiteFile);
    form->addRow(tr("Database"), row);
    // Shown only in the SQLite section, which refresh makes visible for that kind.
    readOnly_ = new QCheckBox(tr("Kun læse"), box);
    form->addRow(QString(), readOnly_);
    connect(readOnly_, &QCheckBox::toggled, this, [this](bool on) { edit([&](auto& c) { c.readOnly = on; }); });
    return box;
}

QGroupBox* ConnectionEditor::buildAdvanced()
{
    auto* box = new QGroupBox(tr("Avanceret"), this);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(plainLabel(tr("SQL der køres ved forbindelse"), box));
    startupSQL_ = new PlainTextEdit(box);
    startupSQL_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    startupSQL_->setFixedHeight(44);
    startupSQL_->setAccessibleName(tr("SQL der køres ved forbindelse"));
    startupSQL_->setTabChangesFocus(true);
    layout->addWidget(startupSQL_);
    // Read and written exactly, as the query editor does: a plain text would turn a no-break
    // space into a space and CR LF into LF in a script the user only added to.
    connect(startupSQL_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = SQLEditorText::exactText(startupSQL_->document());
        edit([&](auto& c) { c.startupSQL = text; });
    });
    return box;
}

void ConnectionEditor::refresh()
{
    const ConnectionConfig& c = model_->config();
    // Set for the whole body: several of the widget writes below emit signals that end in edit().
    refreshing_ = true;
    badge_->setConfig(c);
    const bool sqlite = c.kind == DatabaseKind::sqlite;
    kindName_->setText(sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"));
    // setChecked does not emit idClicked, so the model is not asked to change kind again.
    kinds_->button(sqlite ? 1 : 0)->setChecked(true);
    setText(name_, c.name);
    // With an empty name, the placeholder shows the name the model proposes.
    name_->setPlaceholderText(visibleName(model_->namePrompt()));
    environment_->setCurrentIndex(environment_->findData(int(c.environment)));
    for (ColorSwatch* swatch : swatches_)
        swatch->setChecked(swatch->color() == c.color);
    // With no group, item 0 is selected. A group id that is not in the menu, such as a deleted
    // group, gives findData -1, and max turns that into 0 as well.
    group_->setCurrentIndex(c.groupID ? std::max(0, group_->findData(*c.groupID)) : 0);

    setText(host_, c.host);
    setNumber(port_, c.port);
    setText(user_, c.user);
    savePassword_->setChecked(c.savePassword);
    setText(database_, c.database);
    sslMode_->setCurrentIndex(sslMode_->findData(int(c.sslMode)));

    useSSH_->setChecked(c.useSSH);
    setText(sshHost_, c.sshHost);
    setNumber(sshPort_, c.sshPort);
    setText(sshUser_, c.sshUser);
    const bool keyLogin = c.sshAuth == SSHAuth::key;
    sshAuth_->button(keyLogin ? 0 : 1)->setChecked(true);
    keyPath_->setText(c.sshKeyPath.isEmpty() ? tr("Ingen valgt") : visibleName(c.sshKeyPath));
    // A path without a bookmark may not be readable under the sandbox: shown muted.
    keyPath_->setForegroundRole(c.sshKeyBookmark ? QPalette::WindowText : QPalette::PlaceholderText);
    hostKey_->setText(c.sshTrustedHostKey.value_or(QString()));
    // Example: with SSH on and key login, host, port, user, login choice, key and passphrase are
    // shown and the SSH password is hidden. The host key row also needs a trusted key on record.
    sshForm_->setRowVisible(sshHost_, c.useSSH);
    sshForm_->setRowVisible(sshPort_, c.useSSH);
    sshForm_->setRowVisible(sshPortNote_, c.useSSH && !validPort(c.sshPort));
    // The server port note follows the port alone; the whole server box is hidden for SQLite
    // anyway.
    serverForm_->setRowVisible(portNote_, !validPort(c.port));
    sshForm_->setRowVisible(sshUser_, c.useSSH);
    sshForm_->setRowVisible(sshAuthRow_, c.useSSH);
    sshForm_->setRowVisible(keyRow_, c.useSSH && keyLogin);
    sshForm_->setRowVisible(passphrase_, c.useSSH && keyLogin);
    sshForm_->setRowVisible(sshPassword_, c.useSSH && !keyLogin);
    sshForm_->setRowVisible(hostKeyRow_, c.useSSH && c.sshTrustedHostKey.has_value());

    // The home folder is shortened before display, and the placeholder colour is used only when no
    // file is chosen.
    sqlitePath_->setText(c.sqlitePath.isEmpty() ? tr("Ingen valgt") : visibleName(AppPaths::abbreviateHome(c.sqlitePath)));
    sqlitePath_->setForegroundRole(c.sqlitePath.isEmpty() ? QPalette::PlaceholderText : QPalette::WindowText);
    readOnly_->setChecked(c.readOnly);
    // Loaded only when the exact text differs: a reload would reset the cursor and the undo
    // history while the user types.
    if (SQLEditorText::exactText(startupSQL_->document()) != c.startupSQL)
        SQLEditorText::setText(startupSQL_->document(), c.startupSQL);

    // Only one kind's sections are visible. The SSH note also needs SSH to be on.
    server_->setVisible(!sqlite);
    ssh_->setVisible(!sqlite);
    sshFooter_->setVisible(!sqlite && c.useSSH);
    file_->setVisible(sqlite);

    // Every save button is off while a save runs or the model rejects the config. Test is also off
    // during a test.
    const bool canSave = model_->canSave() && !model_->saving();
    test_->setEnabled(canSave && model_->testState().kind != ConnectionFormModel::TestState::Kind::testing);
    save_->setEnabled(canSave);
    saveConnect_->setEnabled(canSave);
    refreshing_ = false;
}

void ConnectionEditor::refreshSecrets()
{
    // Each secret is written only if it differs, so a field being typed in keeps its cursor.
    setText(password_, model_->secret(Item::database));
    setText(sshPassword_, model_->secret(Item::ssh));
    setText(passphrase_, model_->secret(Item::passphrase));
}

void ConnectionEditor::refreshStatus()
{
    using Kind = ConnectionFormModel::TestState::Kind;
    const ConnectionFormModel::TestState& state = model_->testState();
    // A keychain that is slow to answer holds a save for as long as it takes to give up: it
    // shows as working, as a test does.
    const bool saving = model_->saving();
    // A running save takes the status line over from the test state.
    const Kind shown = saving ? Kind::testing : state.kind;
    spinner_->setVisible(shown == Kind::testing);
    // A server's message may be megabytes long: the lines shown need only its beginning, and
    // the tooltip shows its beginning and end.
    const QString message = state.message.left(500);
    QString text;
    QString color;
    switch (shown) {
    case Kind::idle: break;
    case Kind::testing:
        text = saving ? tr("Gemmer…") : tr("Forbinder…");
        color = palette().color(QPalette::PlaceholderText).name();
        break;
    case Kind::ok:
        text = QStringLiteral("✓ ") + visibleName(message);
        color = statusTextColor(StatusColor::success, palette()).name();
        break;
    case Kind::failed:
        text = QStringLiteral("✕ ") + visibleName(message);
        color = statusTextColor(StatusColor::warning, palette()).name();
        break;
    }
    // The colour is set by style sheet, and cleared when idle so the label keeps the palette's
    // text colour.
    status_->setStyleSheet(color.isEmpty() ? QString() : QStringLiteral("color: %1").arg(color));
    // ok: one line, cut; failed: at most two lines, the message as a tooltip. Broken and
    // shortened for the width the line is given, so a long path or address is never cut
    // mid-line.
    status_->setFittedText(text, shown == Kind::failed ? 2 : 1);
    // The tooltip is built from the full message rather than the 500 characters kept above, so it
    // can show the message's end as well.
    setPlainToolTip(status_, shown == Kind::failed ? messageExcerpt(state.message, 1000, 20).text() : QString());
    status_->setAccessibleName(text);
    // Runs refresh so the buttons' enabled state follows the new test and save state.
    refresh();
}

void ConnectionEditor::refreshGroups()
{
    refreshing_ = true;
    // Clearing and refilling the menu loses its selection; the refresh at the end selects the
    // config's group again.
    group_->clear();
    group_->addItem(tr("Ingen"));
    for (const ConnectionGroup& group : model_->store().groups())
        group_->addItem(visibleName(group.name), group.id);
    // The separator keeps the new-group item apart from the group names.
    group_->insertSeparator(group_->count());
    group_->addItem(tr("Ny gruppe…"), ConnectionFormModel::newGroupSentinel());
    refreshing_ = false;
    refresh();
}

QString ConnectionEditor::keyStartFolder() const
{
    const QString path = model_->config().sshKeyPath;
    // With no key chosen yet, the picker opens in the real home folder's .ssh.
    if (path.isEmpty())
        return AppPaths::realHomeDirectory() + QStringLiteral("/.ssh");
    // Otherwise it opens in the current key's folder: "~/.ssh/id_ed25519" is expanded and gives
    // the home folder's .ssh.
    return QFileInfo(AppPaths::expandHome(path)).absolutePath();
}

void ConnectionEditor::pickSSHKey()
{
    // The picker returns only after its dialog closes, and the editor may be gone by then. The
    // QPointer turns null in that case and nothing further is done.
    const QPointer<ConnectionEditor> self(this);
    const std::optional<QString> path = keyPicker_(this, keyStartFolder());
    if (!self || !path)
        return;
    edit([&](ConnectionConfig& c) {
        // The path is stored with the home folder shortened, together with a bookmark made from
        // the full path the user chose.
        c.sshKeyPath = AppPaths::abbreviateHome(*path);
        c.sshKeyBookmark = Bookmark::create(*path);
    });
}

void ConnectionEditor::chooseDatabaseFile(const QString& path)
{
    edit([&](ConnectionConfig& c) {
        c.sqlitePath = path;
        c.sqliteBookmark = Bookmark::create(path);
        // A name is filled in only when the connection has none. For example,
        // "/data/shop.backup.sqlite" gives "shop.backup", because completeBaseName drops only the
        // last suffix.
        if (c.name.isEmpty())
            c.name = QFileInfo(path).completeBaseName();
    });
}

void ConnectionEditor::pickSQLiteFile()
{
    const QString current = model_->config().sqlitePath;
    const QPointer<ConnectionEditor> self(this);
    // Opens in the current file's folder, or in the dialog's default folder when no file is
    // chosen.
    const std::optional<QString> path = databasePicker_(this, current.isEmpty() ? QString() : QFileInfo(current).absolutePath());
    if (self && path)
        chooseDatabaseFile(*path);
}

void ConnectionEditor::createSQLiteFile()
{
    const QPointer<ConnectionEditor> self(this);
    const std::optional<QString> path = newDatabasePicker_(this, QString());
    if (!self || !path)
        return;
    // If the empty file cannot be made, the reason is shown and the config keeps its old file.
    if (const Expected<void, QString> made = createEmptyDatabaseFile(*path); !made.has_value()) {
        showFailure(tr("Filen blev ikke oprettet"), made.error());
        return;
    }
    chooseDatabaseFile(*path);
}

void ConnectionEditor::showHostKeyPrompt()
{
    // Runs on every change of the model's prompt: any open sheet is closed first, and a new one
    // opens only while a prompt is pending.
    const std::optional<ConnectionFormModel::HostKeyItem>& item = model_->hostKeyPrompt();
    if (!item) {
        if (hostKeySheet_)
            hostKeySheet_->close();
        return;
    }
    if (hostKeySheet_)
        hostKeySheet_->close();
    auto* sheet = new QDialog(this);
    // The sheet deletes itself on close and is window-modal over this editor.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    const ConnectionConfig& c = model_->config();
    auto* card = new HostKeyCard(c.sshHost, c.sshPort, item->fingerprint, item->changed, sheet);
    layout->addWidget(card);
    sheet->setFixedWidth(480);
    // The fingerprint is copied now because closing the sheet clears the prompt through finished,
    // and item then refers to an empty value.
    const QString fingerprint = item->fingerprint;
    connect(card, &HostKeyCard::trustRequested, this, [this, sheet, fingerprint] {
        sheet->close();
        model_->trustHostKey(fingerprint);
    });
    connect(card, &HostKeyCard::cancelRequested, sheet, &QDialog::close);
    // Any way the sheet goes clears the question.
    connect(sheet, &QObject::destroyed, model_, &ConnectionFormModel::clearHostKeyPrompt);
    connect(sheet, &QDialog::finished, model_, &ConnectionFormModel::clearHostKeyPrompt);
    hostKeySheet_ = sheet;
    sheet->open();
}

void ConnectionEditor::showNewGroup()
{
    // Runs on every change of showNewGroup, but opens the prompt only when the flag has turned on.
    if (!model_->showNewGroup())
        return;
    QInputDialog* alert = askText(this, tr("Ny gruppe"), tr("Navn"), tr("Opret"), model_->newGroupName());
    // Typed text goes to the model as it changes; accepting creates the group and rejecting
    // cancels the request.
    connect(alert, &QInputDialog::textValueChanged, model_, &ConnectionFormModel::setNewGroupName);
    connect(alert, &QDialog::accepted, model_, &ConnectionFormModel::createGroup);
    connect(alert, &QDialog::rejected, model_, &ConnectionFormModel::cancelNewGroup);
    newGroupAlert_ = alert;
    alert->open();
}

void ConnectionEditor::showFailure(const QString& title, const QString& message)
{
    Notice notice{title, message};
    // The notice is shown with no icon, and failureAlert_ keeps the shown alert.
    notice.icon = QMessageBox::NoIcon;
    failureAlert_ = showNotice(this, notice);
}

#include "moc_ConnectionEditor.cpp"
