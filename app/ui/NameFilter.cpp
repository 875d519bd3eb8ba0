#include "ui/NameFilter.h"

#include <QTextBoundaryFinder>

NameFilter::NameFilter(const QString& typed) : sought_(canonical(typed)) {}

bool NameFilter::matches(const QString& name) const
{
    return find(canonical(name), sought_, 0, Qt::CaseInsensitive) >= 0;
}

QString NameFilter::canonical(const QString& text)
{
    // Qt returns an ASCII text as it is without looking further.
    return text.normalized(QString::NormalizationForm_C);
}

qsizetype NameFilter::find(QStringView text, QStringView sought, qsizetype from, Qt::CaseSensitivity cs)
{
    for (qsizetype at = text.indexOf(sought, from, cs); at >= 0; at = text.indexOf(sought, at + 1, cs)) {
        if (atCharacterBoundary(text, at) && atCharacterBoundary(text, at + sought.size()))
            return at;
    }
    return -1;
}

bool NameFilter::atCharacterBoundary(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return true;
    const char16_t before = text[at - 1].unicode();
    const char16_t after = text[at].unicode();
    // Below the combining marks nothing joins a character to the next but CR LF: most names
    // are decided here, without the segmentation's pass over the whole text.
    if (before < 0x300 && after < 0x300)
        return !(before == u'\r' && after == u'\n');
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    finder.setPosition(at);
    return finder.isAtBoundary();
}
