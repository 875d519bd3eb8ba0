// The connection editor under the offscreen platform: its rules on the model, its sections,
// the secrets it reads and saves, saving that fails, and the connection test against a real
// SQLite file, the PostgreSQL test server and the SSH fixture, which writes nothing.
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "editor/FindBar.h"
#include "editor/QueryEditorView.h"
#include "editor/SQLTextView.h"
#include "platform/AppPaths.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "secret_await.h"
#include "shell/AppCommands.h"
#include "shell/ConnectionEditor.h"
#include "shell/ConnectionFormModel.h"
#include "shell/NewDatabaseFile.h"
#include "shell/PasteURLSheet.h"
#include "shell/SettingsWindow.h"
#include "ui/HostKeyCard.h"
#include "refusing_server.h"
#include "test_servers.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <pwd.h>
#include <sqlite3.h>

// Google Test prints a value in a failure message through a PrintTo overload it can find for that
// type; this one writes a QString as its UTF-8 text between double quotes, so a failed comparison
// of two strings shows readable text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Item = Keychain::Item;
using TestState = ConnectionFormModel::TestState;

// Returns the file's bytes, or an empty array when it cannot be opened, so a missing file and an
// empty file compare equal here.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens the file read-only, so the check never creates or changes it; the query matches any schema
// entry of that name in sqlite_master, table or not, and the result is true only when a row comes
// back.
bool tableExists(const QString& path, const char* table)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
}

// Sends a single key press, with no release, straight to the widget and returns the accepted flag
// the receivers left on the event; the callers here look only at what the press did, not at the
// flag.
bool pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    return press.isAccepted();
}

// Each test gets a fresh temporary folder, a ConnectionStore rooted in it, an in-memory secret
// store installed as the shared one, and a list of every save the editor reports through its
// callback.
class ConnectionEditorTest : public ::testing::Test {
protected:
    // The memory store is handed to SecretStore as the shared one; `secrets` keeps a borrowed
    // pointer to it so tests can seed secrets, read them back and make writes fail. The
    // environment variable is cleared so the run does not depend on whether it is set outside.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
        auto memory = std::make_unique<MemorySecretStore>();
        secrets = memory.get();
        SecretStore::setShared(std::move(memory));
    }
    // Closes every top-level window a test left open (sheets, alerts, dialogs), then removes the
    // shared secret store, so the next SetUp installs a new one.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        SecretStore::setShared(nullptr);
    }

    // The editor works on the fixture's store; each save it reports is appended with its flag,
    // which the save-and-connect test shows is true for "Gem og forbind". Being held in a
    // unique_ptr, the sheet can be destroyed mid-test by resetting it.
    std::unique_ptr<ConnectionEditor> editor(const ConnectionConfig& config, bool isNew)
    {
        auto e = std::make_unique<ConnectionEditor>(config, isNew, store, [this](const ConnectionConfig& r, bool c) {
            savedRecords.append({r, c});
        });
        return e;
    }

    // A fatal assertion inside a helper only returns from the helper, so a failed write here marks
    // the test failed but lets its body go on.
    void keep(const QUuid& id, Item item, const QString& secret)
    {
        ASSERT_EQ(saveSecret(*secrets, Keychain::account(id, item), secret).status, SecretStatus::done);
    }
    // Reads straight from the memory store; std::nullopt means no secret is stored under that
    // connection and item.
    std::optional<QString> kept(const QUuid& id, Item item) const
    {
        return secrets->secret(Keychain::account(id, item));
    }

    // Starts a test and waits up to 120 seconds for the state to leave `testing`, whether it ends
    // ok or failed; the caller then checks which.
    static void awaitTest(ConnectionFormModel& m)
    {
        m.testConnection();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.testState().kind != TestState::Kind::testing; }, 120000));
    }

    // Makes a real database with one table, so the file is a valid, non-empty database whose bytes
    // can be compared before and after.
    QString sqliteFile(const QString& name)
    {
        const QString path = dir.filePath(name);
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return path;
    }

    // Host, port and database come from the test server's environment; the user from the named
    // variable. A variable that is not set gives an empty string, and toLongLong of that gives
    // port 0.
    static ConnectionConfig postgres(const char* userVariable)
    {
        ConnectionConfig c;
        c.host = qEnvironmentVariable("OVRIN_PG_HOST");
        c.port = qEnvironmentVariable("OVRIN_PG_PORT").toLongLong();
        c.database = qEnvironmentVariable("OVRIN_PG_DATABASE");
        c.user = qEnvironmentVariable(userVariable);
        return c;
    }

    // Declared before `store`, so members are built in this order and `store{dir.path()}` sees a
    // folder that already exists; on destruction the store goes first.
    QTemporaryDir dir;
    // Borrowed; the object itself is owned by the shared SecretStore slot from SetUp until
    // TearDown empties it.
    MemorySecretStore* secrets = nullptr;
    ConnectionStore store{dir.path()};
    // One entry per save callback: the record that was saved and the flag passed with it.
    QList<std::pair<ConnectionConfig, bool>> savedRecords;
};

