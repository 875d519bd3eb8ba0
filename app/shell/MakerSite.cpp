#include "shell/MakerSite.h"

#include <QCoreApplication>
#include <QDesktopServices>

namespace {

QUrl page(const char* address)
{
    // The addresses go through the same lookup as the texts, so a translation may point
    // to a page in its own language.
    return QUrl(QCoreApplication::translate("MakerSite", address));
}

}  // namespace

QUrl MakerSite::home()
{
    return page("https://ovrin.example/");
}

QUrl MakerSite::support()
{
    return page("https://ovrin.example/support/");
}

QUrl MakerSite::privacy()
{
    return page("https://ovrin.example/privacy/");
}

QUrl MakerSite::maker()
{
    return page("https://ovrin.example/maker/");
}

void MakerSite::open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}
