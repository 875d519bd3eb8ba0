/*
 * Shows one centred card that asks for what a connect attempt lacks: a password or key passphrase,
 * trust in an SSH host key, or a file or folder the user picks. The constructor builds the card
 * and chooses one builder by the prompt's kind. Each builder fills the card and may set primary_
 * (and secondary_), and Return then presses primary_. Each answer is handed to the workspace's
 * sequence, after which restartConnect starts the connect again. Beyond its widgets, the view
 * keeps only the workspace pointer and a copy of the prompt.
 */
#include "workspace/PromptView.h"

#include "connections/ConnectionBadge.h"
#include "base/VisibleName.h"
#include "platform/AppPaths.h"
#include "ui/FilePicker.h"
#include "ui/HostKeyCard.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "ui/MessageText.h"
#include "ui/ReturnKey.h"
#include "workspace/Workspace.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The card is fixed at this width, and the message text wraps to it less twice cardMargin: 460 −
// 2·28 = 404 pixels.
constexpr int cardWidth = 460;
constexpr int cardMargin = 28;

// Picks the keychain entry a submitted secret belongs to. Every kind other than passphrase and SSH
// password, including the database password, maps to the database item.
Keychain::Item itemFor(ConnectPrompt::Kind kind)
{
    switch (kind) {
    case ConnectPrompt::Kind::passphrase:
        return Keychain::Item::passphrase;
    case ConnectPrompt::Kind::sshPassword:
        return Keychain::Item::ssh;
    default:
        return Keychain::Item::database;
    }
}

// "/data/shop.db" gives "shop.db", while a path ending in a slash gives an empty string.
QString lastComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

PromptView::PromptView(Workspace* workspace, const ConnectPrompt& prompt, QWidget* parent)
    : QWidget(parent), workspace_(workspace), prompt_(prompt)
{
    // A stretch above and below, with the card aligned to the horizontal centre, keeps the card in
    // the middle of the view both ways.
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* card = new QFrame(this);
    card_ = card;
    card->setObjectName(QStringLiteral("promptCard"));
    card->setFixedWidth(cardWidth);
    card->setStyleSheet(QStringLiteral("QFrame#promptCard { background: palette(base); border-radius: 18px; "
                                       "border: 1px solid rgba(0,0,0,0.08); }"));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    card->setGraphicsEffect(shadow);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
    cardLayout->setSpacing(14);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    // The three secret kinds share one entry form and host-key trust has its own card. Every other
    // kind goes to the file picker, which itself tells apart a SQLite file, a SQLite folder and an
    // SSH key. buildHostKey sets no primary_, so for that kind Return is not bound here.
    switch (prompt.kind) {
    case ConnectPrompt::Kind::databasePassword:
    case ConnectPrompt::Kind::sshPassword:
    case ConnectPrompt::Kind::passphrase:
        buildSecretEntry();
        break;
    case ConnectPrompt::Kind::trustHostKey:
        buildHostKey();
        break;
    default:
        buildFilePicker();
        break;
    }
    // Centred, the card gets its preferred height: make that the height its wrapped texts need.
    card->setFixedHeight(cardLayout->hasHeightForWidth() ? cardLayout->totalHeightForWidth(cardWidth)
                                                         : cardLayout->totalSizeHint().height());
    // The default action: Return anywhere in the card.
    if (primary_)
        pressOnReturn(this, primary_);
}