// Every text field of the connection editor, its new-group question and the paste-URL sheet
// keeps a long text whole: a name, a host, a URL or a password is never cut short unasked.
TEST_F(ConnectionEditorTest, EveryTextFieldKeepsALongTextWhole)
{
    // A new connection with default values, so every field exists and is enabled.
    auto e = editor(ConnectionConfig{}, true);
    e->show();
    // The second combo box is the group picker and its last entry opens the new-group question;
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand, as a user's
    // pick would.
    QComboBox* group = e->findChildren<QComboBox*>().at(1);
    const int sentinel = group->count() - 1;
    group->setCurrentIndex(sentinel);
    emit group->activated(sentinel);
    QTRY_VERIFY(e->newGroupAlert() && e->newGroupAlert()->isVisible());
    // The paste-URL sheet is made here so its line edits join the fields under test.
    PasteURLSheet sheet(QString(), [](const ImportedConnection&) {});
    sheet.show();

    // 40,000 digits exceed QLineEdit's default maximum length of 32,767 characters, so a field
    // that kept that default would cut the text short.
    const QString digits = QString(40'000, QLatin1Char('7'));
    QString text;
    // Each repeat is 27 characters, non-ASCII letters included; 1,482 repeats make 40,014
    // characters, the first length past 40,000.
    while (text.size() < 40'000)
        text += QStringLiteral("postgres://ræv@værten/db?x=");
    QList<QLineEdit*> fields = e->findChildren<QLineEdit*>() + e->newGroupAlert()->findChildren<QLineEdit*>()
        + sheet.findChildren<QLineEdit*>();
    // The editor's fields, the new-group question's field and the sheet's fields together must
    // number at least 13, so a lookup that found too few fails here.
    ASSERT_GE(fields.size(), 13);
    for (QLineEdit* field : fields) {
        SCOPED_TRACE(field->accessibleName().toStdString() + " " + field->placeholderText().toStdString());
        // A number field takes digits only.
        const QString& given = field->validator() ? digits : text;
        // Setting the text checks the programmatic path; the paste below checks the user's path.
        field->setText(given);
        EXPECT_EQ(field->text().size(), given.size());
        // With everything selected, the paste replaces the whole text, so the expected length is
        // exactly twice the given one: 80,000 digits or 80,028 letters.
        field->selectAll();
        QApplication::clipboard()->setText(given + given);
        field->paste();
        EXPECT_EQ(field->text().size(), 2 * given.size());
    }
}

TEST_F(ConnectionEditorTest, CanSaveFollowsKindHostPortAndTunnel)
{
    // Each case starts from a default record, applies one change and states whether the form may
    // be saved.
    struct Case {
        const char* what;
        std::function<void(ConnectionConfig&)> change;
        bool canSave;
    };
    // Worked rules from the table: a host of one space counts as a host; ports 1 to 65535 are
    // accepted, 0 and 65536 are not; the SSH host, user and port count only when the tunnel is on;
    // a SQLite connection needs a file and no host.
    const std::vector<Case> cases = {
        {"defaults", [](ConnectionConfig&) {}, true},
        {"empty host", [](ConnectionConfig& c) { c.host.clear(); }, false},
        {"host of spaces", [](ConnectionConfig& c) { c.host = QStringLiteral(" "); }, true},
        {"port 0", [](ConnectionConfig& c) { c.port = 0; }, false},
        {"port 65535", [](ConnectionConfig& c) { c.port = 65535; }, true},
        {"port 65536", [](ConnectionConfig& c) { c.port = 65536; }, false},
        {"tunnel without host", [](ConnectionConfig& c) { c.useSSH = true; c.sshUser = QStringLiteral("u"); }, false},
        {"tunnel without user", [](ConnectionConfig& c) { c.useSSH = true; c.sshHost = QStringLiteral("h"); }, false},
        {"tunnel, ssh port 65535",
         [](ConnectionConfig& c) { c.useSSH = true; c.sshHost = c.sshUser = QStringLiteral("x"); c.sshPort = 65535; }, true},
        {"tunnel, ssh port 0",
         [](ConnectionConfig& c) { c.useSSH = true; c.sshHost = c.sshUser = QStringLiteral("x"); c.sshPort = 0; }, false},
        {"tunnel, ssh port 65536",
         [](ConnectionConfig& c) { c.useSSH = true; c.sshHost = c.sshUser = QStringLiteral("x"); c.sshPort = 65536; }, false},
        {"no tunnel, ssh port 65536", [](ConnectionConfig& c) { c.sshPort = 65536; }, true},
        {"sqlite without file", [](ConnectionConfig& c) { c.kind = DatabaseKind::sqlite; }, false},
        {"sqlite with file, no host",
         [](ConnectionConfig& c) { c.kind = DatabaseKind::sqlite; c.sqlitePath = QStringLiteral("/x.db"); c.host.clear(); },
         true},
    };
    // A fresh model for each case, so no case sees another's edits.
    for (const Case& c : cases) {
        ConnectionConfig config;
        c.change(config);
        ConnectionFormModel model(config, true, store);
        EXPECT_EQ(model.canSave(), c.canSave) << c.what;
    }

    // The buttons follow; Return presses nothing while disabled, Escape still closes.
    ConnectionConfig empty;
    // With no host nothing can be saved or tested.
    empty.host.clear();
    auto e = editor(empty, true);
    e->show();
    EXPECT_FALSE(e->saveAndConnectButton()->isEnabled());
    EXPECT_FALSE(e->testButton()->isEnabled());
    // Return would press the default button, but it is disabled, so nothing is saved and the sheet
    // stays open.
    pressKey(e.get(), Qt::Key_Return);
    EXPECT_TRUE(savedRecords.isEmpty());
    EXPECT_TRUE(e->isVisible());
    // Escape closes the sheet even while the form is invalid, and the store is left empty.
    pressKey(e.get(), Qt::Key_Escape);
    EXPECT_FALSE(e->isVisible());
    EXPECT_TRUE(store.connections().isEmpty());
}

// A port out of range (the fields take nine digits) is told under its field, the database's
// and the tunnel's alike, and the connection can be neither tested nor saved with it.
TEST_F(ConnectionEditorTest, APortOutOfRangeIsToldUnderItsField)
{
    ConnectionConfig c;
    c.name = QStringLiteral("Kunde");
    // The tunnel is filled in with password login, so the only fault the form can have is the port
    // typed below.
    c.useSSH = true;
    c.sshHost = QStringLiteral("bastion");
    c.sshUser = QStringLiteral("me");
    c.sshAuth = SSHAuth::password;
    auto e = editor(c, true);
    e->show();
    // Counts the visible labels carrying the range note; a hidden label with the text does not
    // count.
    const auto notes = [&] {
        int shown = 0;
        for (QLabel* label : e->findChildren<QLabel*>())
            shown += label->isVisible() && label->text() == QStringLiteral("Porten skal være mellem 1 og 65535.") ? 1 : 0;
        return shown;
    };
    EXPECT_EQ(notes(), 0);
    EXPECT_TRUE(e->testButton()->isEnabled());
    // The field is found by its accessible name, so the test does not depend on the order of the
    // fields.
    QLineEdit* sshPort = nullptr;
    for (QLineEdit* field : e->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == QStringLiteral("SSH-port"))
            sshPort = field;
    }
    ASSERT_TRUE(sshPort);
    sshPort->selectAll();
    // Nine digits are taken by the field but read as a port above 65535: one note shows, and test
    // and save are disabled.
    QTest::keyClicks(sshPort, QStringLiteral("123456789"));
    EXPECT_EQ(sshPort->text(), QStringLiteral("123456789"));
    EXPECT_EQ(notes(), 1);
    EXPECT_FALSE(e->testButton()->isEnabled());
    EXPECT_FALSE(e->saveButton()->isEnabled());
    sshPort->selectAll();
    // Typing over the selection with 2222 brings the port back into range; the note goes and
    // saving is allowed again.
    QTest::keyClicks(sshPort, QStringLiteral("2222"));
    EXPECT_EQ(notes(), 0);
    EXPECT_TRUE(e->saveButton()->isEnabled());
    // The database's own port out of range gives the same single note, under that field, and
    // disables saving.
    for (QLineEdit* field : e->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == QStringLiteral("Port")) {
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("70000"));
        }
    }
    EXPECT_EQ(notes(), 1);
    EXPECT_FALSE(e->saveButton()->isEnabled());
}

// Clearing a number field leaves it empty (the record's port is then 0, which cannot be saved)
// until a number is typed; what is typed is never rewritten while it reads as the same number.
TEST_F(ConnectionEditorTest, PortFieldsKeepWhatIsTypedAndClearedStaysEmpty)
{
    ConnectionConfig c;
    c.useSSH = true;
    c.sshHost = c.sshUser = QStringLiteral("x");
    auto e = editor(c, true);
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    // Looks up a line edit by accessible name; nullptr when no field has that name.
    auto field = [&](const QString& name) -> QLineEdit* {
        for (QLineEdit* w : e->findChildren<QLineEdit*>())
            if (w->accessibleName() == name)
                return w;
        return nullptr;
    };
    struct Case {
        const char* name;
        std::function<qint64()> stored;
    };
    // The same steps run for the database port and the tunnel port, each checked against its own
    // value in the record.
    for (const Case& port : {Case{"Port", [&] { return e->model().config().port; }},
                             Case{"SSH-port", [&] { return e->model().config().sshPort; }}}) {
        QLineEdit* f = field(QString::fromUtf8(port.name));
        ASSERT_TRUE(f) << port.name;
        f->setFocus();
        f->selectAll();
        // Deleting the selection leaves the field empty, not "0", while the record holds 0.
        QTest::keyClick(f, Qt::Key_Backspace);
        EXPECT_EQ(f->text(), QString()) << port.name;
        EXPECT_EQ(port.stored(), 0) << port.name;
        // The field keeps "06" as typed although the record reads 6: the text is not rewritten to
        // "6" while it means the same number.
        QTest::keyClicks(f, QStringLiteral("06"));
        EXPECT_EQ(f->text(), QStringLiteral("06")) << port.name;
        EXPECT_EQ(port.stored(), 6) << port.name;
        // Two backspaces remove both digits, and the field stays empty.
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClick(f, Qt::Key_Backspace);
        EXPECT_EQ(f->text(), QString()) << port.name;
    }
    // An empty port is a form that cannot be saved or tested.
    EXPECT_FALSE(e->saveAndConnectButton()->isEnabled());
    EXPECT_FALSE(e->testButton()->isEnabled());
    // With the database port back at 5433 the form is still invalid, because the tunnel's port is
    // still empty and so 0.
    QTest::keyClicks(field(QStringLiteral("Port")), QStringLiteral("5433"));
    EXPECT_EQ(e->model().config().port, 5433);
    EXPECT_FALSE(e->saveAndConnectButton()->isEnabled()) << "the tunnel's port is empty still";
    // A tunnel port makes both ports valid and saving is enabled.
    QTest::keyClicks(field(QStringLiteral("SSH-port")), QStringLiteral("22"));
    EXPECT_TRUE(e->saveAndConnectButton()->isEnabled());
}

