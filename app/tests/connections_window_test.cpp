// The connections window under the offscreen platform: its list, keys and menus, and what
// its actions do to a real connections.json, the secrets and the workspace windows.
#include "connections/AppModel.h"
#include "connections/ConnectionUrl.h"
#include "connections/ConnectionsFile.h"
#include "base/BackgroundPool.h"
#include "base/VisibleName.h"
#include "hostile_plists.h"
#include "platform/MemorySecretStore.h"
#include "process_memory.h"
#include "secret_await.h"
#include "shell/AppMark.h"
#include "shell/BrandPanel.h"
#include "shell/ConnectionList.h"
#include "shell/ConnectionListModel.h"
#include "shell/ConnectionRow.h"
#include "shell/ConnectionsWindow.h"
#include "shell/EmptyConnections.h"
#include "shell/PanelButton.h"
#include "shell/PasteURLSheet.h"
#include "shell/TablePlusPicker.h"
#include "ui/ElidedLabel.h"
#include "platform/Icons.h"
#include "ui/LinkButton.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <QToolTip>

#include <plist/plist.h>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

plist_t dict(std::initializer_list<std::pair<const char*, const char*>> items)
{
    plist_t d = plist_new_dict();
    for (const auto& [key, value] : items)
        plist_dict_set_item(d, key, plist_new_string(value));
    return d;
}

void writePlist(const QString& path, plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &bytes, &length);
    plist_free(root);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes, length);
    plist_to_xml_free(bytes);
}

// The open alert of the window whose title or text is `title`, or null.
QMessageBox* alert(QWidget* window, const QString& title = {})
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible() && (title.isEmpty() || box->text() == title))
            return box;
    }
    return nullptr;
}

void click(QMessageBox* box, const QString& text)
{
    if (!box) {
        ADD_FAILURE() << "no alert to click " << text.toStdString();
        return;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

QAction* action(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

class ConnectionsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto memory = std::make_unique<MemorySecretStore>();
        secrets = memory.get();
        SecretStore::setShared(std::move(memory));
        QGuiApplication::clipboard()->clear();
        window.setImportPicker([](QWidget*) { return std::nullopt; });
        window.setSQLiteFilePicker([](QWidget*) { return std::nullopt; });
        QObject::connect(&workspaces, &WorkspaceWindowGroup::windowOpened,
                         [this](const QUuid& id, QWidget*) { opened.append(id); });
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        SecretStore::setShared(nullptr);
    }

    ConnectionConfig add(const QString& name, std::optional<QUuid> group = std::nullopt)
    {
        ConnectionConfig c;
        c.name = name;
        c.host = QStringLiteral("db.example");
        c.user = QStringLiteral("anna");
        c.database = QStringLiteral("shop");
        c.groupID = group;
        EXPECT_TRUE(store.upsert(c).has_value());
        return c;
    }

    QString file(const QString& name)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

    void show()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void keep(const QUuid& id, Keychain::Item item, const QString& secret)
    {
        EXPECT_EQ(saveSecret(*secrets, Keychain::account(id, item), secret).status, SecretStatus::done);
    }
    std::optional<QString> kept(const QUuid& id, Keychain::Item item) const
    {
        return secrets->secret(Keychain::account(id, item));
    }

    // The import's alert, once the files have been read off the GUI thread.
    QMessageBox* importAlert()
    {
        static_cast<void>(QTest::qWaitFor([&] { return alert(&window, QStringLiteral("Import fra TablePlus")) != nullptr; }, 20000));
        return alert(&window, QStringLiteral("Import fra TablePlus"));
    }

    bool sendKey(QWidget* target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        return press.isAccepted();
    }

    QTemporaryDir dir;
    QTemporaryDir files;
    MemorySecretStore* secrets = nullptr;
    ConnectionStore store{dir.path()};
    AppModel app{store};
    WorkspaceWindowGroup workspaces{store};
    ConnectionsWindow window{app, workspaces};
    QList<QUuid> opened;
};

TEST_F(ConnectionsWindowTest, PlaceholderUntilTheFirstConnectionWhateverTheSearch)
{
    show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ovrin"));
    EXPECT_EQ(window.size(), QSize(880, 560));
    EXPECT_FALSE(window.showsList());
    QTest::keyClicks(window.searchField(), QStringLiteral("zzz"));
    EXPECT_FALSE(window.showsList());

    add(QStringLiteral("prod-db"));
    EXPECT_TRUE(window.showsList());
    EXPECT_EQ(window.list()->count(), 0) << "a search that matches nothing shows an empty list";
    window.searchField()->setText(QStringLiteral("PROD"));
    EXPECT_EQ(window.list()->count(), 1);

    EXPECT_TRUE(store.remove(store.connections().first().id).has_value());
    EXPECT_FALSE(window.showsList());
}

TEST_F(ConnectionsWindowTest, PanelAndPlaceholderOfferTheirActionsByName)
{
    QStringList titles;
    for (PanelButton* button : window.brandPanel()->buttons()) {
        titles.append(button->accessibleName());
        EXPECT_EQ(button->isProminent(), button->text() == QStringLiteral("Ny forbindelse"));
    }
    EXPECT_EQ(titles, (QStringList{"Ny forbindelse", "Åbn SQLite-fil…", "Importér fra TablePlus…", "Indsæt forbindelses-URL…"}));
    EXPECT_EQ(window.brandPanel()->sampleButton()->accessibleName(), QStringLiteral("Prøv eksempeldatabasen"));
    QStringList empty;
    for (QPushButton* button : window.emptyState()->buttons())
        empty.append(button->accessibleName());
    EXPECT_EQ(empty, (QStringList{"Ny forbindelse", "Importér fra TablePlus…", "Prøv eksempeldatabasen"}));
    EXPECT_EQ(window.addButton()->accessibleName(), QStringLiteral("Ny forbindelse"));
}

TEST_F(ConnectionsWindowTest, TheEditorRequestsShowTheEditorAndAreResetWhenItCloses)
{
    // Asked for while the window is closed (from a menu), shown when it opens.
    app.setShowNewConnection(true);
    QTest::qWait(20);
    EXPECT_FALSE(window.editor());
    show();
    QTRY_VERIFY(window.editor() && window.editor()->isVisible());
    EXPECT_EQ(window.editor()->windowTitle(), QStringLiteral("Ny forbindelse"));
    window.editor()->cancelButton()->click();
    EXPECT_FALSE(app.showNewConnection());

    window.brandPanel()->buttons().first()->click();
    EXPECT_TRUE(app.showNewConnection());
    QTRY_VERIFY(window.editor() && window.editor()->isVisible());
    window.editor()->reject();
    EXPECT_FALSE(app.showNewConnection());

    // An edit saved with "Gem og forbind" is stored and opened.
    const ConnectionConfig c = add(QStringLiteral("Kunde"));
    QMenu* menu = window.rowMenu(c);
    action(menu, QStringLiteral("Redigér…"))->trigger();
    EXPECT_EQ(app.editingConnection(), c);
    QTRY_VERIFY(window.editor() && window.editor()->isVisible());
    EXPECT_EQ(window.editor()->windowTitle(), QStringLiteral("Redigér forbindelse"));
    ConnectionConfig renamed = window.editor()->model().config();
    renamed.name = QStringLiteral("Kunde 2");
    window.editor()->model().setConfig(renamed);
    window.editor()->saveAndConnectButton()->click();
    QTRY_VERIFY(!app.editingConnection());
    EXPECT_EQ(store.connection(c.id)->name, QStringLiteral("Kunde 2"));
    EXPECT_EQ(opened, QList<QUuid>{c.id});
}

TEST_F(ConnectionsWindowTest, ASecretTheKeychainRefusedIsToldAfterTheConnectionIsSaved)
{
    show();
    window.brandPanel()->buttons().first()->click();
    QTRY_VERIFY(window.editor() && window.editor()->isVisible());
    window.editor()->model().setSecret(Keychain::Item::database, QStringLiteral("secret"));
    secrets->setFailure(SecretStatus::locked);
    window.editor()->saveButton()->click();
    QTRY_COMPARE(store.connections().size(), 1);
    QTRY_VERIFY(!window.editor() || !window.editor()->isVisible());
    secrets->setFailure(std::nullopt);
    QStringList shown;
    QTRY_VERIFY([&] {
        shown.clear();
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            if (box->isVisible())
                shown.append(box->informativeText());
        return !shown.isEmpty();
    }());
    EXPECT_EQ(shown, QStringList{QStringLiteral("Adgangskoden blev ikke gemt i nøgleringen, fordi nøgleringen er låst.\n"
                                                "The secret store refused the operation.")});
}

TEST_F(ConnectionsWindowTest, NamesFromOutsideAreShownAsPlainText)
{
    const ConnectionGroup group = store.addGroup(QStringLiteral("<b>hold</b>")).value();
    const ConnectionConfig c = add(QStringLiteral("<img src=x>"), group.id);
    show();
    ASSERT_EQ(window.list()->count(), 2);
    QLabel* heading = window.list()->drawnHeading(window.list()->model()->index(0, 0));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), QStringLiteral("<b>hold</b>"));
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    ConnectionRow* row = window.list()->drawnRow(window.list()->indexFor(c.id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("<img src=x>"));
    // Drawn as written: the row's name label knows no markup.
    EXPECT_EQ(row->nameLabel()->shownText(), QStringLiteral("<img src=x>"));

    window.requestDelete(c);
    QMessageBox* box = alert(&window);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Slet “<img src=x>”?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    click(box, QStringLiteral("Annuller"));

    workspaces.open(c.id);
    ASSERT_TRUE(workspaces.window(c.id));
    EXPECT_EQ(workspaces.window(c.id)->windowTitle(), QStringLiteral("<img src=x>"));
    for (QLabel* label : workspaces.window(c.id)->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Names that differ read differently in the list, the alert that names one and the window
// titles: a joiner or U+034F that joins nothing, tags outside a flag, ESC and BEL in a handed
// file's name are codes. A name of megabytes, or of thousands of marks on one letter, reaches
// the row, its tooltips and the titles cut to what they can show.
TEST_F(ConnectionsWindowTest, NamesThatDifferReadApartAndLongNamesAreCutBeforeTheyAreDrawn)
{
    const QString lookalikes[] = {
        QStringLiteral("prod"),
        QString::fromUtf16(u"pro\u200Dd"),
        QString::fromUtf16(u"pro\u200Cd"),
        QString::fromUtf16(u"pro\u034Fd"),
        QStringView(u"prod\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F").toString(),
    };
    QList<ConnectionConfig> stored;
    for (const QString& name : lookalikes)
        stored.append(add(name));
    ConnectionConfig marks = add(QStringLiteral("a") + QString(50000, QChar(0x0301)));
    ConnectionConfig huge = add(QStringLiteral("Kunde ").repeated(1000000 / 6));
    huge.host = QStringLiteral("db").repeated(500000);
    ASSERT_TRUE(store.upsert(huge).has_value());
    stored << marks << huge;
    show();

    QStringList names;
    for (const ConnectionConfig& c : stored) {
        ConnectionRow* row = window.list()->drawnRow(window.list()->indexFor(c.id));
        ASSERT_TRUE(row);
        const QString name = row->nameLabel()->text();
        EXPECT_EQ(name, visibleName(c.name));
        EXPECT_LE(name.size(), shownNameLength + 1);
        EXPECT_LE(row->subtitleLabel()->text().size(), shownNameLength + 1);
        EXPECT_LE(row->subtitleLabel()->toolTip().size(), shownNameLength + 1);
        EXPECT_EQ(window.list()->indexFor(c.id).data(Qt::AccessibleTextRole).toString(), name);
        names.append(name);
    }
    EXPECT_EQ(names.mid(0, 5), (QStringList{QStringLiteral("prod"), QStringLiteral("pro<U+200D>d"), QStringLiteral("pro<U+200C>d"), QStringLiteral("pro<U+034F>d"), QStringLiteral("prod<U+E0067><U+E0062><U+E0065><U+E006E><U+E0067><U+E007F>")}));
    EXPECT_TRUE(names[6].endsWith(QChar(0x2026)));

    // The question before a delete names it whole up to its question mark.
    window.requestDelete(huge);
    QMessageBox* box = alert(&window);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("…”?"))) << box->text().right(20).toStdString();
    click(box, QStringLiteral("Annuller"));

    for (const ConnectionConfig& c : {stored[1], huge}) {
        workspaces.open(c.id);
        ASSERT_TRUE(workspaces.window(c.id));
        EXPECT_EQ(workspaces.window(c.id)->windowTitle(), visibleName(c.name));
    }
    EXPECT_EQ(workspaces.window(stored[1].id)->windowTitle(), QStringLiteral("pro<U+200D>d"));

    // A file handed over with ESC and BEL in its name.
    app.openHandedFiles({file(QStringLiteral("rapport\x1B]0;x\x07.db"))});
    QTRY_COMPARE(opened.size(), 3);
    EXPECT_EQ(workspaces.window(opened.last())->windowTitle(), QStringLiteral("rapport<U+001B>]0;x<U+0007>"));
}

