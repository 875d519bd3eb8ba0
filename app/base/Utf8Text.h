#pragma once

#include <QByteArrayView>
#include <QString>

// UTF-8 bytes from the engine as text, losing nothing that is valid: each maximal invalid or
// cut-off sequence becomes one U+FFFD (the Unicode recommendation, so a cell cut in the
// middle of a character shows one replacement mark), and a leading U+FEFF is kept as a
// character rather than dropped as a byte-order mark.
QString utf8Text(QByteArrayView bytes);