// The startup SQL is the user's script: what they add to it is all that changes, and a paste of
// nothing (a clipboard emptied, or its owner gone) leaves it alone instead of ending the program.
TEST_F(ConnectionEditorTest, StartupSQLKeepsEveryCharacterThatWasNotTypedOver)
{
    ConnectionConfig c;
    c.host = QStringLiteral("db.example");
    // The script holds a non-breaking space, a CRLF, a lone CR and a U+2028 line separator,
    // characters a plain-text widget may normalise; each must survive showing, typing and undo
    // unchanged.
    c.startupSQL = QStringLiteral("SET application_name = 'a\u00a0b';\r\nSELECT '\r', '\u2028';");
    const QString stored = c.startupSQL;
    auto e = editor(c, false);
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    QPlainTextEdit* field = nullptr;
    for (QPlainTextEdit* w : e->findChildren<QPlainTextEdit*>())
        if (w->accessibleName() == QStringLiteral("SQL der køres ved forbindelse"))
            field = w;
    ASSERT_TRUE(field);
    // Only showing the script in the field must leave the record's text byte for byte as it was.
    EXPECT_EQ(e->model().config().startupSQL, stored) << "showing it changes nothing";

    // The window is made active and the field focused so the simulated keys reach the field.
    QApplication::setActiveWindow(e.get());
    field->setFocus();
    // With the cursor at the end, the typed text is appended, so the record must read the stored
    // script plus exactly those characters.
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral(" -- ø"));
    EXPECT_EQ(e->model().config().startupSQL, stored + QStringLiteral(" -- ø"));
    // Another field's edit redraws the form; the script stays as it is, and so does its undo.
    ConnectionConfig renamed = e->model().config();
    renamed.name = QStringLiteral("renamed");
    // Setting the whole record redraws the form; the script field must keep its text and its undo
    // history.
    e->model().setConfig(renamed);
    EXPECT_EQ(e->model().config().startupSQL, stored + QStringLiteral(" -- ø"));
    // The first undo removes what was typed; the second has nothing left to undo, because loading
    // the stored text does not count as a step.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(e->model().config().startupSQL, stored);
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(e->model().config().startupSQL, stored) << "the stored text is no step to undo";

    // Both paste shortcuts are tried, each with a clipboard holding mime data with no content at
    // all.
    for (QKeyCombination paste : {QKeyCombination(Qt::ControlModifier, Qt::Key_V),
                                  QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert)}) {
        // The clipboard takes ownership of the QMimeData, so the object made with new is not
        // deleted here.
        QApplication::clipboard()->setMimeData(new QMimeData);
        QTest::keyClick(field, paste.key(), paste.keyboardModifiers());
        EXPECT_EQ(e->model().config().startupSQL, stored);
    }
}

TEST_F(ConnectionEditorTest, EnvironmentSetsTheColourOnlyWhenTheUserChangesIt)
{
    // A saved connection whose colour does not match its environment: opening it keeps the saved
    // colour.
    ConnectionConfig saved;
    saved.environment = ConnectionEnvironment::production;
    saved.color = ConnectionColor::blue;
    ConnectionFormModel model(saved, false, store);
    EXPECT_EQ(model.config().color, ConnectionColor::blue);  // opening changes nothing

    // Changing the environment sets its colour: development gives green, production red, local
    // gray; a colour picked by hand is replaced the next time the environment changes.
    model.setEnvironment(ConnectionEnvironment::development);
    EXPECT_EQ(model.config().color, ConnectionColor::green);
    model.setEnvironment(ConnectionEnvironment::production);
    EXPECT_EQ(model.config().color, ConnectionColor::red);
    model.setColor(ConnectionColor::blue);
    model.setEnvironment(ConnectionEnvironment::local);
    EXPECT_EQ(model.config().color, ConnectionColor::gray);

    // Through the picker too.
    auto e = editor(ConnectionConfig(), true);
    // The first combo box is the environment picker, and index 5 is production; activated is
    // emitted by hand, as setCurrentIndex does not emit it.
    auto* environment = e->findChildren<QComboBox*>().first();
    environment->setCurrentIndex(5);
    emit environment->activated(5);
    EXPECT_EQ(e->model().config().environment, ConnectionEnvironment::production);
    EXPECT_EQ(e->model().config().color, ConnectionColor::red);
}

TEST_F(ConnectionEditorTest, KindSwitchKeepsEveryValueAndNamePromptFollows)
{
    ConnectionConfig c;
    c.database = QStringLiteral("shop");
    c.useSSH = true;
    c.sshHost = QStringLiteral("bastion");
    ConnectionFormModel model(c, true, store);
    EXPECT_EQ(model.namePrompt(), QStringLiteral("shop @ 127.0.0.1"));
    // Switching to SQLite and back must leave every field as it was, the tunnel's included, so the
    // record compares equal to the original.
    model.setKind(DatabaseKind::sqlite);
    model.setKind(DatabaseKind::postgres);
    EXPECT_EQ(model.config(), c);

    // No host and no database give the fixed prompt "Min database"; the default host with no
    // database gives the host alone.
    ConnectionConfig blank;
    blank.host.clear();
    EXPECT_EQ(ConnectionFormModel(blank, true, store).namePrompt(), QStringLiteral("Min database"));
    EXPECT_EQ(ConnectionFormModel(ConnectionConfig(), true, store).namePrompt(), QStringLiteral("127.0.0.1"));
}

TEST_F(ConnectionEditorTest, SectionsFollowKindTunnelAndLoginMethod)
{
    ConnectionConfig c;
    // A trusted key on a record with the tunnel off, so the key's field shows only once the tunnel
    // is turned on.
    c.sshTrustedHostKey = QStringLiteral("SHA256:abc");
    auto e = editor(c, true);
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Ny forbindelse"));
    // A new PostgreSQL sheet opens at 600 by 680, titled "Ny forbindelse", showing the server and
    // SSH sections with the SSH fields and footer hidden.
    EXPECT_EQ(e->size(), QSize(600, 680));
    EXPECT_TRUE(e->serverSection()->isVisible());
    EXPECT_TRUE(e->sshSection()->isVisible());
    EXPECT_FALSE(e->sshFooter()->isVisible());
    EXPECT_FALSE(e->fileSection()->isVisible());
    // True when any widget with that accessible name is visible, a field or a label alike.
    auto visibleField = [&](const QString& name) {
        for (QWidget* w : e->findChildren<QWidget*>())
            if (w->accessibleName() == name && w->isVisible())
                return true;
        return false;
    };
    EXPECT_FALSE(visibleField(QStringLiteral("SSH-vært")));

    // Turning the tunnel on shows the footer, the SSH host, the passphrase field for the default
    // key login and the trusted key's text.
    ConnectionConfig tunnel = c;
    tunnel.useSSH = true;
    e->model().setConfig(tunnel);
    EXPECT_TRUE(e->sshFooter()->isVisible());
    EXPECT_TRUE(visibleField(QStringLiteral("SSH-vært")));
    EXPECT_TRUE(visibleField(QStringLiteral("Adgangsfrase")));
    EXPECT_FALSE(visibleField(QStringLiteral("SSH-adgangskode")));
    EXPECT_TRUE(visibleField(QStringLiteral("SHA256:abc")));

    // Password login swaps the passphrase field for the SSH password field.
    tunnel.sshAuth = SSHAuth::password;
    e->model().setConfig(tunnel);
    EXPECT_FALSE(visibleField(QStringLiteral("Adgangsfrase")));
    EXPECT_TRUE(visibleField(QStringLiteral("SSH-adgangskode")));

    // SQLite hides the server section and the tunnel footer and shows the file section, whose
    // empty choice reads "Ingen valgt".
    e->model().setKind(DatabaseKind::sqlite);
    EXPECT_FALSE(e->serverSection()->isVisible());
    EXPECT_FALSE(e->sshFooter()->isVisible());
    EXPECT_TRUE(e->fileSection()->isVisible());
    EXPECT_TRUE(visibleField(QStringLiteral("Ingen valgt")));
}