TEST_F(ConnectionsWindowTest, RowsShowImportedMarkThenLastUse)
{
    window.setClock([] { return QDateTime(QDate(2026, 3, 15), QTime(12, 0)); });
    ConnectionConfig imported = add(QStringLiteral("imported"));
    imported.importedFrom = QStringLiteral("sample");
    imported.lastUsed = referenceSeconds(QDateTime(QDate(2026, 3, 14), QTime(12, 0)));
    EXPECT_TRUE(store.upsert(imported).has_value());
    ConnectionConfig plain = add(QStringLiteral("plain"));
    plain.port = 6543;
    plain.useSSH = true;
    plain.sshHost = QStringLiteral("bastion.example.org");
    EXPECT_TRUE(store.upsert(plain).has_value());
    show();
    // One widget draws every row: each is checked as it is drawn.
    ConnectionRow* first = window.list()->drawnRow(window.list()->indexFor(imported.id));
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->importedMark());
    const QString importedHelp = QStringLiteral("Importeret – adgangskoden spørges der om ved første forbindelse");
    EXPECT_EQ(first->importedMark()->toolTip(), importedHelp);
    ASSERT_TRUE(first->lastUsedLabel());
    EXPECT_EQ(first->lastUsedLabel()->text(), QStringLiteral("i går"));
    // Pointed at, the mark says what it means, as its own widget did.
    const QPoint mark = first->importedMark()->geometry().center() + first->pos();
    QHelpEvent help(QEvent::ToolTip, mark, window.list()->viewport()->mapToGlobal(mark));
    QApplication::sendEvent(window.list()->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), importedHelp);
    QToolTip::hideText();
    EXPECT_EQ(window.list()->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("anna@db.example/shop, ") + importedHelp + QStringLiteral(", i går"));
    ConnectionRow* second = window.list()->drawnRow(window.list()->indexFor(plain.id));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->importedMark());
    EXPECT_FALSE(second->lastUsedLabel());
    // A long subtitle is cut in its middle: both ends stay.
    const QString subtitle = second->subtitleLabel()->text();
    EXPECT_EQ(subtitle, QStringLiteral("anna@db.example:6543/shop · SSH bastion.example.org"));
    second->subtitleLabel()->resize(120, second->subtitleLabel()->height());
    const QString shown = second->subtitleLabel()->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("an")) && shown.endsWith(QStringLiteral("rg")) && shown.contains(QChar(0x2026)))
        << shown.toStdString();
}