// The title and subtitle follow the kind. The subtitle is user@host for SSH or for the database,
// or the key's path for a passphrase.
void PromptView::buildSecretEntry()
{
    const ConnectionConfig& config = workspace_->config();
    auto* layout = static_cast<QVBoxLayout*>(card_->layout());

    QString title;
    QString subtitle;
    switch (prompt_.kind) {
    case ConnectPrompt::Kind::sshPassword:
        title = tr("SSH-adgangskode");
        subtitle = config.sshUser + QLatin1Char('@') + config.sshHost;
        break;
    case ConnectPrompt::Kind::passphrase:
        title = tr("Adgangsfrase til SSH-nøglen");
        subtitle = config.sshKeyPath;
        break;
    default:
        title = tr("Adgangskode til databasen");
        subtitle = config.user + QLatin1Char('@') + config.host;
        break;
    }
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new ConnectionBadge(config, 40, card_));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(titleLabel(title, 1.25, card_));
    QLabel* sub = noteLabel(visibleName(subtitle), card_);
    // The subtitle stays on one line, so its length adds no wrapped lines to the card's computed
    // height.
    sub->setWordWrap(false);
    texts->addWidget(sub);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    addMessage();

    secret_ = new LineEdit(card_);
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setPlaceholderText(tr("Adgangskode"));
    secret_->setAccessibleName(tr("Adgangskode"));
    layout->addWidget(secret_);

    save_ = new QCheckBox(tr("Gem i nøgleringen"), card_);
    // The box starts from the connection's savePassword setting, and its state at submit time goes
    // to the sequence along with the secret.
    save_->setChecked(config.savePassword);
    layout->addWidget(save_);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    primary_ = new QPushButton(tr("Forbind"), card_);
    primary_->setDefault(true);
    primary_->setEnabled(false);
    row->addWidget(primary_);
    layout->addLayout(row);

    // Connect is enabled only while the field holds text. submit checks this again, since Return
    // reaches it through pressOnReturn.
    connect(secret_, &QLineEdit::textChanged, primary_, [this](const QString& text) { primary_->setEnabled(!text.isEmpty()); });
    connect(primary_, &QPushButton::clicked, this, &PromptView::submit);
    secret_->setFocus();
}

void PromptView::addMessage()
{
    // Without a message the card gets no message area at all. With one, the text wraps to the
    // card's inner width.
    if (!prompt_.message)
        return;
    // The server's or the system's reason, which may be of any length: past a few lines it scrolls.
    auto* message = new MessageText(warningLabel(QString(), nullptr), cardWidth - 2 * cardMargin, 6, card_);
    message->label()->setObjectName(QStringLiteral("promptMessage"));
    message->setMessage(*prompt_.message);
    card_->layout()->addWidget(message);
}

void PromptView::submit()
{
    // No secret field (a non-secret prompt), an empty field or a workspace that is gone leaves
    // everything as it was.
    if (!secret_ || secret_->text().isEmpty() || !workspace_)
        return;
    const QString value = secret_->text();
    // Emptied before the connect runs, so a second Return finds nothing to send.
    secret_->clear();
    // itemFor tells the keychain which entry the value is for. The checkbox decides whether it is
    // kept.
    workspace_->sequence()->submitSecret(value, itemFor(prompt_.kind), save_->isChecked());
    restartConnect();
}

void PromptView::buildHostKey()
{
    const ConnectionConfig& config = workspace_->config();
    // The card shows the SSH host, port and fingerprint, and whether the key changed. Trust
    // records the fingerprint in the sequence before connecting again. Cancel hands the refusal to
    // the workspace and does not restart the connect.
    hostKey_ = new HostKeyCard(config.sshHost, config.sshPort, prompt_.fingerprint, prompt_.changed, card_);
    card_->layout()->addWidget(hostKey_);
    hostKey_->setFocus();
    connect(hostKey_, &HostKeyCard::trustRequested, this, [this] {
        if (!workspace_)
            return;
        workspace_->sequence()->trustHostKey(prompt_.fingerprint);
        restartConnect();
    });
    connect(hostKey_, &HostKeyCard::cancelRequested, this, [this] {
        if (workspace_)
            workspace_->refuseHostKey();
    });
}