TEST_F(ConnectionEditorTest, NewGroupEntryAsksForANameAndFindsGroupsRegardlessOfCase)
{
    // One group exists before the editor opens, so the picker shows it as the current group.
    const Expected<ConnectionGroup, QString> existing = store.addGroup(QStringLiteral("Kunder"));
    ASSERT_TRUE(existing.has_value());
    ConnectionConfig c;
    c.groupID = existing.value().id;
    auto e = editor(c, false);
    e->show();
    QComboBox* group = e->findChildren<QComboBox*>().at(1);
    EXPECT_EQ(group->currentText(), QStringLiteral("Kunder"));

    // The last entry is always "Ny gruppe…"; choosing it clears the group in the record and shows
    // "Ingen" while the question is asked.
    const int sentinel = group->count() - 1;
    EXPECT_EQ(group->itemText(sentinel), QStringLiteral("Ny gruppe…"));
    group->setCurrentIndex(sentinel);
    emit group->activated(sentinel);
    EXPECT_FALSE(e->model().config().groupID);
    EXPECT_EQ(group->currentText(), QStringLiteral("Ingen"));
    QTRY_VERIFY(e->newGroupAlert() && e->newGroupAlert()->isVisible());
    auto* alert = qobject_cast<QInputDialog*>(e->newGroupAlert());
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Ny gruppe"));
    // "kunder" differs from "Kunder" only in case, so accepting it chooses the existing group and
    // no second group is made.
    alert->setTextValue(QStringLiteral("kunder"));
    alert->accept();
    EXPECT_EQ(e->model().config().groupID, existing.value().id);
    EXPECT_EQ(store.groups().size(), 1);

    // An empty name makes nothing; a name of spaces is a name.
    ConnectionFormModel& m = e->model();
    // With no name set, creating a group adds nothing and leaves no group chosen.
    m.setGroupID(ConnectionFormModel::newGroupSentinel());
    m.createGroup();
    EXPECT_EQ(store.groups().size(), 1);
    EXPECT_FALSE(m.config().groupID);
    m.setGroupID(ConnectionFormModel::newGroupSentinel());
    // A name of two spaces is not trimmed away: it makes a second group, which is chosen and
    // listed in the picker at once.
    m.setNewGroupName(QStringLiteral("  "));
    m.createGroup();
    ASSERT_EQ(store.groups().size(), 2);
    EXPECT_EQ(m.config().groupID, store.groups().at(1).id);
    EXPECT_EQ(group->currentText(), QStringLiteral("  "));  // listed at once
}