TEST_F(ConnectionsWindowTest, ReturnOpensOnlyWithASelectionAndDeleteAsksFirst)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    show();
    window.list()->setFocus();
    EXPECT_FALSE(sendKey(window.list(), Qt::Key_Return)) << "without a selection Return passes on";
    EXPECT_FALSE(sendKey(window.list(), Qt::Key_Delete));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(alert(&window));

    window.list()->select(a.id);
    EXPECT_EQ(window.selection(), a.id);
    EXPECT_TRUE(sendKey(window.list(), Qt::Key_Return));
    EXPECT_EQ(opened, QList<QUuid>{a.id});
    ASSERT_TRUE(workspaces.window(a.id));
    EXPECT_EQ(workspaces.window(a.id)->windowTitle(), QStringLiteral("A"));
    // Opening again raises the same window.
    QWidget* first = workspaces.window(a.id);
    window.activateWindow();
    EXPECT_TRUE(sendKey(window.list(), Qt::Key_Return));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(workspaces.window(a.id), first);

    EXPECT_TRUE(sendKey(window.list(), Qt::Key_Delete));
    EXPECT_EQ(window.deleting(), a);
    ASSERT_TRUE(alert(&window, QStringLiteral("Slet “A”?")));
    click(alert(&window), QStringLiteral("Annuller"));
    EXPECT_FALSE(window.deleting());
    EXPECT_TRUE(store.connection(a.id));
}

// Return presses a dialog's default button and Escape its cancel button.
TEST_F(ConnectionsWindowTest, DialogsAnswerReturnAndEscapeAsTheirButtonsSay)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    show();
    struct Case {
        const char* what;
        std::function<QWidget*()> open;
        Qt::Key key;
        std::function<bool()> outcome;
    };
    const std::vector<Case> cases = {
        {"delete confirmation, Escape cancels",
         [&]() -> QWidget* { window.requestDelete(a); return alert(&window); }, Qt::Key_Escape,
         [&] { return !window.deleting() && store.connection(a.id).has_value(); }},
        {"delete confirmation, Return takes the default Annuller",
         [&]() -> QWidget* { window.requestDelete(a); return alert(&window); }, Qt::Key_Return,
         [&] { return !window.deleting() && store.connection(a.id).has_value(); }},
        {"paste sheet, Return adds",
         [&]() -> QWidget* {
             window.showPasteURL();
             window.pasteSheet()->field()->setText(QStringLiteral("postgresql://db.example/other"));
             return window.pasteSheet()->field();
         },
         Qt::Key_Return, [&] { return store.connections().size() == 2 && !window.pasteSheet(); }},
        {"paste sheet, Escape adds nothing",
         [&]() -> QWidget* {
             window.showPasteURL();
             window.pasteSheet()->field()->setText(QStringLiteral("postgresql://db.example/third"));
             return window.pasteSheet()->field();
         },
         Qt::Key_Escape, [&] { return store.connections().size() == 2 && !window.pasteSheet(); }},
        {"import result, Return is OK",
         [&]() -> QWidget* { window.importFromTablePlus(files.filePath(QStringLiteral("missing"))); return importAlert(); },
         Qt::Key_Return, [&] { return !window.importResult(); }},
        {"import result, Escape is OK",
         [&]() -> QWidget* { window.importFromTablePlus(files.filePath(QStringLiteral("missing"))); return importAlert(); },
         Qt::Key_Escape, [&] { return !window.importResult(); }},
    };
    for (const Case& c : cases) {
        QWidget* target = c.open();
        ASSERT_TRUE(target) << c.what;
        QTest::keyClick(target, c.key);
        QTRY_VERIFY2(c.outcome(), c.what);
        QTRY_VERIFY2(!alert(&window), c.what);
    }
}

TEST_F(ConnectionsWindowTest, DoubleClickOpensTheClickedRow)
{
    add(QStringLiteral("A"));
    const ConnectionConfig b = add(QStringLiteral("B"));
    show();
    const QPoint centre = window.list()->visualRect(window.list()->indexFor(b.id)).center();
    QTest::mouseDClick(window.list()->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(opened, QList<QUuid>{b.id});
}

TEST_F(ConnectionsWindowTest, TheRowMenuActsOnItsOwnRow)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    const ConnectionConfig b = add(QStringLiteral("B"));
    show();
    window.list()->select(a.id);
    QMenu* menu = window.rowMenu(b);
    EXPECT_EQ(actionTexts(menu), (QStringList{"Forbind", "Redigér…", "Dupliker", "Kopiér som URL", "---", "Slet…"}));
    for (QAction* item : menu->actions())
        EXPECT_TRUE(item->isEnabled());
    action(menu, QStringLiteral("Slet…"))->trigger();
    EXPECT_EQ(window.deleting(), b);
    click(alert(&window), QStringLiteral("Annuller"));
    action(menu, QStringLiteral("Forbind"))->trigger();
    EXPECT_EQ(opened, QList<QUuid>{b.id});
}

TEST_F(ConnectionsWindowTest, DuplicateCopiesTheSecretsAndTheGroup)
{
    const ConnectionGroup group = store.addGroup(QStringLiteral("Kunder")).value();
    const ConnectionConfig a = add(QStringLiteral("A"), group.id);
    keep(a.id, Keychain::Item::database, QStringLiteral("db-secret"));
    keep(a.id, Keychain::Item::ssh, QStringLiteral("ssh-secret"));
    show();
    action(window.rowMenu(a), QStringLiteral("Dupliker"))->trigger();
    action(window.rowMenu(a), QStringLiteral("Dupliker"))->trigger();
    ASSERT_EQ(store.connections().size(), 3);
    for (int i : {1, 2}) {
        const ConnectionConfig copy = store.connections().at(i);
        EXPECT_EQ(copy.name, QStringLiteral("A (kopi)"));
        EXPECT_EQ(copy.groupID, group.id);
        QTRY_COMPARE(kept(copy.id, Keychain::Item::database), QStringLiteral("db-secret"));
        QTRY_COMPARE(kept(copy.id, Keychain::Item::ssh), QStringLiteral("ssh-secret"));
        EXPECT_FALSE(kept(copy.id, Keychain::Item::passphrase));
    }
    EXPECT_EQ(window.sections().first().items.size(), 3) << "the copies join their group's section";
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ConnectionsWindowTest, CopyAsURLPutsTheURLWithoutSecretsOnTheClipboard)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    keep(a.id, Keychain::Item::database, QStringLiteral("hemmelig"));
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    action(window.rowMenu(a), QStringLiteral("Kopiér som URL"))->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, connectionURL(a));
    EXPECT_FALSE(copied.contains(QStringLiteral("hemmelig")));
    const Expected<ImportedConnection, QString> back = parseConnectionURL(copied);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->config.host, a.host);
    EXPECT_EQ(back->config.database, a.database);
}