// The kind picks the title, the text and the action of the primary button. Only the folder grant
// adds a secondary button for opening read-only, and that button is kept from being the
// auto-default so Return presses the primary one.
void PromptView::buildFilePicker()
{
    const ConnectionConfig& config = workspace_->config();
    auto* layout = static_cast<QVBoxLayout*>(card_->layout());
    QString title;
    QString text;
    switch (prompt_.kind) {
    case ConnectPrompt::Kind::chooseSQLiteFile:
        title = tr("Find databasefilen");
        text = tr("Ovrin må kun åbne filer, du selv vælger. Vælg %1 for at fortsætte.")
                   .arg(visibleName(lastComponent(config.sqlitePath)));
        primary_ = new QPushButton(tr("Vælg fil…"), card_);
        connect(primary_, &QPushButton::clicked, this, &PromptView::chooseFile);
        break;
    case ConnectPrompt::Kind::grantSQLiteFolder:
        title = tr("Giv adgang til mappen");
        text = tr("SQLite skriver hjælpefiler (journal og WAL) ved siden af databasen. Giv Ovrin adgang til mappen "
                  "“%1” – det sker kun én gang.")
                   .arg(visibleName(lastComponent(sqliteFolder())));
        secondary_ = new QPushButton(tr("Åbn skrivebeskyttet"), card_);
        connect(secondary_, &QPushButton::clicked, this, &PromptView::openReadOnly);
        primary_ = new QPushButton(tr("Giv adgang…"), card_);
        connect(primary_, &QPushButton::clicked, this, &PromptView::grantFolder);
        break;
    default:
        title = tr("Vælg din SSH-nøgle");
        // With no key path configured, the text names the host. Otherwise it names the configured
        // path.
        text = config.sshKeyPath.isEmpty()
            ? tr("Vælg den private nøgle, du logger ind på %1 med.").arg(visibleName(config.sshHost))
            : tr("Vælg %1 for at fortsætte. Ovrin læser kun den fil, du vælger.").arg(visibleName(config.sshKeyPath));
        primary_ = new QPushButton(tr("Vælg nøgle…"), card_);
        connect(primary_, &QPushButton::clicked, this, &PromptView::chooseKey);
        break;
    }
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* symbol = plainLabel(QString(), card_);
    symbol->setPixmap(desktopIcon(QStringLiteral("document-encrypted"), QStyle::SP_FileIcon).pixmap(22, 22));
    titleRow->addWidget(symbol);
    titleRow->addWidget(titleLabel(title, 1.25, card_), 1);
    layout->addLayout(titleRow);
    QLabel* body = plainLabel(text, card_);
    body->setWordWrap(true);
    layout->addWidget(body);
    addMessage();
    auto* row = new QHBoxLayout;
    if (secondary_) {
        secondary_->setAutoDefault(false);
        row->addWidget(secondary_);
    }
    row->addStretch(1);
    primary_->setDefault(true);
    row->addWidget(primary_);
    layout->addLayout(row);
    primary_->setFocus();
}

QString PromptView::sqliteFolder() const
{
    // For "/data/shop.db" this is "/data". It serves both as the folder named in the grant text
    // and as the picker's starting folder.
    return QFileInfo(workspace_->config().sqlitePath).absolutePath();
}

void PromptView::chooseFile()
{
    FilePickRequest request;
    request.directory = sqliteFolder();
    // pick returns only once the user is done, and the view may have been destroyed by then, so
    // self is checked before any member is used. No path leaves the prompt open as it was.
    const QPointer<PromptView> self(this);
    const std::optional<QString> path = FilePicker::pick(window(), request);
    if (!self || !path || !workspace_)
        return;
    workspace_->sequence()->setSQLiteFile(*path);
    restartConnect();
}

void PromptView::grantFolder()
{
    FilePickRequest request;
    request.chooseFolders = true;
    request.directory = sqliteFolder();
    request.acceptLabel = tr("Giv adgang");
    request.message = tr("Vælg mappen med databasen, så SQLite kan skrive sine hjælpefiler.");
    const QPointer<PromptView> self(this);
    const std::optional<QString> folder = FilePicker::pick(window(), request);
    // A cancelled pick or a gone view or workspace does nothing. Otherwise the chosen folder goes
    // to the sequence.
    if (!self || !folder || !workspace_)
        return;
    workspace_->sequence()->setSQLiteFolder(*folder);
    restartConnect();
}

void PromptView::openReadOnly()
{
    if (!workspace_)
        return;
    workspace_->sequence()->openReadOnly();
    restartConnect();
}

void PromptView::chooseKey()
{
    // The configured key path has its home prefix expanded against the real home directory. With
    // no path, the picker starts in ~/.ssh; otherwise it starts in the key's folder. Hidden
    // entries are shown because .ssh is itself a hidden folder.
    const QString home = AppPaths::realHomeDirectory();
    const QString keyPath = AppPaths::expandHome(workspace_->config().sshKeyPath, home);
    FilePickRequest request;
    request.showHidden = true;
    request.directory = keyPath.isEmpty() ? home + QStringLiteral("/.ssh") : QFileInfo(keyPath).absolutePath();
    const QPointer<PromptView> self(this);
    const std::optional<QString> path = FilePicker::pick(window(), request);
    if (!self || !path || !workspace_)
        return;
    workspace_->sequence()->setSSHKey(*path);
    restartConnect();
}

// Each answer except a host-key refusal ends here, after the sequence has taken the answer.
void PromptView::restartConnect()
{
    // The sequence's next state replaces this view; nothing here waits for it.
    if (workspace_)
        workspace_->connect();
}

#include "moc_PromptView.cpp"