TEST_F(ConnectionEditorTest, SecretsComeFromTheKeychainWithoutOverwritingWhatIsTyped)
{
    ConnectionConfig c;
    // Secrets for both items are stored before the editor exists, so the editor has to read them
    // from the keychain.
    keep(c.id, Item::database, QStringLiteral("from keychain"));
    keep(c.id, Item::ssh, QStringLiteral("ssh secret"));
    auto e = editor(c, false);
    // Typed before the keychain has answered.
    e->model().setSecret(Item::ssh, QStringLiteral("typed"));
    QTRY_VERIFY(e->model().secretsLoaded());
    EXPECT_EQ(e->model().secret(Item::database), QStringLiteral("from keychain"));
    EXPECT_EQ(e->model().secret(Item::ssh), QStringLiteral("typed"));
    // The fifth line edit is the database password; it shows the keychain's value and masks it.
    auto* password = e->findChildren<QLineEdit*>().at(4);
    EXPECT_EQ(password->accessibleName(), QStringLiteral("Adgangskode"));
    EXPECT_EQ(password->text(), QStringLiteral("from keychain"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

TEST_F(ConnectionEditorTest, SavingWritesTheSecretsThatApplyAndDeletesTheOthers)
{
    struct Case {
        const char* what;
        bool savePassword;
        bool useSSH;
        SSHAuth auth;
        std::optional<QString> database, ssh, passphrase;
    };
    // Each case gives all three items a fresh value and states which of them stay in the keychain
    // after saving.
    const QString db = QStringLiteral("d"), ssh = QStringLiteral("s"), phrase = QStringLiteral("p");
    // Worked: a key login with a saved password keeps the database password and passphrase and
    // deletes the SSH password; a password login keeps the database and SSH passwords and deletes
    // the passphrase; no tunnel and no saved password deletes all three.
    const std::vector<Case> cases = {
        {"all kept", true, true, SSHAuth::key, db, std::nullopt, phrase},
        {"password login", true, true, SSHAuth::password, db, ssh, std::nullopt},
        {"no tunnel, no saved password", false, false, SSHAuth::key, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        ConnectionConfig c;
        c.savePassword = k.savePassword;
        c.useSSH = k.useSSH;
        c.sshHost = c.sshUser = QStringLiteral("x");
        c.sshAuth = k.auth;
        // Every item starts with a stored "old" value, so a deletion shows as std::nullopt and a
        // write as the new value.
        for (Item item : {Item::database, Item::ssh, Item::passphrase})
            keep(c.id, item, QStringLiteral("old"));
        ConnectionFormModel model(c, false, store);
        // Waiting for the load first, so the values set below are not followed by the keychain's
        // answer.
        QTRY_VERIFY(model.secretsLoaded());
        model.setSecret(Item::database, db);
        model.setSecret(Item::ssh, ssh);
        model.setSecret(Item::passphrase, phrase);
        QSignalSpy saved(&model, &ConnectionFormModel::saved);
        model.save(false);
        // Saving reaches the keychain asynchronously, so the test waits for the saved signal
        // before reading it.
        QTRY_COMPARE(saved.size(), 1);
        EXPECT_EQ(kept(c.id, Item::database), k.database) << k.what;
        EXPECT_EQ(kept(c.id, Item::ssh), k.ssh) << k.what;
        EXPECT_EQ(kept(c.id, Item::passphrase), k.passphrase) << k.what;
    }

    // An empty name is stored as the display name; "Gem og forbind" asks to connect.
    auto e = editor(ConnectionConfig(), true);
    e->show();
    e->saveAndConnectButton()->click();
    QTRY_COMPARE(savedRecords.size(), 1);
    EXPECT_TRUE(savedRecords[0].second);
    EXPECT_EQ(savedRecords[0].first.name, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(store.connection(savedRecords[0].first.id)->name, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(e->isVisible());
}

// The cause in Danish, and the keychain's own words (often the bus's English) under it.
TEST_F(ConnectionEditorTest, AKeychainThatRefusesASecretSavesTheConnectionAndSaysWhy)
{
    struct Case {
        SecretStatus refusal;
        Item item;
        const char* line;
    };
    // Each refusal maps to its own Danish cause, and the item names the secret: the database
    // password or the SSH password; the store's own message follows on the second line.
    const Case cases[] = {
        {SecretStatus::locked, Item::database,
         "Adgangskoden blev ikke gemt i nøgleringen, fordi nøgleringen er låst.\nThe secret store refused the operation."},
        {SecretStatus::refused, Item::database,
         "Adgangskoden blev ikke gemt i nøgleringen, fordi nøgleringen afviste at gemme den.\n"
         "The secret store refused the operation."},
        {SecretStatus::noService, Item::ssh,
         "SSH-adgangskoden blev ikke gemt i nøgleringen, fordi der ikke kører nogen nøglering.\n"
         "The secret store refused the operation."},
        {SecretStatus::timedOut, Item::database,
         "Adgangskoden blev ikke gemt i nøgleringen, fordi nøgleringen ikke svarede i tide.\n"
         "The secret store refused the operation."},
    };
    for (const Case& test : cases) {
        ConnectionConfig c;
        c.name = QStringLiteral("Kunde");
        // The tunnel is on only for the SSH case, so the SSH password is a secret that applies and
        // is written.
        c.useSSH = test.item == Item::ssh;
        c.sshHost = QStringLiteral("bastion");
        c.sshUser = QStringLiteral("me");
        c.sshAuth = SSHAuth::password;
        auto e = editor(c, true);
        e->show();
        e->model().setSecret(test.item, QStringLiteral("secret"));
        QSignalSpy notSaved(&e->model(), &ConnectionFormModel::secretNotSaved);
        // The failure is set before the click, so the first write of the save is refused.
        secrets->setFailure(test.refusal);
        e->saveButton()->click();
        // The keychain answers on another thread: until it does, the sheet shows it works.
        EXPECT_EQ(e->statusLabel()->accessibleName(), QStringLiteral("Gemmer…"));
        EXPECT_FALSE(e->saveButton()->isEnabled());
        // The connection itself is saved once in spite of the refusal; the failure is cleared
        // before the checks so the next case starts with a working keychain.
        QTRY_COMPARE(savedRecords.size(), 1);
        secrets->setFailure(std::nullopt);
        // Exactly one secretNotSaved signal, carrying the two lines; the record is stored, the
        // secret is not, no failure alert opens and the sheet closes.
        ASSERT_EQ(notSaved.count(), 1) << test.line;
        EXPECT_EQ(notSaved.first().first().toString(), QString::fromUtf8(test.line));
        EXPECT_TRUE(store.connection(c.id)) << test.line;
        EXPECT_FALSE(kept(c.id, test.item)) << test.line;
        EXPECT_FALSE(e->failureAlert()) << test.line;
        EXPECT_FALSE(e->isVisible()) << test.line;
        // Cleared so the next case's wait counts only its own save.
        savedRecords.clear();
    }
}

TEST_F(ConnectionEditorTest, SaveThatCannotBeWrittenSaysSoAndKeepsTheSheetOpen)
{
    ConnectionConfig c;
    c.name = QStringLiteral("Kunde");
    {
        // connections.json cannot be written: its folder would have to be made inside a plain
        // file, which fails even for root (a read-only folder does not stop root).
        QFile plain(dir.filePath(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The store's folder lies under a plain file, so making it fails.
        ConnectionStore lockedStore(plain.fileName() + QStringLiteral("/deeper"));
        // Declared after lockedStore, so the editor, which works on that store, is destroyed
        // before it at the end of the block.
        ConnectionEditor e(c, true, lockedStore, [this](const ConnectionConfig& r, bool k) { savedRecords.append({r, k}); });
        e.show();
        e.saveButton()->click();
        // The failure alert opens while the sheet stays open with its name, and no save is
        // reported.
        QTRY_VERIFY(e.failureAlert() && e.failureAlert()->isVisible());
        EXPECT_TRUE(e.isVisible());
        EXPECT_TRUE(savedRecords.isEmpty());
        EXPECT_EQ(e.model().config().name, QStringLiteral("Kunde"));
    }
}

TEST_F(ConnectionEditorTest, TrustedHostKeyIsForgottenOnlyWhenSavedForAnotherTunnelEnd)
{
    struct Case {
        const char* what;
        std::function<void(ConnectionFormModel&)> edit;
        std::optional<QString> keptKey;
    };
    // Worked: host and port changed and changed back, or only the user changed, keep the key;
    // another host or port at save time forgets it; another host whose key was trusted in the form
    // keeps that new key.
    const Case cases[] = {
        {"a letter typed and deleted",
         [](ConnectionFormModel& m) {
             m.setSSHHost(QStringLiteral("bastionx"));
             m.setSSHHost(QStringLiteral("bastion"));
             m.setSSHPort(2);
             m.setSSHPort(22);
         },
         QStringLiteral("SHA256:abc")},
        {"another user", [](ConnectionFormModel& m) {
             ConnectionConfig c = m.config();
             c.sshUser = QStringLiteral("other");
             m.setConfig(c);
         },
         QStringLiteral("SHA256:abc")},
        {"another host", [](ConnectionFormModel& m) { m.setSSHHost(QStringLiteral("elsewhere")); }, std::nullopt},
        {"another port", [](ConnectionFormModel& m) { m.setSSHPort(2222); }, std::nullopt},
        {"another host whose key was trusted in the form", [](ConnectionFormModel& m) {
             m.setSSHHost(QStringLiteral("elsewhere"));
             ConnectionConfig c = m.config();
             c.sshTrustedHostKey = QStringLiteral("SHA256:new");
             m.setConfig(c);
         },
         QStringLiteral("SHA256:new")},
    };
    for (const Case& test : cases) {
        ConnectionConfig c;
        c.useSSH = true;
        c.sshHost = QStringLiteral("bastion");
        c.sshUser = QStringLiteral("me");
        c.sshTrustedHostKey = QStringLiteral("SHA256:abc");
        // The connection is stored first, so the form edits an existing one and the save replaces
        // the stored key.
        ASSERT_TRUE(store.upsert(c).has_value());
        ConnectionFormModel model(c, false, store);
        test.edit(model);
        // Until it is saved the form still shows the key it had.
        EXPECT_EQ(model.config().sshTrustedHostKey.has_value(), true) << test.what;
        QSignalSpy saved(&model, &ConnectionFormModel::saved);
        model.save(false);
        QTRY_COMPARE(saved.count(), 1);
        // The decision holds in both the store and the form's own record.
        EXPECT_EQ(store.connection(c.id)->sshTrustedHostKey, test.keptKey) << test.what;
        EXPECT_EQ(model.config().sshTrustedHostKey, test.keptKey) << test.what;
    }
}

TEST_F(ConnectionEditorTest, NewDatabaseFileNeverEmptiesAnExistingOneAndClearsStaleCompanions)
{
    // A real database with a table, whose bytes are kept to prove the attempt below leaves it as
    // it was.
    const QString existing = sqliteFile(QStringLiteral("shop.sqlite"));
    const QByteArray before = readAll(existing);
    auto e = editor(ConnectionConfig(), true);
    e->show();
    e->model().setKind(DatabaseKind::sqlite);
    // The picker is replaced by a function returning a chosen path, here the existing file, in
    // place of a file dialog.
    e->setNewDatabasePicker([&](QWidget*, const QString&) { return existing; });
    e->createSQLiteFile();
    // Creating over an existing file fails with an alert, keeps its bytes and chooses no path.
    QTRY_VERIFY(e->failureAlert() && e->failureAlert()->isVisible());
    EXPECT_EQ(readAll(existing), before);
    EXPECT_TRUE(e->model().config().sqlitePath.isEmpty());
    e->failureAlert()->close();

    const QString fresh = dir.filePath(QStringLiteral("orders.sqlite"));
    // Stale -wal and -journal companions beside the new name; each QFile closes at the end of its
    // loop step, before the file is made.
    for (const char* suffix : {"-wal", "-journal"}) {
        QFile stale(fresh + QLatin1String(suffix));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }
    e->setNewDatabasePicker([&](QWidget*, const QString&) { return fresh; });
    // The new file is empty, zero bytes, which SQLite opens as an empty database; the stale
    // companions are removed, and the path, the name from the file's base name and a bookmark are
    // set.
    e->createSQLiteFile();
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_EQ(QFileInfo(fresh).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(fresh + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(fresh + QStringLiteral("-journal")));
    EXPECT_EQ(e->model().config().sqlitePath, fresh);
    EXPECT_EQ(e->model().config().name, QStringLiteral("orders"));
    EXPECT_TRUE(e->model().config().sqliteBookmark);

    // A folder that cannot be written: the failure is shown, nothing is chosen.
    EXPECT_FALSE(createEmptyDatabaseFile(QStringLiteral("/proc/ovrin-no/x.sqlite")).has_value());
}

// A new database file is made only where nothing is, so never through a link; a link in its
// place, or as one of its companions, that someone else may have planted (another user's, or
// any link in a sticky folder) is named as such and left alone, with the file it points to.
TEST(NewDatabaseFile, ALinkThatMayBePlantedIsNamedAndLeftAlone)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("important.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("important\n");
    }
    struct Case {
        const char* what;
        const char* linkSuffix;  // the link is the file itself (empty) or a companion
        mode_t folderMode;
        bool linkOfAnotherUser;
    };
    // The link is either the database file itself or one of its companions, in a sticky folder or
    // owned by another user.
    const Case cases[] = {
        {"the file, a link in a sticky folder", "", 01777, false},
        {"the file, another user's link", "", 0755, true},
        {"a companion, a link in a sticky folder", "-journal", 01777, false},
        {"a companion, another user's link", "-wal", 0755, true},
    };
    for (const Case& c : cases) {
        // Giving a link another owner needs root, so those cases are skipped otherwise, with a
        // line saying so.
        if (c.linkOfAnotherUser && ::geteuid() != 0) {
            std::cout << "skipped (giving a link to another user needs root): " << c.what << std::endl;
            continue;
        }
        // Each case gets its own folder, with the XXXXXX replaced by random characters, so cases
        // never share a link.
        QTemporaryDir folder(dir.filePath(QStringLiteral("shared-XXXXXX")));
        // Mode 01777 makes the folder world-writable with the sticky bit; 0755 makes a plain
        // folder.
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), c.folderMode), 0);
        const QString path = folder.filePath(QStringLiteral("rapport.sqlite"));
        const QString linkPath = path + QLatin1String(c.linkSuffix);
        const QByteArray link = QFile::encodeName(linkPath);
        // The link points at the file that must stay untouched.
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
        if (c.linkOfAnotherUser) {
            // lchown changes the owner of the link itself, not of the file it points to.
            ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
        }

        // The error must say it is a symbolic link and name the link's file; the link stays and
        // remains the only entry in the folder, so no database file was made either.
        const Expected<void, QString> made = createEmptyDatabaseFile(path);
        EXPECT_FALSE(made.has_value()) << c.what;
        EXPECT_TRUE(made.error().contains(QStringLiteral("symbolsk link"))) << made.error().toStdString();
        EXPECT_TRUE(made.error().contains(QFileInfo(linkPath).fileName())) << made.error().toStdString();
        EXPECT_TRUE(QFileInfo(linkPath).isSymLink()) << c.what;
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(linkPath).fileName()})
            << c.what;
        // The target still holds exactly its original bytes.
        QFile read(victim);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), QByteArray("important\n")) << c.what;
    }
}

TEST_F(ConnectionEditorTest, KeyPickerStartsInTheRealHomesSSHFolderAndStoresTheHomeShort)
{
    auto e = editor(ConnectionConfig(), true);
    // The start folder is the .ssh folder in the real home directory.
    const QString home = AppPaths::realHomeDirectory();
    EXPECT_EQ(e->keyStartFolder(), home + QStringLiteral("/.ssh"));
    QString askedIn;
    // The picker is replaced by a function that records the folder it was opened in and returns a
    // key in that folder.
    e->setKeyPicker([&](QWidget*, const QString& folder) {
        askedIn = folder;
        return std::optional<QString>(home + QStringLiteral("/.ssh/id_ed25519"));
    });
    e->pickSSHKey();
    EXPECT_EQ(askedIn, home + QStringLiteral("/.ssh"));
    // A path under the home is stored with the home shortened to "~".
    EXPECT_EQ(e->model().config().sshKeyPath, QStringLiteral("~/.ssh/id_ed25519"));
}

// "~name/…" is that account's home, not the user's own with the name glued on.
TEST_F(ConnectionEditorTest, KeyPickerStartsInTheFolderOfTheStoredKey)
{
    const passwd* root = getpwnam("root");
    ASSERT_TRUE(root && root->pw_dir);
    const QString rootHome = QDir::cleanPath(QString::fromLocal8Bit(root->pw_dir));
    const QString home = AppPaths::realHomeDirectory();
    // Worked: "~/" expands to the user's home; "~root/" to root's home from the account database;
    // an absolute path gives its own folder; an unknown account's "~name" is read as a relative
    // path and resolved against the current folder.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("~/.ssh/id_ed25519"), home + QStringLiteral("/.ssh")},
        {QStringLiteral("~root/.ssh/id_rsa"), rootHome + QStringLiteral("/.ssh")},
        {QStringLiteral("/etc/keys/k"), QStringLiteral("/etc/keys")},
        {QStringLiteral("~no-such-account-ovrin/k"), QFileInfo(QStringLiteral("~no-such-account-ovrin/k")).absolutePath()},
    };
    for (const auto& [stored, folder] : cases) {
        ConnectionConfig c;
        c.useSSH = true;
        c.sshAuth = SSHAuth::key;
        c.sshKeyPath = stored;
        EXPECT_EQ(editor(c, true)->keyStartFolder(), folder) << stored.toStdString();
    }
}

