#pragma once

#include <QString>
#include <QUrl>

// The maker's web pages that the menus, the privacy page and the about page link to.
class MakerSite {
public:
    static QUrl home();
    static QUrl support();
    static QUrl privacy();
    // The maker's own page, named in the about page's footer.
    static QUrl maker();
    // Opens the page in the user's browser.
    static void open(const QUrl& url);
};