TEST_F(ConnectionsWindowTest, DeletingClosesTheWorkspaceWindowFirstAndRemovesTheSecrets)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    const ConnectionConfig b = add(QStringLiteral("B"));
    for (Keychain::Item item : {Keychain::Item::database, Keychain::Item::ssh, Keychain::Item::passphrase})
        keep(a.id, item, QStringLiteral("s"));
    keep(b.id, Keychain::Item::database, QStringLiteral("s"));
    show();
    window.openConnection(a.id);
    QPointer<QWidget> workspace = workspaces.window(a.id);
    ASSERT_TRUE(workspace);
    // Whatever the window does as it closes sees the connection still stored.
    bool storedWhileClosing = false;
    QObject::connect(workspace, &QObject::destroyed, [&] { storedWhileClosing = store.connection(a.id).has_value(); });

    window.requestDelete(a);
    click(alert(&window, QStringLiteral("Slet “A”?")), QStringLiteral("Slet"));
    EXPECT_FALSE(workspace);
    EXPECT_TRUE(storedWhileClosing);
    EXPECT_FALSE(store.connection(a.id));
    EXPECT_FALSE(window.deleting());
    QTRY_COMPARE(secrets->accounts(), QStringList{Keychain::account(b.id, Keychain::Item::database)});
    ConnectionStore reread(dir.path());
    ASSERT_EQ(reread.connections().size(), 1);
    EXPECT_EQ(reread.connections().first().id, b.id);
}

TEST_F(ConnectionsWindowTest, PasteSheetAddsTheURLWithItsPasswordInTheKeychain)
{
    const QString url = QStringLiteral("postgresql://bob:s3cret@db.example:5433/shop");
    QGuiApplication::clipboard()->setText(url);
    show();
    window.showPasteURL();
    PasteURLSheet* sheet = window.pasteSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->field()->text(), url);
    EXPECT_EQ(sheet->statusText()->text(), QStringLiteral("PostgreSQL: bob@db.example:5433/shop"));
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    QTRY_VERIFY(!window.pasteSheet());

    ASSERT_EQ(store.connections().size(), 1);
    const ConnectionConfig added = store.connections().first();
    EXPECT_EQ(added.importedFrom, QStringLiteral("URL"));
    QTRY_COMPARE(kept(added.id, Keychain::Item::database), QStringLiteral("s3cret"));
    EXPECT_FALSE(window.selection());
    EXPECT_TRUE(opened.isEmpty());
    QFile json(store.filePath());
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_FALSE(json.readAll().contains("s3cret"));

    // The same URL again is refused, and nothing reaches the keychain.
    window.showPasteURL();
    window.pasteSheet()->addButton()->click();
    EXPECT_EQ(store.connections().size(), 1);
    EXPECT_EQ(secrets->accounts().size(), 1);
    EXPECT_EQ(window.importResult(), QStringLiteral("Forbindelsen findes allerede."));
    QMessageBox* box = alert(&window, QStringLiteral("Import fra TablePlus"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Forbindelsen findes allerede."));
    click(box, QStringLiteral("OK"));
    EXPECT_FALSE(window.importResult());
}

// A URL typed one character at a time passes through texts that are refused: once it reads,
// its line is drawn in the same full colour as a URL pasted whole.
TEST_F(ConnectionsWindowTest, PasteSheetStatusIsAsStrongWhenTyped)
{
    show();
    const auto ink = [](QLabel* label) {
        // The colour farthest from the background: the text's own.
        const QImage image = label->grab().toImage();
        const QColor background = image.pixelColor(0, 0);
        QColor farthest = background;
        int most = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int distance = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue());
                if (distance > most) {
                    most = distance;
                    farthest = c;
                }
            }
        return farthest;
    };
    const QString url = QStringLiteral("postgresql://bob@db.example:5433/shop");
    QGuiApplication::clipboard()->setText(url);
    window.showPasteURL();
    PasteURLSheet* sheet = window.pasteSheet();
    ASSERT_TRUE(sheet);
    const QColor whole = ink(sheet->statusText());
    sheet->field()->setText(QStringLiteral("postgresql://bob@db.example:xx/shop"));
    sheet->field()->setText(url);
    EXPECT_EQ(sheet->statusText()->text(), QStringLiteral("PostgreSQL: bob@db.example:5433/shop"));
    EXPECT_EQ(ink(sheet->statusText()).name(), whole.name());
}

TEST_F(ConnectionsWindowTest, ChangesThatCannotBeSavedAreShown)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    show();
    // A folder where connections.json belongs: no write of the store can replace it.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("connections.json")));
    auto failureShown = [&] {
        QMessageBox* box = alert(&window, QStringLiteral("Ovrin"));
        const bool shown = box && box->informativeText().contains(QStringLiteral("connections.json"));
        if (box)
            click(box, QStringLiteral("OK"));
        return shown;
    };

    action(window.rowMenu(a), QStringLiteral("Dupliker"))->trigger();
    EXPECT_TRUE(failureShown()) << "duplicate";
    window.addPasted(*parseConnectionURL(QStringLiteral("postgresql://bob@elsewhere/db")));
    EXPECT_TRUE(failureShown()) << "paste";
    EXPECT_FALSE(window.importResult()) << "a failed save is no duplicate";
    window.dropFiles({QUrl::fromLocalFile(file(QStringLiteral("dropped.db")))});
    EXPECT_TRUE(failureShown()) << "drop";
    window.openConnection(a.id);
    window.requestDelete(a);
    click(alert(&window, QStringLiteral("Slet “A”?")), QStringLiteral("Slet"));
    EXPECT_TRUE(failureShown()) << "delete";
    EXPECT_EQ(store.connections().size(), 1);
    EXPECT_EQ(window.list()->count(), 1);
    EXPECT_TRUE(opened.size() == 1 && app.pendingOpen().isEmpty());
}

TEST_F(ConnectionsWindowTest, ASecretTheKeychainRefusesIsShown)
{
    show();
    secrets->setFailure(SecretStatus::locked);
    window.addPasted(*parseConnectionURL(QStringLiteral("postgresql://bob:s3cret@db.example/shop")));
    EXPECT_EQ(store.connections().size(), 1);
    QTRY_VERIFY(alert(&window, QStringLiteral("Ovrin")));
    EXPECT_FALSE(alert(&window, QStringLiteral("Ovrin"))->informativeText().contains(QStringLiteral("s3cret")));
}

TEST_F(ConnectionsWindowTest, PasteSheetStatusLineAndCancelThatKeepsTheText)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("not a url"));
    show();
    window.showPasteURL();
    PasteURLSheet* sheet = window.pasteSheet();
    EXPECT_EQ(sheet->field()->text(), QString()) << "clipboard text that is no URL is not taken";
    EXPECT_FALSE(sheet->statusText()->isVisible());
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    struct Case {
        QString text;
        QString status;
        bool enabled;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("Kan ikke læse URL’en"), false},
        {QStringLiteral("postgresql://u@db.example:6432x/prod"), QStringLiteral("Kan ikke læse porten “6432x” i URL’en"), false},
        {QStringLiteral("sqlite:///srv/data/shop.db"), QStringLiteral("SQLite: /srv/data/shop.db"), true},
        {QStringLiteral("postgres+ssh://me@bastion/db.internal/app"), QStringLiteral("PostgreSQL: db.internal/app · SSH bastion"), true},
    };
    for (const Case& c : cases) {
        sheet->field()->setText(c.text);
        EXPECT_EQ(sheet->statusText()->text(), c.status);
        EXPECT_EQ(sheet->addButton()->isEnabled(), c.enabled);
    }

    // What "Annuller" or Escape leaves is there at the next opening; the clipboard, holding
    // another URL by then, is not read.
    const QString typed = QStringLiteral("postgresql://bob:s3cret@db.example/shop");
    sheet->field()->setText(typed);
    sheet->cancelButton()->click();
    QTRY_VERIFY(!window.pasteSheet());
    EXPECT_TRUE(store.connections().isEmpty());
    QGuiApplication::clipboard()->setText(QStringLiteral("postgresql://db.example/from-clipboard"));
    window.showPasteURL();
    EXPECT_EQ(window.pasteSheet()->field()->text(), typed);
    EXPECT_TRUE(window.pasteSheet()->addButton()->isEnabled());
    QTest::keyClicks(window.pasteSheet()->field(), QStringLiteral("2"));
    QTest::keyClick(window.pasteSheet()->field(), Qt::Key_Escape);
    QTRY_VERIFY(!window.pasteSheet());
    window.showPasteURL();
    EXPECT_EQ(window.pasteSheet()->field()->text(), typed + QStringLiteral("2"));

    // "Tilføj" empties it: the next opening reads the clipboard again.
    window.pasteSheet()->addButton()->click();
    QTRY_VERIFY(!window.pasteSheet());
    EXPECT_EQ(store.connections().size(), 1);
    window.showPasteURL();
    EXPECT_EQ(window.pasteSheet()->field()->text(), QStringLiteral("postgresql://db.example/from-clipboard"));
    window.pasteSheet()->cancelButton()->click();
    QTRY_VERIFY(!window.pasteSheet());
}