TEST_F(ConnectionEditorTest, SQLiteTestIsAProbeThatWritesNothing)
{
    const QString path = sqliteFile(QStringLiteral("probe.sqlite"));
    ConnectionConfig c;
    c.kind = DatabaseKind::sqlite;
    c.sqlitePath = path;
    c.name = QStringLiteral("Probe");
    // The connection is stored and its password kept, and the stored file's bytes are recorded
    // before the test.
    ASSERT_TRUE(store.upsert(c).has_value());
    keep(c.id, Item::database, QStringLiteral("kept"));
    const QByteArray storedBefore = readAll(dir.filePath(QStringLiteral("connections.json")));
    ASSERT_FALSE(storedBefore.isEmpty());

    auto e = editor(c, false);
    QTRY_VERIFY(e->model().secretsLoaded());
    // A typed password differs from the kept one, so a test that saved secrets would change the
    // keychain.
    e->model().setSecret(Item::database, QStringLiteral("typed"));
    e->show();
    // While testing, the test button is disabled and the status reads "Forbinder…", while saving
    // stays possible.
    e->testButton()->click();
    EXPECT_FALSE(e->testButton()->isEnabled());
    EXPECT_EQ(e->statusLabel()->text(), QStringLiteral("Forbinder…"));
    EXPECT_TRUE(e->saveButton()->isEnabled());
    // A successful SQLite test reports the library's version.
    QTRY_VERIFY_WITH_TIMEOUT(e->model().testState().kind == TestState::Kind::ok, 60000);
    EXPECT_TRUE(e->model().testState().message.contains(QString::fromLatin1(sqlite3_libversion())))
        << e->model().testState().message.toStdString();

    // After the test the stored file is byte for byte the same, lastUsed is unset, the kept
    // password is unchanged, no Queries folder or history file exists and the form's record is as
    // opened.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("connections.json"))), storedBefore);
    EXPECT_FALSE(store.connection(c.id)->lastUsed);
    EXPECT_EQ(kept(c.id, Item::database), QStringLiteral("kept"));
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("Queries"))).exists());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("history.json"))));
    EXPECT_EQ(e->model().config(), c);
}

TEST_F(ConnectionEditorTest, StartupSQLRunsInATestExceptOnProductionWhereTheOutcomeSaysSo)
{
    const QString path = sqliteFile(QStringLiteral("startup.sqlite"));
    ConnectionConfig c;
    c.kind = DatabaseKind::sqlite;
    c.sqlitePath = path;
    c.startupSQL = QStringLiteral("CREATE TABLE made_by_startup(x)");
    c.environment = ConnectionEnvironment::production;
    // On production the test succeeds but its message says the startup SQL was not run, and the
    // table is not made.
    ConnectionFormModel production(c, true, store);
    awaitTest(production);
    EXPECT_EQ(production.testState().kind, TestState::Kind::ok);
    EXPECT_TRUE(production.testState().message.contains(QStringLiteral("ikke kørt")));
    EXPECT_FALSE(tableExists(path, "made_by_startup"));

    c.environment = ConnectionEnvironment::development;
    // On development the startup SQL runs, and the table exists in the file afterwards.
    ConnectionFormModel development(c, true, store);
    awaitTest(development);
    EXPECT_EQ(development.testState().kind, TestState::Kind::ok);
    EXPECT_TRUE(tableExists(path, "made_by_startup"));

    // A missing file is a failure with the engine's words, not a new file.
    c.sqlitePath = dir.filePath(QStringLiteral("missing.sqlite"));
    // A file that does not exist makes the test fail and is not created by it.
    ConnectionFormModel missing(c, true, store);
    awaitTest(missing);
    EXPECT_EQ(missing.testState().kind, TestState::Kind::failed);
    EXPECT_FALSE(QFileInfo::exists(c.sqlitePath));
}

