#include "connections/ConnectionUrl.h"

#include "connections/DerivedColor.h"
#include "connections/DecimalInteger.h"
#include "base/VisibleName.h"
#include "platform/TextContext.h"

#include <QHash>
#include <QStringDecoder>

namespace {

constexpr TextContext tr{"ConnectionUrl"};

// Characters written as they are, besides ASCII letters and digits, per URL component.
constexpr std::string_view userExtra = "-._~!$&'()*+,;=";
constexpr std::string_view pathExtra = "-._~!$&'()*+,=:@/";
constexpr std::string_view queryValueExtra = "-._~!$'()*+,;=:@/?";

QString percentEncoded(const QString& text, std::string_view extra)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const unsigned char byte : text.toUtf8()) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
            || (byte >= '0' && byte <= '9')
            || (byte < 0x80 && extra.find(char(byte)) != std::string_view::npos);
        if (plain) {
            out += QLatin1Char(char(byte));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0xf]);
        }
    }
    return out;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Absent when a "%" is not followed by two hexadecimal digits or the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype percent = text.indexOf(QLatin1Char('%'), i);
        // Plain text goes over in whole runs, so a character outside the BMP keeps both halves.
        bytes += text.mid(i, (percent < 0 ? text.size() : percent) - i).toUtf8();
        if (percent < 0)
            break;
        if (percent + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[percent + 1]);
        const int low = hexValue(text[percent + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i = percent + 3;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString decodedOrAsIs(QStringView text)
{
    return percentDecoded(text).value_or(text.toString());
}

struct Authority {
    QString user;
    std::optional<QString> password;
    QString host;
    std::optional<qint64> port;
    // The text in the port's place when it is no number of 64 bits: such a URL is refused,
    // never read with the default port.
    std::optional<QString> unreadablePort;
};

Authority readAuthority(QStringView text)
{
    Authority a;
    QStringView hostPort = text;
    if (const qsizetype at = text.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QStringView userInfo = text.first(at);
        hostPort = text.mid(at + 1);
        if (const qsizetype colon = userInfo.indexOf(QLatin1Char(':')); colon >= 0) {
            a.user = decodedOrAsIs(userInfo.first(colon));
            a.password = decodedOrAsIs(userInfo.mid(colon + 1));
        } else {
            a.user = decodedOrAsIs(userInfo);
        }
    }
    std::optional<QStringView> portText;
    const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
    if (hostPort.startsWith(QLatin1Char('[')) && close >= 0) {
        a.host = hostPort.mid(1, close - 1).toString();
        // Anything after the bracket is the port's place, with or without its colon.
        const QStringView after = hostPort.mid(close + 1);
        portText = after.startsWith(QLatin1Char(':')) ? after.mid(1) : after;
    } else if (const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        a.host = hostPort.first(colon).toString();
        portText = hostPort.mid(colon + 1);
    } else {
        a.host = hostPort.toString();
    }
    if (portText && !portText->isEmpty()) {
        a.port = parseDecimalInteger(*portText);
        if (!a.port)
            a.unreadablePort = portText->toString();
    }
    return a;
}

// Query items as a URL parser reads them: split at "&", name and value at the first "=",
// both percent-decoded, "+" kept; a "#" ends the query. A malformed escape anywhere
// rejects the whole query.
QHash<QString, QString> queryItems(QStringView query)
{
    if (const qsizetype hash = query.indexOf(QLatin1Char('#')); hash >= 0)
        query = query.first(hash);
    QHash<QString, QString> items;
    if (query.isEmpty())
        return items;
    for (const QStringView item : query.split(QLatin1Char('&'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const std::optional<QString> name = percentDecoded(eq >= 0 ? item.first(eq) : item);
        const std::optional<QString> value = percentDecoded(eq >= 0 ? item.mid(eq + 1) : QStringView());
        if (!name || !value)
            return {};
        items.insert(*name, *value);
    }
    return items;
}

// An IPv6 address has to be bracketed, or its colons read as the port's. A host that holds a
// "]" (or begins with "[") is none; brackets around it would cut it short on reading, while
// its last colon is still the port's.
QString urlHost(const QString& host)
{
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')) && !host.contains(QLatin1Char(']')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

}  // namespace

QString connectionURL(const ConnectionConfig& c)
{
    if (c.kind == DatabaseKind::sqlite)
        return QStringLiteral("sqlite://") + percentEncoded(c.sqlitePath, pathExtra);

    QString database;
    if (!c.user.isEmpty())
        database += percentEncoded(c.user, userExtra) + QLatin1Char('@');
    database += urlHost(c.host) + QLatin1Char(':') + QString::number(c.port) + QLatin1Char('/')
        + percentEncoded(c.database, userExtra);

    QStringList items{QStringLiteral("name=") + percentEncoded(c.displayName(), queryValueExtra)};
    if (c.environment != ConnectionEnvironment::none)
        items << QStringLiteral("env=") + textValue(c.environment);
    // Without it the copy would read back as prefer: a TLS check the connection asks for would
    // be lost.
    if (c.sslMode != SSLMode::prefer)
        items << QStringLiteral("sslmode=") + textValue(c.sslMode);

    if (!c.useSSH)
        return QStringLiteral("postgresql://") + database + QLatin1Char('?') + items.join(QLatin1Char('&'));

    if (c.sshAuth == SSHAuth::key)
        items << QStringLiteral("usePrivateKey=true");
    // A password login is written with an empty password, the form the reader takes for one;
    // without it the URL would read back as a key login. The password itself never is written.
    const QString sshLogin = c.sshAuth == SSHAuth::password ? QStringLiteral(":@") : QStringLiteral("@");
    return QStringLiteral("postgresql+ssh://") + percentEncoded(c.sshUser, userExtra) + sshLogin
        + urlHost(c.sshHost) + QLatin1Char(':') + QString::number(c.sshPort) + QLatin1Char('/') + database
        + QLatin1Char('?') + items.join(QLatin1Char('&'));
}

Expected<ImportedConnection, QString> parseConnectionURL(const QString& pasted)
{
    const auto noURL = [] { return Unexpected(tr("Kan ikke læse URL’en")); };
    const QString text = pasted.trimmed();
    const qsizetype separator = text.indexOf(QStringLiteral("://"));
    if (separator < 0)
        return noURL();
    const QString scheme = text.first(separator).toLower();
    QStringView rest = QStringView(text).mid(separator + 3);
    QHash<QString, QString> items;
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        items = queryItems(rest.mid(question + 1));
        rest = rest.first(question);
    }

    ImportedConnection result;
    ConnectionConfig& c = result.config;
    c.importedFrom = QStringLiteral("URL");

    std::optional<QString> refusal;
    auto applyDatabaseAuthority = [&](QStringView authorityText) {
        const Authority a = readAuthority(authorityText);
        c.user = a.user;
        result.password = a.password;
        c.host = a.host.isEmpty() ? QStringLiteral("127.0.0.1") : a.host;
        c.port = a.port.value_or(5432);
        if (a.unreadablePort && !refusal)
            refusal = tr("Kan ikke læse porten “%1” i URL’en").arg(visibleName(*a.unreadablePort));
    };

    if (scheme == QLatin1String("sqlite") || scheme == QLatin1String("sqlite3")
        || scheme == QLatin1String("file")) {
        c.kind = DatabaseKind::sqlite;
        // A file URL may name this machine as its host; the path is what follows.
        const QLatin1String local("localhost/");
        if (scheme == QLatin1String("file") && rest.startsWith(local, Qt::CaseInsensitive))
            rest = rest.mid(local.size() - 1);
        const QString path = rest.startsWith(QLatin1Char('/')) ? rest.toString() : QLatin1Char('/') + rest.toString();
        c.sqlitePath = percentDecoded(path).value_or(rest.toString());
    } else if (scheme == QLatin1String("postgres") || scheme == QLatin1String("postgresql")) {
        c.kind = DatabaseKind::postgres;
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        applyDatabaseAuthority(slash >= 0 ? rest.first(slash) : rest);
        c.database = slash >= 0 ? decodedOrAsIs(rest.mid(slash + 1)) : QString();
    } else if (scheme == QLatin1String("postgres+ssh") || scheme == QLatin1String("postgresql+ssh")) {
        c.kind = DatabaseKind::postgres;
        c.useSSH = true;
        const qsizetype first = rest.indexOf(QLatin1Char('/'));
        if (first < 0)
            return noURL();
        const qsizetype second = rest.indexOf(QLatin1Char('/'), first + 1);
        const Authority ssh = readAuthority(rest.first(first));
        c.sshUser = ssh.user;
        result.sshPassword = ssh.password;
        c.sshHost = ssh.host;
        c.sshPort = ssh.port.value_or(22);
        if (ssh.unreadablePort)
            refusal = tr("Kan ikke læse SSH-porten “%1” i URL’en").arg(visibleName(*ssh.unreadablePort));
        c.sshAuth = ssh.password ? SSHAuth::password : SSHAuth::key;
        applyDatabaseAuthority(second >= 0 ? rest.mid(first + 1, second - first - 1) : rest.mid(first + 1));
        c.database = second >= 0 ? decodedOrAsIs(rest.mid(second + 1)) : QString();
        if (items.value(QStringLiteral("usePrivateKey")) == QLatin1String("true"))
            c.sshAuth = SSHAuth::key;
    } else {
        return noURL();
    }
    if (refusal)
        return Unexpected(*refusal);

    const auto nameItem = items.constFind(QStringLiteral("name"));
    const QString name = nameItem != items.cend() ? *nameItem : items.value(QStringLiteral("connectionName"));
    if (!name.isEmpty())
        c.name = name;

    std::optional<QString> environment;
    for (const char* key : {"env", "enviroment", "environment"}) {
        if (const auto it = items.constFind(QString::fromLatin1(key)); it != items.cend()) {
            environment = *it;
            break;
        }
    }
    if (environment)
        c.environment = caseFromText<ConnectionEnvironment>(environment->toLower())
                            .value_or(ConnectionEnvironment::none);

    const auto colorItem = items.constFind(QStringLiteral("statusColor"));
    const std::optional<QString> colorText = colorItem != items.cend() ? std::optional<QString>(*colorItem) : std::nullopt;
    c.color = colorForHex(colorText).value_or(environmentColor(c.environment));

    if (const auto it = items.constFind(QStringLiteral("sslmode")); it != items.cend()) {
        // A mode that asks for TLS or a checked certificate is never read as less: in any case,
        // and verify-ca, which is not one of ours, as the stricter verify-full.
        const QString asked = it->toLower();
        if (const auto mode = caseFromText<SSLMode>(*it))
            c.sslMode = *mode;
        else if (asked == QLatin1String("verify-ca") || asked == QLatin1String("verify-full"))
            c.sslMode = SSLMode::verifyFull;
        else if (asked == QLatin1String("require"))
            c.sslMode = SSLMode::require;
    }
    return result;
}