TEST_F(ConnectionsWindowTest, TablePlusImportSummaries)
{
    const QString data = files.path();
    writePlist(data + QStringLiteral("/Connections.plist"), [] {
        plist_t list = plist_new_array();
        plist_array_append_item(list, dict({{"ID", "1"}, {"ConnectionName", "Lager"}, {"Driver", "PostgreSQL"}, {"DatabaseHost", "lager.example"}, {"GroupID", "G"}}));
        plist_array_append_item(list, dict({{"ID", "2"}, {"ConnectionName", "Lager"}, {"Driver", "PostgreSQL"}, {"DatabaseHost", "lager.example"}, {"GroupID", "G"}}));
        plist_array_append_item(list, dict({{"ID", "3"}, {"ConnectionName", "Noter"}, {"Driver", "SQLite"}, {"DatabasePath", "/srv/noter.db"}}));
        plist_array_append_item(list, dict({{"ID", "4"}, {"ConnectionName", "<i>Shop</i>"}, {"Driver", "MySQL"}}));
        plist_array_append_item(list, dict({{"ID", "5"}, {"Driver", "MySQL"}}));
        plist_array_append_item(list, dict({{"ID", "6"}, {"ConnectionName", "Drift"}, {"Driver", "PostgreSQL"}, {"DatabasePort", "6432x"}}));
        return list;
    }());
    const QString keychainNote = QStringLiteral("\n\nAdgangskoder bliver i TablePlus’ nøglering. Ovrin spørger efter dem første gang, du forbinder.");
    const QString skipped = QStringLiteral("\n\nSprunget over (ikke understøttet): <i>Shop</i> (MySQL), MySQL"
                                           "\n\nIkke importeret, fordi porten ikke kan læses: Drift: porten “6432x”");

    // Through the import request, as the menu and the panel make it.
    window.setImportPicker([&](QWidget*) { return std::optional<QString>(data); });
    show();
    app.setShowImport(true);
    QTRY_VERIFY(window.importResult());
    EXPECT_FALSE(app.showImport());
    EXPECT_EQ(*window.importResult(), QStringLiteral("2 forbindelser importeret. 1 fandtes allerede.") + skipped + keychainNote);
    EXPECT_EQ(store.connections().size(), 2);
    QMessageBox* box = alert(&window, QStringLiteral("Import fra TablePlus"));
    ASSERT_TRUE(box);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("Shop"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << "names from the file are shown as written";
        }
    }
    click(box, QStringLiteral("OK"));

    window.importFromTablePlus(data + QStringLiteral("/Connections.plist"));
    QTRY_VERIFY(window.importResult());
    EXPECT_EQ(*window.importResult(), QStringLiteral("0 forbindelser importeret. 3 fandtes allerede.") + skipped + keychainNote);
    click(alert(&window), QStringLiteral("OK"));

    const QString empty = files.filePath(QStringLiteral("empty.plist"));
    writePlist(empty, plist_new_array());
    window.importFromTablePlus(empty);
    QTRY_VERIFY(window.importResult());
    EXPECT_EQ(*window.importResult(), QStringLiteral("0 forbindelser importeret.") + keychainNote);
    click(alert(&window), QStringLiteral("OK"));

    const QString notAList = files.filePath(QStringLiteral("dict.plist"));
    writePlist(notAList, dict({{"ConnectionName", "x"}}));
    window.importFromTablePlus(notAList);
    QTRY_VERIFY(window.importResult());
    EXPECT_EQ(*window.importResult(), QStringLiteral("Filen indeholder ikke TablePlus-forbindelser."));
    EXPECT_EQ(store.connections().size(), 2);
}

// A list of `count` TablePlus entries of `driver`, named "<prefix><n>", each with `extra` pairs.
plist_t tablePlusList(int count, const char* driver, const QByteArray& prefix,
                      std::initializer_list<std::pair<const char*, const char*>> extra = {})
{
    plist_t list = plist_new_array();
    for (int i = 0; i < count; ++i) {
        plist_t entry = dict(extra);
        plist_dict_set_item(entry, "ConnectionName", plist_new_string(QByteArray(prefix + QByteArray::number(i)).constData()));
        plist_dict_set_item(entry, "Driver", plist_new_string(driver));
        plist_array_append_item(list, entry);
    }
    return list;
}