// A file that is no database fails the test with the engine's words, naming the file as the
// user chose it, not by the name the test opens it with ("file:…?mode=rw").
TEST_F(ConnectionEditorTest, ASQLiteTestFailureNamesTheChosenFile)
{
    // One plain name and one with spaces, non-ASCII letters, a percent escape, "?" and "#",
    // characters that mean something inside a file: URI.
    for (const char* name : {"noter.txt", "æ ø%3F?#x.db"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromUtf8(name));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // 4,096 bytes of "x" are not an SQLite file, so opening it fails.
            f.write(QByteArray(4096, 'x'));
        }
        // Both the read-write and the read-only open must report the path as chosen, without
        // "file:" or "mode=".
        for (const bool readOnly : {false, true}) {
            ConnectionConfig c;
            c.kind = DatabaseKind::sqlite;
            c.sqlitePath = path;
            c.readOnly = readOnly;
            ConnectionFormModel model(c, true, store);
            awaitTest(model);
            ASSERT_EQ(model.testState().kind, TestState::Kind::failed);
            const QString message = model.testState().message;
            EXPECT_TRUE(message.contains(path)) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("file:"))) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("mode="))) << message.toStdString();
        }
    }
}

// A server that refuses the test with a message of megabytes: the status shows two lines of
// it and its tooltip and accessible name no more than an excerpt (a tooltip of 1 MB would
// cover the screen and hold the GUI thread for seconds whenever it is shown).
TEST_F(ConnectionEditorTest, ALongRefusalShowsTwoLinesAndAShortenedTooltip)
{
    // Numbered lines are added until the message reaches 1,000,000 bytes, so it is far longer than
    // any status should show.
    std::string message = "FATAL: ";
    for (int i = 0; message.size() < 1000000; ++i)
        message += "linje " + std::to_string(i) + " af en meget lang fejl\n";
    RefusingServer server(message);
    // The connection points at the refusing server's port, with SSL disabled.
    ConnectionConfig c;
    c.kind = DatabaseKind::postgres;
    c.host = QStringLiteral("127.0.0.1");
    c.port = server.port();
    c.user = QStringLiteral("ann");
    c.database = QStringLiteral("shop");
    c.sslMode = SSLMode::disable;
    auto e = editor(c, true);
    e->show();
    e->testButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(e->model().testState().kind != TestState::Kind::testing, 60000);
    ASSERT_EQ(e->model().testState().kind, TestState::Kind::failed);
    // The state keeps the whole message; the label shows at most two lines starting with its
    // first, while tooltip and accessible name stay under 3,000 characters yet hold the first
    // line.
    EXPECT_TRUE(e->model().testState().message.contains(QString::fromStdString(message)));
    EXPECT_LE(e->statusLabel()->text().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(e->statusLabel()->text().startsWith(QStringLiteral("✕ FATAL: linje 0 af en")));
    EXPECT_LT(e->statusLabel()->toolTip().size(), 3000);
    EXPECT_TRUE(e->statusLabel()->toolTip().contains(QStringLiteral("linje 0 af en meget lang fejl")));
    EXPECT_LT(e->statusLabel()->accessibleName().size(), 3000);
}

TEST_F(ConnectionEditorTest, ClosingTheSheetDuringATestEndsItSafely)
{
    // Skipped when no PostgreSQL test server is configured.
    SKIP_WITHOUT_POSTGRES();
    ConnectionConfig c = postgres("OVRIN_PG_TRUST_USER");
    auto e = editor(c, true);
    e->show();
    // A QPointer becomes null when the object it watches is destroyed.
    QPointer<ConnectSequence> probe;
    e->testButton()->click();
    // Right after the click, the model owns a ConnectSequence child running the test.
    probe = e->model().findChild<ConnectSequence*>();
    ASSERT_TRUE(probe);
    // Destroying the sheet destroys its model and with it the running sequence, so the pointer
    // must be null at once.
    e.reset();
    EXPECT_FALSE(probe);
    // The wait lets a late answer from the server arrive; the test passes if nothing receives it.
    QTest::qWait(200);  // the engine's late answer finds no one
}

TEST_F(ConnectionEditorTest, PostgresTestAsksForAPasswordAndShowsTheServerVersion)
{
    SKIP_WITHOUT_POSTGRES();
    ConnectionConfig c = postgres("OVRIN_PG_SCRAM_USER");
    ConnectionFormModel model(c, true, store);
    // With no password, then with a wrong one, the same Danish message names the cause; the right
    // one from the environment then succeeds.
    awaitTest(model);
    EXPECT_EQ(model.testState(), TestState::failed(QStringLiteral("Serveren kræver en adgangskode.")));
    model.setSecret(Item::database, QStringLiteral("not the password"));
    awaitTest(model);
    EXPECT_EQ(model.testState(), TestState::failed(QStringLiteral("Serveren kræver en adgangskode.")));
    model.setSecret(Item::database, qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"));
    awaitTest(model);
    ASSERT_EQ(model.testState().kind, TestState::Kind::ok) << model.testState().message.toStdString();
    // The ok message names PostgreSQL or begins with a version number.
    EXPECT_TRUE(model.testState().message.contains(QStringLiteral("PostgreSQL")) || model.testState().message.at(0).isDigit())
        << model.testState().message.toStdString();
    // A test saves no secret and no connection.
    EXPECT_FALSE(kept(c.id, Item::database));
    EXPECT_TRUE(store.connections().isEmpty());
}

// The test tries what saving would keep: a kept password cleared in the form is not read
// back from the keychain (and the keychain keeps it until the form is saved).
TEST_F(ConnectionEditorTest, PostgresTestOfAClearedKeptPasswordSendsNone)
{
    SKIP_WITHOUT_POSTGRES();
    ConnectionConfig c = postgres("OVRIN_PG_SCRAM_USER");
    // The right password is only in the keychain, and the first test succeeds with it.
    keep(c.id, Item::database, qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"));
    ConnectionFormModel model(c, false, store);
    QTRY_VERIFY(model.secretsLoaded());
    awaitTest(model);
    ASSERT_EQ(model.testState().kind, TestState::Kind::ok) << model.testState().message.toStdString();
    // Clearing the field means the test sends no password, so it fails, while the keychain still
    // holds the password until the form is saved.
    model.setSecret(Item::database, QString());
    awaitTest(model);
    EXPECT_EQ(model.testState(), TestState::failed(QStringLiteral("Serveren kræver en adgangskode.")));
    EXPECT_EQ(kept(c.id, Item::database), qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"));
}

TEST_F(ConnectionEditorTest, SSHTestShowsTheCardTrustsAndTestsAgain)
{
    SKIP_WITHOUT_POSTGRES();
    SKIP_WITHOUT_SSH();
    // A PostgreSQL connection through the SSH fixture, with password login and no trusted key.
    ConnectionConfig c = postgres("OVRIN_PG_TRUST_USER");
    c.useSSH = true;
    c.sshHost = qEnvironmentVariable("OVRIN_SSH_HOST");
    c.sshPort = qEnvironmentVariable("OVRIN_SSH_PORT").toLongLong();
    c.sshUser = qEnvironmentVariable("OVRIN_SSH_USER");
    c.sshAuth = SSHAuth::password;
    auto e = editor(c, true);
    e->show();
    e->model().setSecret(Item::ssh, qEnvironmentVariable("OVRIN_SSH_PASSWORD"));

    e->testButton()->click();
    // The first test stops at the host-key sheet, with the test state back to idle while the user
    // decides.
    QTRY_VERIFY_WITH_TIMEOUT(e->hostKeySheet() && e->hostKeySheet()->isVisible(), 60000);
    EXPECT_EQ(e->model().testState(), TestState::idle());
    auto* card = e->hostKeySheet()->findChild<HostKeyCard*>();
    ASSERT_TRUE(card);
    // No key was trusted before, so the card is not the changed-key card, and it shows the
    // fingerprint the prompt holds.
    EXPECT_FALSE(card->changed());
    const QString fingerprint = e->model().hostKeyPrompt()->fingerprint;
    EXPECT_TRUE(card->fingerprintLabel()->text().contains(fingerprint));
    // Trusting stores the fingerprint in the form and continues the test to success, still without
    // storing a connection.
    card->trustButton()->click();
    EXPECT_EQ(e->model().config().sshTrustedHostKey, fingerprint);
    QTRY_VERIFY_WITH_TIMEOUT(e->model().testState().kind == TestState::Kind::ok, 60000);
    EXPECT_TRUE(store.connections().isEmpty());

    // A key other than the trusted one: the changed card, where Return trusts nothing.
    ConnectionConfig changed = e->model().config();
    // A trusted key that differs from the fixture's, so the next test finds a changed key.
    changed.sshTrustedHostKey = QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    e->model().setConfig(changed);
    e->testButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(e->hostKeySheet() && e->hostKeySheet()->isVisible(), 60000);
    card = e->hostKeySheet()->findChild<HostKeyCard*>();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->changed());
    // On the changed card Return trusts nothing, so the form keeps the old key.
    pressKey(e->hostKeySheet(), Qt::Key_Return);
    EXPECT_EQ(e->model().config().sshTrustedHostKey, changed.sshTrustedHostKey);
    // Cancelling closes the prompt and still leaves the old key in place.
    card->cancelButton()->click();
    QTRY_VERIFY(!e->model().hostKeyPrompt());
    EXPECT_EQ(e->model().config().sshTrustedHostKey, changed.sshTrustedHostKey);
}

}  // namespace

namespace {

// Screenshots for review, written only under a real X server (ctest runs this under Xvfb
// with OVRIN_SCREENSHOTS set); skipped elsewhere.
TEST(Screenshots, EditorAndSettingsUnderXvfb)
{
    // Runs only when OVRIN_SCREENSHOTS names a folder and the platform is xcb; otherwise the test
    // is skipped.
    const QString folder = qEnvironmentVariable("OVRIN_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "screenshots are taken under Xvfb only (OVRIN_SCREENSHOTS and the xcb platform)";
    QDir().mkpath(folder);
    // This test has no fixture, so it installs its own memory secret store and removes it at the
    // end.
    SecretStore::setShared(std::make_unique<MemorySecretStore>());
    QTemporaryDir dir;
    ConnectionStore store(dir.path());
    (void)store.addGroup(QStringLiteral("Kunder"));
    // Shows the widget, waits until it is exposed and for drawing to settle, then saves a grab
    // under the name; a failed assertion returns only from the lambda.
    auto shoot = [&](QWidget* widget, const QString& name) {
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
        QTest::qWait(300);
        ASSERT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name));
    };

    ConnectionConfig pg;
    pg.name = QStringLiteral("Produktion · butik");
    pg.environment = ConnectionEnvironment::production;
    pg.color = ConnectionColor::red;
    pg.host = QStringLiteral("db.internal.example");
    pg.user = QStringLiteral("anna");
    pg.database = QStringLiteral("shop");
    pg.useSSH = true;
    pg.sshHost = QStringLiteral("bastion.example.com");
    pg.sshUser = QStringLiteral("deploy");
    pg.sshKeyPath = QStringLiteral("~/.ssh/id_ed25519");
    pg.sshTrustedHostKey = QStringLiteral("SHA256:WwSXexE/M+YaL6Nnd2lm31ZG7XhryNKFZKQQKBznsB4");
    pg.startupSQL = QStringLiteral("SET search_path TO shop, public;");
    // An empty callback: nothing is saved in this test.
    ConnectionEditor postgresEditor(pg, false, store, {});
    shoot(&postgresEditor, QStringLiteral("editor-postgres-ssh.png"));
    // The lower half of the form, scrolled into view.
    postgresEditor.findChild<QScrollArea*>()->ensureWidgetVisible(postgresEditor.findChild<QPlainTextEdit*>());
    QTest::qWait(100);
    ASSERT_TRUE(postgresEditor.grab().save(folder + QStringLiteral("/editor-postgres-ssh-lower.png")));

    ConnectionConfig sqlite;
    sqlite.kind = DatabaseKind::sqlite;
    sqlite.sqlitePath = AppPaths::realHomeDirectory() + QStringLiteral("/Data/shop.db");
    ConnectionEditor sqliteEditor(sqlite, true, store, {});
    shoot(&sqliteEditor, QStringLiteral("editor-sqlite.png"));

    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    SettingsWindow window(settings, dir.filePath(QStringLiteral("history.json")));
    const QStringList pages = {QStringLiteral("settings-general.png"), QStringLiteral("settings-privacy.png"),
                               QStringLiteral("settings-about.png")};
    // Each of the three tabs is shown and grabbed under its page's name, in tab order.
    for (int i = 0; i < pages.size(); ++i) {
        window.tabs()->setCurrentIndex(i);
        shoot(&window, pages[i]);
    }
    SecretStore::setShared(nullptr);
}

// The menu bar's four menus and the query tab's find bar with its replace row, for review.
TEST(Screenshots, MenusAndFindBarUnderXvfb)
{
    const QString folder = qEnvironmentVariable("OVRIN_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "screenshots are taken under Xvfb only (OVRIN_SCREENSHOTS and the xcb platform)";
    QDir().mkpath(folder);
    QTemporaryDir dir;
    ConnectionStore store(dir.path());
    AppModel app(store);
    AppCommands commands(app, {});
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));

    QMainWindow window;
    // The query view is parented to the window and made its central widget.
    auto* query = new QueryEditorView(nullptr, nullptr, nullptr, &window, &settings);
    window.setCentralWidget(query);
    // install builds the menu bar on the window and returns it, so its menus can be opened below.
    QMenuBar* bar = commands.install(&window);
    window.resize(900, 560);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    query->editor()->setPlainText(QStringLiteral(
        "SELECT o.id, o.customer_id, sum(l.amount) AS total\nFROM orders o JOIN lines l ON l.order_id = o.id\n"
        "WHERE o.status <> 'void'\nGROUP BY o.id, o.customer_id;\n\nUPDATE orders SET status = 'paid' WHERE id = 42;\n"));
    // The replace row is shown and both fields filled; findNext selects the first match, so the
    // grab shows a highlighted hit.
    query->showReplace();
    query->findBar()->searchField()->setText(QStringLiteral("o.id"));
    query->findBar()->replaceField()->setText(QStringLiteral("o.order_id"));
    query->findBar()->findNext();
    QTest::qWait(300);
    ASSERT_TRUE(window.grab().save(folder + QStringLiteral("/find-bar.png")));

    // Each menu open, with the editor focused so the Edit menu's text commands are enabled.
    query->editor()->setFocus();
    commands.refresh();
    const QStringList names = {QStringLiteral("menu-filer.png"), QStringLiteral("menu-rediger.png"),
                               QStringLiteral("menu-database.png"), QStringLiteral("menu-hjaelp.png")};
    const QList<QAction*> menus = bar->actions();
    // The bar must hold exactly four menus, one for each file name.
    ASSERT_EQ(menus.size(), names.size());
    for (int i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i]->menu();
        // Each menu opens just below its title on the bar, is grabbed after a short wait, and is
        // hidden before the next opens.
        menu->popup(window.mapToGlobal(bar->actionGeometry(menus[i]).bottomLeft()));
        QTest::qWait(300);
        ASSERT_TRUE(menu->grab().save(folder + QLatin1Char('/') + names[i]));
        menu->hide();
    }
}

}  // namespace