// An import whose result connections.json could not hold (more bytes than the next start
// reads, however many connections that is) is refused with the size and the limit, and the
// user's own list stays, on disk too.
TEST_F(ConnectionsWindowTest, AnImportTheFileCannotHoldIsRefusedAndTheListKept)
{
    for (int i = 0; i < 8; ++i)
        add(QStringLiteral("Egen %1").arg(i));
    const QList<ConnectionConfig> own = store.connections();
    const QByteArray before = [&] {
        QFile f(store.filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString limit = QLocale().formattedDataSize(ConnectionsFile::maxFileSize, 1, QLocale::DataSizeTraditionalFormat);
    const QString refused = QStringLiteral("Ingen forbindelser blev importeret.\n\nForbindelserne kunne ikke gemmes: ");
    const QByteArray longScript(9000, 'x');
    struct Case {
        const char* what;
        std::function<plist_t()> list;
        QRegularExpression message;
    };
    const std::vector<Case> cases = {
        {"20,000 connections", [] { return tablePlusList(20000, "PostgreSQL", "Kunde "); },
         QRegularExpression(QRegularExpression::escape(refused + QStringLiteral("filen ville fylde mindst ")) + QStringLiteral(".+")
                            + QRegularExpression::escape(QStringLiteral(", og den må højst fylde ") + limit))},
        {"1,000 connections of 9 KB each",
         [&] { return tablePlusList(1000, "PostgreSQL", "Script ", {{"StartupCommands", longScript.constData()}}); },
         QRegularExpression(QRegularExpression::escape(refused + QStringLiteral("filen ville fylde ")) + QStringLiteral(".+")
                            + QRegularExpression::escape(QStringLiteral(", og den må højst fylde ") + limit))},
    };
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = files.filePath(QStringLiteral("Connections.plist"));
        writePlist(path, c.list());
        window.importFromTablePlus(path);
        QMessageBox* box = importAlert();
        ASSERT_TRUE(box);
        ASSERT_TRUE(window.importResult());
        EXPECT_TRUE(c.message.match(*window.importResult()).hasMatch()) << window.importResult()->toStdString();
        EXPECT_EQ(box->informativeText(), *window.importResult());
        click(box, QStringLiteral("OK"));
        EXPECT_EQ(store.connections(), own);
        QFile f(store.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        // The next start reads the user's own connections.
        ConnectionStore next(dir.path());
        EXPECT_FALSE(next.takeLoadNotice());
        EXPECT_EQ(next.connections(), own);
    }
}

// Thousands of skipped entries, or one very long name, give a summary that fits the screen:
// the first names, then how many more.
TEST_F(ConnectionsWindowTest, TheImportSummaryOfThousandsOfSkippedEntriesFitsTheScreen)
{
    show();
    const QString path = files.filePath(QStringLiteral("Connections.plist"));
    writePlist(path, [] {
        plist_t list = tablePlusList(2000, "MySQL", "Kunde ");
        plist_array_insert_item(list, dict({{"ConnectionName", QByteArray(5000, 'n').constData()}, {"Driver", "MySQL"}}), 1);
        return list;
    }());
    window.importFromTablePlus(path);
    QMessageBox* box = importAlert();
    ASSERT_TRUE(box);
    QStringList first;
    first << QStringLiteral("Kunde 0 (MySQL)") << QString(80, QLatin1Char('n')) + QChar(0x2026);
    for (int i = 1; i < 9; ++i)
        first << QStringLiteral("Kunde %1 (MySQL)").arg(i);
    EXPECT_EQ(*window.importResult(),
              QStringLiteral("0 forbindelser importeret.\n\nSprunget over (ikke understøttet): ") + first.join(QStringLiteral(", "))
                  + QStringLiteral(" … og 1991 flere\n\nAdgangskoder bliver i TablePlus’ nøglering. Ovrin spørger efter dem første gang, du forbinder."));
    EXPECT_LE(box->height(), box->screen()->availableGeometry().height());
    click(box, QStringLiteral("OK"));
}

// The connections window draws its rows: no widget per row however many there are, each row
// on the accessibility bus by its name (headings by their title) and what it shows besides.
TEST_F(ConnectionsWindowTest, RowsAreDrawnWithoutAWidgetEachAndNamedOnTheBus)
{
    const ConnectionGroup group = store.addGroup(QStringLiteral("Kunder")).value();
    QList<ConnectionConfig> many;
    for (int i = 0; i < 300; ++i) {
        ConnectionConfig c;
        c.name = QStringLiteral("Kunde %1").arg(i);
        c.host = QStringLiteral("db%1.example").arg(i);
        if (i % 2)
            c.groupID = group.id;
        many.append(c);
    }
    store.setConnections(many);
    show();
    ConnectionList* list = window.list();
    ASSERT_EQ(list->count(), 301);
    const auto widgetsInList = [&] { return list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(); };
    EXPECT_LE(widgetsInList(), 2) << "a widget per row";
    QTest::keyClicks(window.searchField(), QStringLiteral("kunde 1"));
    EXPECT_EQ(list->count(), 112);
    window.searchField()->clear();
    EXPECT_LE(widgetsInList(), 2);

    QAccessibleInterface* bus = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->text(QAccessible::Name), QStringLiteral("Forbindelser"));
    QAccessibleTableInterface* table = bus->tableInterface();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 301);
    const auto cell = [&](int row) { return table->cellAt(row, 0); };
    EXPECT_EQ(cell(0)->text(QAccessible::Name), QStringLiteral("Kunde 0"));
    EXPECT_EQ(cell(0)->text(QAccessible::Description), QStringLiteral("db0.example"));
    EXPECT_EQ(cell(150)->text(QAccessible::Name), QStringLiteral("Kunder"));
    EXPECT_EQ(cell(151)->text(QAccessible::Name), QStringLiteral("Kunde 1"));
}

// A connections.json holding two entries under one id (copied by hand): both are listed, each
// under an id of its own, and "Slet…" on the second asks about the second and removes it alone.
TEST_F(ConnectionsWindowTest, TwoEntriesUnderOneIdAreTwoConnections)
{
    QTemporaryDir folder;
    const QString shared = QStringLiteral("2F1D33A8-5C3E-4A8B-9C44-1D8B7C0E6F01");
    {
        QFile f(folder.filePath(QStringLiteral("connections.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"connections": [{"id": "%1", "name": "keep-me-A", "host": "a.example"},
                                                   {"id": "%1", "name": "keep-me-B", "host": "b.example"}],
                                  "groups": []})")
                    .arg(shared)
                    .toUtf8());
    }
    keep(QUuid(shared), Keychain::Item::database, QStringLiteral("a-secret"));
    ConnectionStore twins(folder.path());
    EXPECT_TRUE(twins.takeLoadNotice());
    AppModel twinsApp(twins);
    WorkspaceWindowGroup twinsWorkspaces(twins);
    ConnectionsWindow twinsWindow(twinsApp, twinsWorkspaces);
    twinsWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&twinsWindow));
    ASSERT_EQ(twinsWindow.list()->count(), 2);
    const ConnectionConfig second = twins.connections().at(1);
    ASSERT_NE(second.id, QUuid(shared));

    // "Slet…" from the second row's own menu, as the user opens it.
    const QPoint at = twinsWindow.list()->visualRect(twinsWindow.list()->indexFor(second.id)).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, twinsWindow.list()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(twinsWindow.list()->viewport(), &menuEvent);
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = twinsWindow.findChild<QMenu*>()) != nullptr);
    action(menu, QStringLiteral("Slet…"))->trigger();
    click(alert(&twinsWindow, QStringLiteral("Slet “keep-me-B”?")), QStringLiteral("Slet"));
    QTRY_COMPARE(twins.connections().size(), 1);
    EXPECT_EQ(twins.connections().first().name, QStringLiteral("keep-me-A"));
    EXPECT_EQ(twins.connections().first().id, QUuid(shared));
    EXPECT_EQ(kept(QUuid(shared), Keychain::Item::database), QStringLiteral("a-secret"));
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
}

// More files handed over at once than open at once: the first open, and the user is told
// which were left.
TEST_F(ConnectionsWindowTest, AHandOverOfMoreFilesThanOpenAtOnceSaysWhichWereLeft)
{
    QStringList paths;
    for (int i = 0; i < AppModel::maxHandedFiles + 3; ++i)
        paths << file(QStringLiteral("fil%1.db").arg(i));
    show();
    app.openHandedFiles(paths + paths);
    const QString told = QStringLiteral("Ikke alle filer blev åbnet");
    QTRY_VERIFY(alert(&window, told));
    EXPECT_EQ(alert(&window, told)->informativeText(),
              QStringLiteral("Ovrin åbner højst 20 filer ad gangen. 3 filer blev ikke åbnet: fil20.db, fil21.db, fil22.db."));
    click(alert(&window, told), QStringLiteral("OK"));
    QTRY_COMPARE(opened.size(), AppModel::maxHandedFiles);
    EXPECT_EQ(store.connections().size(), AppModel::maxHandedFiles);
}

// The three lists that ended the application, picked in the import dialog: each is read off
// the GUI thread and refused with the import's message, nothing is stored, and the process
// stays small. As ConnectionGroups.plist beside a good Connections.plist, one costs only the
// group names.
TEST_F(ConnectionsWindowTest, ListsThatEndedTheProgramAreRefusedWhileTheWindowAnswers)
{
    show();
    const QString keychainNote = QStringLiteral("\n\nAdgangskoder bliver i TablePlus’ nøglering. Ovrin spørger efter dem første gang, du forbinder.");
    const std::vector<hostile_plists::Case> lists = hostile_plists::crashingLists();
    ASSERT_TRUE(processMemory::resetPeak());
    const double before = processMemory::kB("VmHWM");
    const QString picked = files.filePath(QStringLiteral("Connections.plist"));
    window.setImportPicker([&](QWidget*) { return std::optional<QString>(picked); });
    for (const hostile_plists::Case& c : lists) {
        SCOPED_TRACE(c.what);
        QFile file(picked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        file.close();
        app.setShowImport(true);
        QTRY_VERIFY(window.importResult());
        EXPECT_EQ(*window.importResult(), QStringLiteral("Filen indeholder ikke TablePlus-forbindelser."));
        EXPECT_TRUE(store.connections().isEmpty());
        click(importAlert(), QStringLiteral("OK"));
        QTRY_VERIFY(!alert(&window));
    }

    const QString data = files.filePath(QStringLiteral("Data"));
    ASSERT_TRUE(QDir().mkpath(data));
    writePlist(data + QStringLiteral("/Connections.plist"), [] {
        plist_t list = plist_new_array();
        plist_array_append_item(list, dict({{"ConnectionName", "Lager"}, {"Driver", "PostgreSQL"}, {"GroupID", "G"}}));
        return list;
    }());
    QFile groups(data + QStringLiteral("/ConnectionGroups.plist"));
    ASSERT_TRUE(groups.open(QIODevice::WriteOnly));
    groups.write(lists[0].bytes);
    groups.close();
    window.importFromTablePlus(data);
    // Not read on the GUI thread: no answer yet when the call returns.
    EXPECT_TRUE(window.importing());
    EXPECT_FALSE(window.importResult());
    QTRY_VERIFY(window.importResult());
    EXPECT_FALSE(window.importing());
    EXPECT_EQ(*window.importResult(), QStringLiteral("1 forbindelser importeret.") + keychainNote);
    ASSERT_EQ(store.connections().size(), 1);
    EXPECT_FALSE(store.connections()[0].groupID);
    EXPECT_TRUE(store.groups().isEmpty());
    EXPECT_LT(processMemory::kB("VmHWM") - before, 100 * 1024) << "kB more at the peak than before the imports";
}

// Only the newest import answers, and only a window that is still there.
TEST_F(ConnectionsWindowTest, OnlyTheNewestImportAnswersAndOnlyAWindowStillThere)
{
    show();
    const QString data = files.filePath(QStringLiteral("Data"));
    ASSERT_TRUE(QDir().mkpath(data));
    writePlist(data + QStringLiteral("/Connections.plist"), [] {
        plist_t list = plist_new_array();
        plist_array_append_item(list, dict({{"ConnectionName", "Lager"}, {"Driver", "PostgreSQL"}}));
        return list;
    }());
    window.importFromTablePlus(files.filePath(QStringLiteral("missing")));
    window.importFromTablePlus(data);
    QTRY_VERIFY(window.importResult());
    BackgroundPool::waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.importResult()->startsWith(QStringLiteral("1 forbindelser importeret."))) << window.importResult()->toStdString();

    const QString other = files.filePath(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    writePlist(other + QStringLiteral("/Connections.plist"), [] {
        plist_t list = plist_new_array();
        plist_array_append_item(list, dict({{"ConnectionName", "Noter"}, {"Driver", "SQLite"}}));
        return list;
    }());
    auto* gone = new ConnectionsWindow(app, workspaces);
    gone->importFromTablePlus(other);
    delete gone;
    BackgroundPool::waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(store.connections().size(), 1) << "the window that went imported nothing";
}

// The dialog says to pick the Data folder, so a folder holding Connections.plist is an answer;
// any other folder is opened, and inside the Data folder its Connections.plist is chosen already.
TEST_F(ConnectionsWindowTest, TheImportDialogAcceptsTheDataFolderAndItsFile)
{
    const QString data = files.filePath(QStringLiteral("Data"));
    const QString other = files.filePath(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(data) && QDir().mkpath(other));
    writePlist(data + QStringLiteral("/Connections.plist"), plist_new_array());

    struct Case {
        const char* what;
        QString start, select, chosen;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the Data folder selected", files.path(), QStringLiteral("Data"), data, true},
        {"in the Data folder", data, QString(), data + QStringLiteral("/Connections.plist"), true},
        {"the file selected", data, QStringLiteral("Connections.plist"), data + QStringLiteral("/Connections.plist"), true},
        {"a folder without the file", files.path(), QStringLiteral("Other"), QString(), false},
    };
    for (const Case& c : cases) {
        TablePlusPicker picker(nullptr, c.start);
        EXPECT_EQ(picker.labelText(QFileDialog::Accept), QStringLiteral("Importér")) << c.what;
        if (!c.select.isEmpty())
            picker.selectFile(c.select);
        picker.accept();
        EXPECT_EQ(picker.result() == QDialog::Accepted, c.accepted) << c.what;
        EXPECT_EQ(picker.chosenPath(), c.chosen) << c.what;
    }

    // The Data folder selected, the button says what it will do.
    TablePlusPicker picker(nullptr, files.path());
    picker.show();
    picker.selectFile(QStringLiteral("Data"));
    auto* buttons = picker.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
    QTRY_COMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("Importér"));
    picker.reject();
}

// The blue buttons draw themselves, without the style's focus frame: with the keyboard
// focus they must look different (their own ring).
TEST_F(ConnectionsWindowTest, TheFocusedBlueButtonShowsAFocusRing)
{
    show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QPushButton* panelButton = nullptr;
    for (PanelButton* b : window.brandPanel()->buttons())
        if (b->isProminent())
            panelButton = b;
    QPushButton* emptyButton = window.emptyState()->buttons().first();
    for (QPushButton* button : {panelButton, emptyButton}) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible());
        window.searchField()->setFocus();
        const QImage plain = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        EXPECT_NE(plain, focused) << button->text().toStdString();
    }
}

// The panel's and the placeholder's buttons draw their own text: at the size they ask for it
// is whole in any font size (a width rounded down would shorten it by a fraction of a pixel),
// and only a button made narrower shortens it.
TEST(SelfDrawnButtons, ShowTheirWholeTextAtTheSizeTheyAskFor)
{
    const QStringList texts = {QStringLiteral("Prøv eksempeldatabasen"), QStringLiteral("Ny forbindelse"),
                               QStringLiteral("Indsæt forbindelses-URL…"), QStringLiteral("a\u00a0b\u00a0c iii lll"),
                               QStringLiteral("שלום עולם"), QStringLiteral("e\u0301e\u0301 ﷽")};
    const QIcon icon = ownSymbol(QStringLiteral("list-add"), addIcon());
    for (const qreal points : {8.0, 9.5, 10.3, 11.0, 13.7, 17.25}) {
        for (const QString& text : texts) {
            LinkButton link(icon, text);
            LinkButton bare(text);
            PanelButton prominent(text, icon, true);
            PanelButton plain(text, icon, false);
            PanelButton centred(text, QIcon(), true);
            centred.setCentred(true);
            // Whole at the size it asks for, shortened at half its width.
            const auto probe = [&](auto& button) {
                SCOPED_TRACE(QStringLiteral("%1 at %2 pt in a %3")
                                 .arg(text)
                                 .arg(points)
                                 .arg(QString::fromLatin1(button.metaObject()->className()))
                                 .toStdString());
                QFont font = button.font();
                font.setPointSizeF(points);
                button.setFont(font);
                button.resize(button.sizeHint());
                EXPECT_EQ(button.shownText(), text);
                button.resize(button.sizeHint().width() / 2, button.sizeHint().height());
                EXPECT_NE(button.shownText(), text);
            };
            probe(link);
            probe(bare);
            probe(prominent);
            probe(plain);
            probe(centred);
        }
    }
}

TEST_F(ConnectionsWindowTest, DroppedFilesOpenAsSQLiteConnectionsAndNothingIsCreated)
{
    const QString a = file(QStringLiteral("a.db"));
    const QString b = file(QStringLiteral("b.sqlite"));
    const QString missing = files.filePath(QStringLiteral("missing.db"));
    show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.com/x.db")), QUrl::fromLocalFile(missing),
                  QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_EQ(store.connections().size(), 2);
    EXPECT_EQ(store.connections().at(0).sqlitePath, a);
    EXPECT_EQ(store.connections().at(1).sqlitePath, b);
    EXPECT_FALSE(QFile::exists(missing));
    QTRY_COMPARE(opened, (QList<QUuid>{store.connections().at(0).id, store.connections().at(1).id}));
    EXPECT_TRUE(app.pendingOpen().isEmpty());
}

TEST_F(ConnectionsWindowTest, QueuedConnectionsOpenInOrderWhenTheWindowIsShown)
{
    const ConnectionConfig a = add(QStringLiteral("A"));
    const ConnectionConfig b = add(QStringLiteral("B"));
    const ConnectionConfig c = add(QStringLiteral("C"));
    app.setPendingOpen({b.id, QUuid::createUuid(), a.id, b.id, c.id});
    QTest::qWait(50);
    EXPECT_TRUE(opened.isEmpty()) << "nothing opens before the window is shown";
    show();
    QTRY_VERIFY(app.pendingOpen().isEmpty());
    EXPECT_EQ(opened, (QList<QUuid>{b.id, a.id, c.id}));
    EXPECT_EQ(workspaces.openIds().size(), 3);

    // Hidden, the window lets the queue wait.
    window.hide();
    app.openSQLite(file(QStringLiteral("later.db")));
    QTest::qWait(50);
    EXPECT_EQ(app.pendingOpen().size(), 1);
    show();
    QTRY_VERIFY(app.pendingOpen().isEmpty());
    EXPECT_EQ(opened.size(), 4);
}

}  // namespace

TEST(AppMarkTest, WindowIconIsTheMarkAtEverySizeEveryTimeItIsAsked)
{
    const QIcon icon = AppMark::icon();
    const QList<QSize> sizes = icon.availableSizes();
    ASSERT_FALSE(sizes.isEmpty());
    for (int round = 0; round < 2; ++round) {
        for (const QSize& size : sizes) {
            SCOPED_TRACE(size.width());
            const QImage drawn = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(drawn, AppMark::image(size.width()));
        }
    }
}

namespace {

// A window that counts its paints.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

// The window icon's sizes are drawn aside and the icon handed over through the event loop
// after what already waits there: a repaint asked for before (a window's activation asks for
// its focus frame) goes out first. The icon is the mark at every size, from the sizes drawn
// aside and again once they are let go of.
TEST(AppMarkTest, WindowIconDrawnAsideComesAfterTheRepaintsAlreadyAsked)
{
    PaintCounter window;
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.paints > 0);
    struct Handed {
        bool done = false;
        bool onGuiThread = false;
        int paintsBefore = 0;
        QIcon icon;
        QList<QImage> asHanded;
    };
    auto handed = std::make_shared<Handed>();
    const int paintsBefore = window.paints;
    AppMark::drawIcon([handed, &window](const QIcon& icon) {
        handed->done = true;
        handed->onGuiThread = QThread::currentThread() == qApp->thread();
        handed->paintsBefore = window.paints;
        handed->icon = icon;
        for (const QSize& size : icon.availableSizes())
            handed->asHanded.append(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        window.setWindowIcon(icon);
    });
    window.update();
    // The sizes are drawn and the icon is on its way while the repaint still waits.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(handed->done);
    QTRY_VERIFY(handed->done);
    EXPECT_TRUE(handed->onGuiThread);
    EXPECT_EQ(handed->paintsBefore, paintsBefore + 1);
    const QList<QSize> sizes = handed->icon.availableSizes();
    ASSERT_FALSE(sizes.isEmpty());
    ASSERT_EQ(handed->asHanded.size(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        SCOPED_TRACE(size.width());
        EXPECT_EQ(handed->asHanded[i], AppMark::image(size.width()));
        const QImage drawn = handed->icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(drawn, AppMark::image(size.width()));
        const QImage held = window.windowIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(held, AppMark::image(size.width()));
    }
}

// The panel is built without waiting for the mark that start-up draws aside: it takes the
// mark and its shadow when it is polished, before it is first shown.
TEST(AppMarkTest, BrandPanelTakesTheMarkWhenPolishedNotWhenBuilt)
{
    BrandPanel panel;
    const auto markLabel = [&]() -> QLabel* {
        for (QLabel* label : panel.findChildren<QLabel*>())
            if (label->text().isEmpty())
                return label;
        return nullptr;
    };
    QLabel* mark = markLabel();
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->pixmap().isNull());
    panel.ensurePolished();
    ASSERT_FALSE(mark->pixmap().isNull());
    EXPECT_EQ(mark->pixmap().toImage(), AppMark::image(AppMark::markSize, panel.devicePixelRatioF()));
}

// The large mark's shadow is its shape at the effect's strength, spread evenly, with room
// for the spread on every side; at twice the pixel ratio it is the same in points.
TEST(AppMarkTest, LargeMarkComesWithItsShadowSpreadAroundIt)
{
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const AppMark::Drawn drawn = AppMark::largeMark(ratio);
        EXPECT_EQ(drawn.mark, AppMark::image(AppMark::markSize, ratio));
        const int margin = qRound(AppMark::shadowMargin * ratio);
        const QImage& shadow = drawn.shadow;
        ASSERT_EQ(shadow.size(), drawn.mark.size() + QSize(2 * margin, 2 * margin));
        EXPECT_EQ(shadow.devicePixelRatio(), ratio);
        const int w = shadow.width(), h = shadow.height();
        const auto alpha = [&](int x, int y) { return qAlpha(shadow.pixel(x, y)); };
        EXPECT_NEAR(alpha(w / 2, h / 2), 46, 1);
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(w - 1, h / 2), 0);
        // Half strength at the mark's edge, even on both sides.
        EXPECT_NEAR(alpha(margin, h / 2), 23, 3);
        EXPECT_NEAR(alpha(w - 1 - margin, h / 2), alpha(margin, h / 2), 1);
        EXPECT_NEAR(alpha(w / 2, h - 1 - margin), alpha(w / 2, margin), 1);
        // Only black: premultiplied colour channels stay zero.
        EXPECT_EQ(qRed(shadow.pixel(w / 2, h / 2)), 0);
    }
}

// The panel paints the shadow under the mark, a little lower: just below the mark the
// panel is darker than beside it at the same height (its own gradient runs top to bottom).
TEST(AppMarkTest, BrandPanelPaintsTheShadowBelowTheMark)
{
    BrandPanel panel;
    panel.resize(280, 560);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QLabel* mark = nullptr;
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            mark = label;
    ASSERT_NE(mark, nullptr);
    const QImage shot = panel.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QRect shape = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(AppMark::markSize, AppMark::markSize),
                                            mark->geometry());
    const int below = shape.bottom() + AppMark::shadowDrop;
    const auto grey = [&](int x, int y) { return qGray(shot.pixel(QPoint(x, y) * ratio)); };
    EXPECT_LT(grey(shape.center().x(), below), grey(shape.left() - AppMark::shadowMargin - 4, below) - 3);
}
