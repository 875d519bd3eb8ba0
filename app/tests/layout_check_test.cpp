// Every window in the states users reach, walked widget by widget: each visible text shown
// whole (or shortened on purpose with the whole of it in a plain tooltip), no child cut by its
// parent, every visible text on the accessibility bus, nothing from data read as markup, and,
// in a dark palette, text and symbols that stand out from their background.
// ctest runs it at 1x and 2x scale (QT_SCALE_FACTOR) and with a font 25% larger
// (OVRIN_LAYOUT_FONT_SCALE); OVRIN_SCREENSHOTS saves each state as a PNG for review.
#include "browser/TableBrowser.h"
#include "browser/TableBrowserView.h"
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "connections/EnvironmentBadge.h"
#include "connections/Keychain.h"
#include "editor/FindBar.h"
#include "editor/HistoryList.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/QueryHistory.h"
#include "grid/Exporter.h"
#include "platform/MemorySecretStore.h"
#include "platform/ReadablePalette.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "platform/ThemeIcon.h"
#include "alert_buttons.h"
#include "browser_session.h"
#include "refusing_server.h"
#include "test_servers.h"
#include "ui/Alert.h"
#include "shell/ConnectionEditor.h"
#include "shell/ConnectionFormModel.h"
#include "shell/ConnectionList.h"
#include "shell/ConnectionRow.h"
#include "shell/ConnectionsWindow.h"
#include "shell/PasteURLSheet.h"
#include "shell/SettingsWindow.h"
#include "ui/ElidedLabel.h"
#include "ui/HostKeyCard.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/SidebarMenu.h"
#include "workspace/SidebarView.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QStyleOptionViewItem>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// Data that Qt would read as markup if it were taken for rich text.
const QStringList hostile = {QStringLiteral("<b>x</b>"), QStringLiteral("1<2"),
                             QStringLiteral("<img src=file:///etc/passwd>")};

// Matches by plain substring, so a longer text that embeds one of the three samples, such as a
// connection name "Butik <b>x</b>", counts too. Callers pair it with a rich-text test, so data
// that is shown as plain text never counts as a problem.
bool holdsHostile(const QString& text)
{
    for (const QString& h : hostile) {
        if (text.contains(h))
            return true;
    }
    return false;
}

// Drops the '&' marks that name a keyboard shortcut but keeps a doubled "&&" as one literal '&'.
// For example, "Save && &Close" becomes "Save \x01 \x01Close", then "Save \x01 Close", then "Save
// & Close". The placeholder character must not appear in the text itself.
QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// What a tooltip shows: rich text as its plain rendering, plain text as it is.
QString shownToolTip(const QString& tip)
{
    // Plain tips come back unchanged, so callers can compare them exactly with a label's or tab's
    // text. Tips that might be rich text go through QTextDocument, so tags and entities don't
    // count in those comparisons.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Relative luminance of an sRGB colour. Each channel from 0 to 1 is made linear: small values are
// divided by 12.92, the rest use the 2.4 power curve. The three channels are then weighted, so the
// result runs from 0 for black to 1 for white.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A complete dark palette, so every role a widget may paint with is dark. setColor without a group
// sets all groups at once, which is why only the disabled text roles need a second pass.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0xa8, 0xa8, 0xa8));
    p.setColor(QPalette::Link, QColor(0x8a, 0xb8, 0xff));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    // Only the Disabled group gets grey text. Disabled widgets are skipped by the contrast checks,
    // so this dimmer grey is never measured.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

// Everything a widget tells the accessibility bus, its children's too (tabs, header sections).
QStringList busTexts(QAccessibleInterface* iface, int depth = 2)
{
    // A null interface gives an empty list, and saidIn then fails for any text that has a
    // non-empty piece.
    QStringList texts;
    if (!iface)
        return texts;
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        texts << iface->text(t);
    // The default depth of 2 reaches the widget, its children and their children: a tab bar's
    // tabs, or a header's sections.
    if (depth > 0) {
        // The cap of 400 children keeps a large grid from making each query walk every cell.
        const int n = std::min(iface->childCount(), 400);
        for (int i = 0; i < n; ++i)
            texts << busTexts(iface->child(i), depth - 1);
    }
    return texts;
}

// Shortened text ("…") is said when each piece of it shown is.
bool saidIn(const QStringList& said, const QString& text)
{
    // Splitting at "…" and line breaks lets a shortened text pass. "Kunde…base" is said when both
    // "Kunde" and "base" turn up in some bus text. Both sides lose shortcut marks and have their
    // white space collapsed before the comparison. Text made only of separators has no pieces, so
    // it passes.
    const QStringList pieces = withoutMnemonic(text).split(QRegularExpression(QStringLiteral("[…\\n]")), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QString wanted = piece.simplified();
        if (wanted.isEmpty())
            continue;
        // A piece may be found in a different bus text than the previous piece, because a row's
        // parts are often said as separate name, description and value.
        const bool found = std::any_of(said.cbegin(), said.cend(), [&](const QString& s) {
            return withoutMnemonic(s).simplified().contains(wanted);
        });
        if (!found)
            return false;
    }
    return true;
}

bool onBus(QWidget* widget, const QString& text)
{
    // Collects the widget's own bus texts and those two levels below it, then applies the
    // piece-by-piece match.
    return saidIn(busTexts(QAccessible::queryAccessibleInterface(widget)), text);
}

// The class path from the outermost window down to the widget, for example
// "ConnectionsWindow>QWidget>QLabel". It is added to each problem so the widget can be found.
QString describe(QWidget* w)
{
    QStringList path;
    for (QWidget* p = w; p; p = p->parentWidget())
        path.prepend(QString::fromLatin1(p->metaObject()->className()));
    return path.join(QLatin1Char('>'));
}

// Walks up to the first widget that paints its own background, or to a window, and takes the
// colour of that widget's background role.
QColor backgroundOf(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (p->autoFillBackground() || p->isWindow())
            return p->palette().color(p->backgroundRole());
        // A scroll area's viewport paints Base, whatever the fill flag of the widget inside it
        // says.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return p->palette().color(QPalette::Base);
    }
    // Reached only when the loop finds no painting ancestor.
    return QApplication::palette().color(QPalette::Window);
}

// The mean colour of a symbol's opaque pixels.
std::optional<QColor> inkOf(const QPixmap& pixmap)
{
    // Converted to ARGB32 so every pixel reads the same way whatever format the icon engine
    // produced.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // Pixels less than about 63% opaque (160 of 255) are treated as antialiased edges or
            // empty space and left out of the mean.
            if (c.alpha() < 160)
                continue;
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            ++n;
        }
    }
    // A fully transparent pixmap has no ink, so the result is empty instead of a division by zero.
    if (n == 0)
        return std::nullopt;
    return QColor::fromRgbF(r / n, g / n, b / n);
}

// What a widget looks like in its window's picture (device pixels).
QImage drawnImage(QWidget* w)
{
    // Cutting the widget out of its window's own picture keeps what its parents painted behind it,
    // which a grab of the widget alone would lose. The size is in device pixels, so a 20×20 widget
    // at 2x gives 40×40.
    QWidget* window = w->window();
    return window->grab(QRect(w->mapTo(window, QPoint()), w->size())).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The mean colour of a picture's edge: what lies behind its content.
QColor edgeColourOf(const QImage& part)
{
    // Averages the one-pixel border: the top and bottom rows plus the left and right columns, each
    // corner once. A 10×4 picture has 10 + 10 + 2 + 2 = 24 such pixels. The picture must not be
    // empty.
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            if (y != 0 && y != part.height() - 1 && x != 0 && x != part.width() - 1)
                continue;
            const QColor c(part.pixel(x, y));
            r += c.redF(), g += c.greenF(), b += c.blueF(), ++n;
        }
    }
    return QColor::fromRgbF(r / n, g / n, b / n);
}

// The colour a symbol is drawn in: the mean of the drawn pixels that stand out from what lies
// behind it.
std::optional<QColor> drawnInk(QWidget* w)
{
    // The background is taken from the picture's edge, so this works on any fill, a gradient
    // included.
    const QImage part = drawnImage(w);
    const QColor background = edgeColourOf(part);
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const QColor c(part.pixel(x, y));
            // Pixels under 2:1 against the background are treated as background or faint
            // antialiasing and skipped.
            if (contrast(c, background) < 2.0)
                continue;
            r += c.redF(), g += c.greenF(), b += c.blueF(), ++n;
        }
    }
    // Fewer than 10 standing-out pixels is treated as nothing drawn, so a few stray pixels can't
    // pass as a coloured symbol.
    if (n < 10)
        return std::nullopt;
    return QColor::fromRgbF(r / n, g / n, b / n);
}

// Whether a colour reads as the named hue (degrees, from to to, across 0 where from > to).
struct Hue {
    // Printed in the test's failure messages.
    const char* name;
    // Degrees on QColor's 0–359 HSV hue circle. A range with from above to wraps through 0.
    int from, to;
};
constexpr Hue green{"green", 90, 170};
constexpr Hue orange{"orange", 20, 50};
// 345 above 12 makes this range wrap. A hue of 5 reads as red, and so does 350, but 200 does not.
constexpr Hue red{"red", 345, 12};

bool hasHue(const QColor& c, const Hue& hue)
{
    // hsvHue is -1 for greys, which have no hue.
    const int h = c.hsvHue();
    // A saturation under 0.45 counts as no colour, so a greyish tint can't pass for the wanted
    // hue.
    if (h < 0 || c.hsvSaturationF() < 0.45)
        return false;
    // Example for orange, 20 to 50: a hue of 35 passes. For red the wrapped branch applies: 350
    // passes because it is at least 345.
    return hue.from <= hue.to ? h >= hue.from && h <= hue.to : h >= hue.from || h <= hue.to;
}

// Collects every problem found in the windows of one state. walk sets the state name, the current
// window and, in the dark pass, a picture of that window. Only then does it run the checks, which
// read the picture through drawnPart.
class Walker {
public:
    // When dark is false, the contrast checks are skipped and no window picture is taken.
    explicit Walker(bool dark) : dark_(dark) {}

    void walk(QWidget* window, const QString& state)
    {
        state_ = state;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
        // Only real top-level frames and dialogs need a frame-like role. A screen reader announces
        // those roles when the window opens.
        if (iface && (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog)) {
            const QAccessible::Role role = iface->role();
            if (role != QAccessible::Window && role != QAccessible::Dialog && role != QAccessible::AlertMessage)
                problem(window, QStringLiteral("a window that is not a frame or dialog on the bus (role %1)").arg(int(iface->role())));
        }
        // Runs before window_ is set because it looks only at the labels of the window it is
        // given.
        checkTitleInBody(window);
        window_ = window;
        // The picture is taken once per window, so each widget's contrast is read from what the
        // whole window drew around it.
        if (dark_)
            shot_ = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        check(window);
        // findChildren is recursive. Hidden widgets, widgets with no area, and child windows such
        // as popups are left out here. A child window that is visible is a top-level widget, so
        // check walks it on its own.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (w->isVisible() && !w->isWindow() && w->window() == window && w->width() > 0 && w->height() > 0)
                check(w);
        }
    }

    // Each entry reads "state: what — class path". The test prints them all when the list is not
    // empty.
    QStringList problems;

private:
    // While a list's drawn row is checked: the list's part of the window, and what the row
    // says on the accessibility bus.
    struct Drawn {
        // The list viewport's rectangle in window coordinates. A row part's picture is cut to it.
        QRect clip;
        // The row's accessible text and description. These stand in for the bus texts of the
        // parts, which are not on the bus themselves.
        QStringList said;
    };
    // Set only while checkDrawnRows checks one row, and reset right after, so every other widget
    // is checked against its own bus texts.
    std::optional<Drawn> drawn_;

    // The state prefix lets one failure message cover several windows and states.
    void problem(QWidget* w, const QString& what) { problems << state_ + QStringLiteral(": ") + what + QStringLiteral(" — ") + describe(w); }

    // Every widget gets the geometry, tooltip and Tab-stop checks. After that, only the first type
    // that matches in this chain applies, so the order decides which check a widget that is
    // several of these types gets.
    void check(QWidget* w)
    {
        checkInsideParent(w);
        checkToolTip(w, w->toolTip());
        checkNamedStop(w);
        if (auto* label = qobject_cast<QLabel*>(w))
            checkLabel(label);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            checkButton(button);
        else if (auto* tabs = qobject_cast<QTabBar*>(w))
            checkTabs(tabs);
        else if (auto* header = qobject_cast<QHeaderView*>(w))
            checkHeader(header);
        else if (auto* elided = qobject_cast<ElidedLabel*>(w))
            checkElided(elided);
        else if (auto* table = qobject_cast<QTableView*>(w))
            checkPlaceholders(table);
        else if (auto* connections = qobject_cast<ConnectionList*>(w))
            checkDrawnRows(connections);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w))
            checkItems(view);
    }

    // What the Tab key stops at, a screen reader names: by its own name, its text or a label's.
    void checkNamedStop(QWidget* w)
    {
        // Skips widgets the Tab key can't reach, disabled widgets, and widgets that hand focus to
        // a proxy. The proxy is checked itself when the walk reaches it.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || w->focusProxy())
            return;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        // A widget with no accessibility interface passes here.
        if (iface && iface->text(QAccessible::Name).trimmed().isEmpty())
            problem(w, QStringLiteral("a stop of the Tab key without a name"));
    }

    // The connections list draws its rows with one row widget (and one heading): each row in
    // view is checked as drawn, its parts as the widgets they are, their texts on the bus
    // through the row's own name and description.
    void checkDrawnRows(ConnectionList* list)
    {
        // Window coordinates, so drawnPart can cut each part's picture to what the list actually
        // shows.
        const QRect clip(list->viewport()->mapTo(window_, QPoint()), list->viewport()->size());
        // At most 200 rows, and only those whose rectangle meets the viewport. Rows scrolled away
        // are not drawn, so they can't be cut off.
        for (int row = 0; row < std::min(list->count(), 200); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (!list->viewport()->rect().intersects(list->visualRect(index)))
                continue;
            // A row is drawn either by the row widget or by the heading widget, whichever answers
            // for that index.
            QWidget* root = list->drawnRow(index);
            if (!root)
                root = list->drawnHeading(index);
            if (!root) {
                problem(list, QStringLiteral("row %1 draws nothing").arg(row));
                continue;
            }
            // The texts the screen reader gets for this row are the index's accessible text and
            // description, and every part's text must appear in them.
            drawn_ = Drawn{clip, {index.data(Qt::AccessibleTextRole).toString(), index.data(Qt::AccessibleDescriptionRole).toString()}};
            check(root);
            // isVisibleTo(root) rather than isVisible, because the row widget is used for painting
            // and need not be shown itself.
            for (QWidget* part : root->findChildren<QWidget*>()) {
                if (part->isVisibleTo(root))
                    check(part);
            }
            drawn_.reset();
        }
    }

    // An alert's title is in its body too: a desktop may draw a modal dialog without a title bar.
    void checkTitleInBody(QWidget* window)
    {
        // Only message boxes and input dialogs are checked. Other windows are expected to show
        // their titles in their own ways.
        if (!qobject_cast<QMessageBox*>(window) && !qobject_cast<QInputDialog*>(window))
            return;
        // Uses the title the platform window carries, when one exists, because that is what a
        // title bar would show.
        const QString title = window->windowHandle() ? window->windowHandle()->title() : window->windowTitle();
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // Needs a visible label with exactly the title's text. A title that appears only
            // inside a longer sentence does not count.
            if (label->isVisible() && label->text() == title)
                return;
        }
        problem(window, QStringLiteral("the title “%1” is only the window's").arg(title));
    }

    // Example: a child 20 px wide at x = 90 in a parent 100 px wide ends at 110, so it is reported
    // as cut.
    void checkInsideParent(QWidget* w)
    {
        QWidget* parent = w->parentWidget();
        if (!parent || w->isWindow())
            return;
        // Content inside a scroll area's viewport is clipped on purpose.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent)
            return;
        // A scroll area's own children, such as scroll bars and corner widgets, and a tab bar's
        // scroll buttons may stick out of their parent's rectangle.
        if (qobject_cast<QAbstractScrollArea*>(parent) || qobject_cast<QTabBar*>(parent))
            return;
        if (!parent->rect().contains(w->geometry()))
            problem(w, QStringLiteral("cut by its parent (%1,%2 %3×%4 in %5×%6)").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height()).arg(parent->width()).arg(parent->height()));
    }

    void checkToolTip(QWidget* w, const QString& tip)
    {
        // An empty tip shows nothing, so there is nothing to check.
        if (tip.isEmpty())
            return;
        // Reported only when Qt may read the tip as rich text and it holds one of the sample
        // strings, which means data reached the tip as markup.
        if (Qt::mightBeRichText(tip) && holdsHostile(tip))
            problem(w, QStringLiteral("tooltip from data read as rich text: ") + tip);
    }

    void checkText(QWidget* w, const QString& text, const QColor& ink)
    {
        // A part of a drawn row is compared with the row's texts. Any other widget is compared
        // with its own bus texts.
        if (drawn_ ? !saidIn(drawn_->said, text) : !onBus(w, text))
            problem(w, QStringLiteral("text not on the accessibility bus: “%1”").arg(text));
        if (dark_ && w->isEnabled()) {
            // Empty when less than 2 px of the widget is visible. The text then isn't measured.
            const std::optional<double> ratio = textContrast(w, ink);
            // Text needs a ratio of at least 4.5:1 against the colour behind it.
            if (ratio && *ratio < 4.5)
                problem(w, QStringLiteral("text “%1” (%3) contrast %2:1").arg(text).arg(*ratio, 0, 'f', 2).arg(ink.name(QColor::HexArgb)));
        }
    }

    void checkSymbol(QWidget* w, const QPixmap& pixmap, const QColor& background)
    {
        Q_UNUSED(background);
        // Symbol contrast is measured only in the dark pass, on enabled widgets that actually have
        // a picture.
        if (!dark_ || !w->isEnabled() || pixmap.isNull())
            return;
        const std::optional<double> ratio = symbolContrast(w);
        // A symbol needs at least 3:1, less than text needs.
        if (ratio && *ratio < 3.0)
            problem(w, QStringLiteral("symbol contrast %1:1").arg(*ratio, 0, 'f', 2));
    }

    void checkLabel(QLabel* label)
    {
        // A label that shows a picture is checked only as a symbol. Any text it also holds is not
        // shown.
        if (!label->pixmap().isNull()) {
            checkSymbol(label, label->pixmap(), backgroundOf(label));
            return;
        }
        const QString text = label->text();
        if (text.isEmpty())
            return;
        // Plain-text labels show markup as characters and are never reported. An AutoText or
        // RichText label holding a sample string would render it.
        if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text) && holdsHostile(text))
            problem(label, QStringLiteral("label from data read as rich text: ") + text);
        // The space the text can use: the contents rectangle less the label's own margin on every
        // side.
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        const QFontMetrics metrics = label->fontMetrics();
        // AutoText counts as rich when Qt's guess says so, which is the same rule QLabel uses to
        // decide how to draw.
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (label->wordWrap()) {
            // A wrapped label is too short when its height for its own width needs more than 1 px
            // beyond what it has. It is excused when its tooltip holds the text from the third
            // character on. For "✕ Serveren kræver", that is "Serveren kræver".
            if (label->heightForWidth(label->width()) > label->height() + 1
                && !shownToolTip(label->toolTip()).contains(text.mid(2)))
                problem(label, QStringLiteral("wrapped text “%1” needs %2 px, has %3").arg(text).arg(label->heightForWidth(label->width())).arg(label->height()));
        } else if (!rich) {
            // Each line is measured alone. The widest line sets the width needed.
            const QStringList lines = text.split(QLatin1Char('\n'));
            int wide = 0;
            for (const QString& line : lines)
                wide = std::max(wide, metrics.horizontalAdvance(line));
            // One line's height plus the line spacing for every further line. With a height of 16
            // and spacing of 18, "a\nb" needs 34 px.
            const int high = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();
            // Text shortened on purpose is shortened to its room: a "…" past the edge is not seen.
            if (wide > room.width() + 1 || high > room.height() + 1)
                problem(label, QStringLiteral("text “%1” needs %2×%3, has %4×%5").arg(text).arg(wide).arg(high).arg(room.width()).arg(room.height()));
        }
        // Rich text is checked as the words it shows, without its tags.
        checkText(label, rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text,
                  label->palette().color(label->foregroundRole()));
    }

    void checkButton(QAbstractButton* button)
    {
        // The shortcut mark is removed first, because the '&' is not drawn and would make the text
        // look wider than it is.
        const QString text = withoutMnemonic(button->text());
        auto* tool = qobject_cast<QToolButton*>(button);
        // A tool button's style can hide its text or its icon, even when the button holds both.
        const bool showsText = !text.isEmpty() && !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
        const bool showsIcon = !button->icon().isNull() && !(tool && tool->toolButtonStyle() == Qt::ToolButtonTextOnly);
        if (showsIcon) {
            const QColor background = button->palette().color(
                qobject_cast<QPushButton*>(button) && !static_cast<QPushButton*>(button)->isFlat() ? QPalette::Button
                                                                                                   : QPalette::Window);
            checkSymbol(button, button->icon().pixmap(button->iconSize()), background);
        }
        // A button that shows no text must still carry a name: its accessible name, or text it
        // holds without showing.
        if (!showsText) {
            if (button->accessibleName().isEmpty() && button->text().isEmpty())
                problem(button, QStringLiteral("a button without a name"));
            return;
        }
        const QFontMetrics metrics = button->fontMetrics();
        // Text width, plus the icon and a 4 px gap when the icon is shown.
        int needed = metrics.horizontalAdvance(text);
        if (showsIcon)
            needed += button->iconSize().width() + 4;
        // Check boxes and radio buttons use their size hint instead, because their indicator and
        // spacing depend on the style.
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            needed = button->sizeHint().width();
        // The button must also be at least one line of text high.
        if (button->width() < needed || button->height() < metrics.height())
            problem(button, QStringLiteral("button “%1” needs %2 px, has %3×%4").arg(text).arg(needed).arg(button->width()).arg(button->height()));
        checkText(button, text, button->palette().color(button->foregroundRole()));
    }

    void checkTabs(QTabBar* tabs)
    {
        for (int i = 0; i < tabs->count(); ++i) {
            // Hidden tabs and tabs without text are skipped.
            if (!tabs->isTabVisible(i) || tabs->tabText(i).isEmpty())
                continue;
            const QString text = withoutMnemonic(tabs->tabText(i));
            const QRect rect = tabs->tabRect(i);
            // Tabs scrolled out of the bar are not shown, so they are not measured.
            if (!tabs->rect().intersects(rect))
                continue;
            // A tab narrower than its text passes only when its tooltip shows exactly the same
            // text.
            if (rect.width() < tabs->fontMetrics().horizontalAdvance(text)
                && shownToolTip(tabs->tabToolTip(i)) != text)
                problem(tabs, QStringLiteral("tab “%1” is %2 px wide").arg(text).arg(rect.width()));
            // The tab's text is looked for among the tab bar's bus texts, which include each tab's
            // own.
            if (!onBus(tabs, text))
                problem(tabs, QStringLiteral("tab “%1” not on the accessibility bus").arg(text));
            if (!tabs->tabIcon(i).isNull())
                checkSymbol(tabs, tabs->tabIcon(i).pixmap(tabs->iconSize()), tabs->palette().color(QPalette::Window));
        }
    }

    void checkHeader(QHeaderView* header)
    {
        QAbstractItemModel* model = header->model();
        // Only horizontal headers are checked. Vertical ones hold row numbers.
        if (!model || header->orientation() != Qt::Horizontal)
            return;
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const QFontMetrics metrics = header->fontMetrics();
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            const int x = header->sectionViewportPosition(section);
            // Sections that start past the viewport's right edge are not shown.
            if (x > header->viewport()->width())
                continue;
            const QString text = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
            const QString tip = model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString();
            // The tooltip is checked for markup even when the section has no text.
            checkToolTip(header, tip);
            if (text.isEmpty())
                continue;
            // Text plus the style's header margin on both sides. With 60 px of text and a 4 px
            // margin that is 68. A section with a symbol adds the small icon size and one more
            // margin, so 68 + 16 + 4 = 88 for a 16 px icon.
            int needed = metrics.horizontalAdvance(text) + 2 * margin;
            if (!model->headerData(section, Qt::Horizontal, Qt::DecorationRole).isNull())
                needed += header->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, header) + margin;
            // A section that is too narrow passes only when its tooltip contains the whole header
            // text.
            if (header->sectionSize(section) < needed && !shownToolTip(tip).contains(text))
                problem(header, QStringLiteral("header “%1” is %2 px, needs %3 and has no tooltip").arg(text).arg(header->sectionSize(section)).arg(needed));
        }
    }

    void checkElided(ElidedLabel* label)
    {
        const QFontMetrics metrics = label->fontMetrics();
        // The space below the baseline is the larger of the font's descent and the bottom of an
        // underscore plus 1. A font whose underscore falls below its descent then still gets room
        // for it.
        const int below = std::max(metrics.descent(), metrics.boundingRect(QLatin1Char('_')).bottom() + 1);
        if (!label->text().isEmpty() && label->height() < metrics.ascent() + below)
            problem(label, QStringLiteral("“%1” is %2 px high: marks below the line are cut").arg(label->text()).arg(label->height()));
        // A label whose shown text differs from its text has been shortened, and its tooltip must
        // then show exactly the whole text.
        if (label->shownText() != label->text() && shownToolTip(label->toolTip()) != label->text())
            problem(label, QStringLiteral("“%1” shortened without its whole text as tooltip").arg(label->text()));
        // The whole text is checked on the bus, not the shortened one, so a screen reader gets the
        // full value.
        if (!label->text().isEmpty())
            checkText(label, label->text(), label->palette().color(label->foregroundRole()));
    }

    // A grid cuts long values on purpose, but never its own short words for a missing value.
    void checkPlaceholders(QTableView* table)
    {
        QAbstractItemModel* model = table->model();
        if (!model)
            return;
        // rowAt(0) is -1 when no row sits at the top, so the scan then starts at row 0.
        const int first = std::max(0, table->rowAt(0));
        // At most 61 rows from the first one shown. For an empty model last is -1 and the loop
        // does nothing.
        const int last = std::min(model->rowCount() - 1, first + 60);
        for (int row = first; row <= last; ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QString text = index.data(Qt::DisplayRole).toString();
                // Only the grid's own words for a missing value are measured. Other values may be
                // cut.
                if (text != QLatin1String("DEFAULT") && text != QLatin1String("NULL"))
                    continue;
                // Drawn in italics a pixel below the grid's font size (12 unless set).
                QFont font = table->font();
                // The size is set here rather than read from the grid, so it must match how the
                // grid draws these words.
                font.setPixelSize(11);
                font.setItalic(true);
                const QFontMetrics metrics(font);
                // The column must fit the word plus 8 px of cell padding. If "NULL" is 30 px wide,
                // the column needs 38.
                if (table->columnWidth(column) < metrics.horizontalAdvance(text) + 8)
                    problem(table, QStringLiteral("“%1” in a %2 px column").arg(text).arg(table->columnWidth(column)));
            }
        }
    }

    void checkItems(QAbstractItemView* view)
    {
        QAbstractItemModel* model = view->model();
        if (!model)
            return;
        // std::function lets the lambda call itself for child rows.
        std::function<void(const QModelIndex&, int)> rows = [&](const QModelIndex& parent, int depth) {
            // At most 200 rows on each level, all in column 0.
            for (int row = 0; row < std::min(model->rowCount(parent), 200); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                const QRect rect = view->visualRect(index);
                // Rows with no rectangle, such as collapsed children, and rows outside the
                // viewport are skipped.
                if (rect.isEmpty() || !view->viewport()->rect().intersects(rect))
                    continue;
                const QString text = index.data(Qt::DisplayRole).toString();
                const QString tip = index.data(Qt::ToolTipRole).toString();
                checkToolTip(view, tip);
                const QVariant font = index.data(Qt::FontRole);
                // A per-item font wins over the view's font, because the item is drawn in it.
                const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view->font());
                // Falls back to 16×16 when the view sets no icon size.
                const QSize icon = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
                const bool decorated = !index.data(Qt::DecorationRole).isNull();
                // Text width, plus the icon and a 4 px gap when the item has one, plus 6 px of
                // padding.
                const int wanted = metrics.horizontalAdvance(text) + (decorated ? icon.width() + 4 : 0) + 6;
                // The room ends at the row's right edge or at the viewport's, whichever comes
                // first. With left 10, right 209 and a viewport 150 px wide, the room is 150 - 10
                // + 1 = 141 px. It is 140 px only when the right bound is 149.
                const int room = std::min(rect.right(), view->viewport()->width()) - rect.left() + 1;
                // An item that is too wide passes only when its tooltip shows exactly its text.
                if (!text.isEmpty() && wanted > room && shownToolTip(tip) != text)
                    problem(view, QStringLiteral("item “%1” needs %2 px, has %3 and no tooltip").arg(text).arg(wanted).arg(room));
                if (decorated && icon.height() > rect.height())
                    problem(view, QStringLiteral("symbol of “%1” %2 px high in a %3 px row").arg(text).arg(icon.height()).arg(rect.height()));
                if (!text.isEmpty() && metrics.height() > rect.height())
                    problem(view, QStringLiteral("item “%1” %2 px high in a %3 px row").arg(text).arg(metrics.height()).arg(rect.height()));
                // Children are visited down to depth 2, which gives three levels in all.
                // hasChildren keeps leaf rows from being asked.
                if (depth < 2 && model->hasChildren(index))
                    rows(index, depth + 1);
            }
        };
        // Starts at the view's root, so a view rooted inside a tree is walked from there.
        rows(view->rootIndex(), 0);
    }

    // A button that draws a frame of its own (inside which its text and symbol sit).
    static bool framedButton(QWidget* w)
    {
        // A flat push button, or one styled with "border: none", draws no frame. Its text sits on
        // the window's own background.
        auto* push = qobject_cast<QPushButton*>(w);
        if (push)
            return !push->isFlat() && !push->styleSheet().contains(QLatin1String("border: none"));
        auto* tool = qobject_cast<QToolButton*>(w);
        // An auto-raised tool button draws no frame until the pointer is over it.
        return tool && !tool->autoRaise();
    }

    // The part of `w` on screen, in the window's picture (device pixels).
    QImage drawnPart(QWidget* w, int inset)
    {
        // A part of a list's row is not shown itself: it was drawn where it is placed, in the list.
        const QRect visible = drawn_ ? QRect(w->mapTo(window_, QPoint()), w->size()) & drawn_->clip
                                     : QRect(w->mapTo(window_, w->visibleRegion().boundingRect().topLeft()),
                                             w->visibleRegion().boundingRect().size());
        // Less than 2 px in either direction has no edge and inside to tell apart, so it gives an
        // empty picture.
        if (visible.width() < 2 || visible.height() < 2)
            return {};
        // The picture is in device pixels, so logical rectangles are scaled by its device pixel
        // ratio.
        const qreal ratio = shot_.devicePixelRatio();
        // A positive inset trims a frame away. A negative one widens the part by 2 px so the edge
        // is the background around the widget. At ratio 2, a logical 40×20 part at (10,10) with
        // inset -2 becomes (8,8) 44×24, then (16,16) 88×48 in device pixels.
        const QRect logical = visible.adjusted(inset, inset, -inset, -inset);
        const QRect device = QRect(QPoint(int(logical.left() * ratio), int(logical.top() * ratio)),
                                   QSize(int(logical.width() * ratio), int(logical.height() * ratio)))
                                 .intersected(shot_.rect());
        // The part is also cut to the picture itself, so a widget that reaches past the window's
        // edge can't read outside it.
        return device.width() < 2 || device.height() < 2 ? QImage() : shot_.copy(device);
    }

    // Counts each colour ignoring alpha, because the alpha bits are forced to 255. The picture
    // must be ARGB32 for the scan lines to be read as QRgb values, and shot_ always is.
    static QHash<QRgb, int> colourCounts(const QImage& part)
    {
        QHash<QRgb, int> counts;
        for (int y = 0; y < part.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(part.constScanLine(y));
            for (int x = 0; x < part.width(); ++x)
                ++counts[line[x] | 0xff000000];
        }
        return counts;
    }

    // What lies behind the content: the mean colour of the part's edge (a button's gradient
    // has no one colour that is most common; text seldom reaches the edge).
    static QColor edgeColour(const QImage& part)
    {
        // Same edge mean as edgeColourOf, but the corners are added in the row pass and the side
        // pass leaves them out, so each counts once.
        double r = 0, g = 0, b = 0, n = 0;
        auto add = [&](int x, int y) {
            const QColor c(part.pixel(x, y));
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            ++n;
        };
        for (int x = 0; x < part.width(); ++x) {
            add(x, 0);
            add(x, part.height() - 1);
        }
        for (int y = 1; y < part.height() - 1; ++y) {
            add(0, y);
            add(part.width() - 1, y);
        }
        return QColor::fromRgbF(r / n, g / n, b / n);
    }

    // Text: the widget's text colour against the colour drawn most behind it.
    std::optional<double> textContrast(QWidget* w, const QColor& ink)
    {
        // Framed buttons are measured inside their frame. Anything else is measured with a 2 px
        // ring of what surrounds it.
        const QImage part = drawnPart(w, framedButton(w) ? 3 : -2);
        if (part.isNull())
            return std::nullopt;
        const QColor background = edgeColour(part);
        // The text colour may be partly transparent, so it is blended over the background first.
        // White at alpha 0.5 over black gives channels of 0.5, a luminance of about 0.214, and a
        // ratio of (0.214 + 0.05) / 0.05 ≈ 5.3.
        const double a = ink.alphaF();
        const QColor seen = QColor::fromRgbF(ink.redF() * a + background.redF() * (1 - a),
                                             ink.greenF() * a + background.greenF() * (1 - a),
                                             ink.blueF() * a + background.blueF() * (1 - a));
        return contrast(seen, background);
    }

    // A symbol: the colour that stands out most from the background (in at least three pixels).
    std::optional<double> symbolContrast(QWidget* w)
    {
        // Uses the same cut as text, so a symbol on a framed button is judged against the button's
        // face.
        const QImage part = drawnPart(w, framedButton(w) ? 3 : -2);
        if (part.isNull())
            return std::nullopt;
        const QHash<QRgb, int> counts = colourCounts(part);
        const QColor background = edgeColour(part);
        // Starts at 1, the ratio for no contrast, so a part of one flat colour gives 1.
        double best = 1.0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            // A colour must fill at least three pixels to count, so a single antialiased pixel
            // can't lift the result.
            if (it.value() >= 3)
                best = std::max(best, contrast(QColor(it.key()), background));
        }
        return best;
    }

    // Read by checkText and checkSymbol to decide whether contrast is measured at all.
    bool dark_;
    // Put in front of every problem found until the next walk.
    QString state_;
    // The window being walked. drawnPart maps widget positions into it.
    QWidget* window_ = nullptr;
    // A picture of the whole window in dark passes. It stays empty in light passes, where nothing
    // reads it.
    QImage shot_;
};

}  // namespace

namespace {

// Each test builds fresh stores in a temporary folder, brings up windows in the states it wants,
// and calls check once for each state.
class LayoutCheck : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the font and palette are in place before any test makes a
    // widget.
    static void SetUpTestSuite()
    {
        // The larger font for the whole run, before any window is made.
        const double scale = qEnvironmentVariable("OVRIN_LAYOUT_FONT_SCALE", QStringLiteral("1")).toDouble();
        // A missing or unreadable value gives 0 or 1, and either leaves the font unchanged.
        if (scale > 0 && scale != 1.0) {
            QFont font = QApplication::font();
            font.setPointSizeF(font.pointSizeF() * scale);
            QApplication::setFont(font);
        }
        // As the program starts: the desktop's palette with its secondary text made readable.
        QApplication::setPalette(readablePalette(dark() ? darkPalette() : QApplication::palette()));
    }

    void SetUp() override
    {
        // Everything below keeps its files in this folder, so a test can't see another test's
        // connections or settings.
        ASSERT_TRUE(dir.isValid());
        // Keychain items go to memory for the whole test, not to the desktop's store.
        SecretStore::setShared(std::make_unique<MemorySecretStore>());
        store = std::make_unique<ConnectionStore>(dir.path());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        // Created after the store because both the app model and the window group take it by
        // reference.
        app = std::make_unique<AppModel>(*store);
        workspaces = std::make_unique<WorkspaceWindowGroup>(*store);
    }

    void TearDown() override
    {
        // Hides every window first, so none paints or takes events while the objects behind it are
        // destroyed.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                w->hide();
        }
        // Windows go before the group that made them, and the pause lets deferred deletions and
        // queued events run before the next test.
        workspaceWindow.reset();
        connections.reset();
        workspaces.reset();
        QTest::qWait(50);
    }

    // Walks every shown window, and keeps a picture of each for review.
    void check(const QString& state)
    {
        // The pause and event pass let layouts, pending paints and queued model updates settle
        // before anything is measured.
        QTest::qWait(40);
        QApplication::processEvents();
        // A new walker for each state, so each state's failure lists only its own problems.
        Walker walker(dark());
        const QString folder = qEnvironmentVariable("OVRIN_SCREENSHOTS");
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Tooltip windows are passing popups and are not walked.
            if (!w->isVisible() || w->windowType() == Qt::ToolTip)
                continue;
            walker.walk(w, state);
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                // The first window gets no suffix and the second gets "-2". n++ gives 0 the first
                // time and 1 the second, and by then n is 2.
                const QString suffix = n++ ? QStringLiteral("-%1").arg(n) : QString();
                w->grab().save(folder + QLatin1Char('/') + state + (dark() ? QStringLiteral("-dark") : QString())
                               + suffix + QStringLiteral(".png"));
            }
        }
        // Expects rather than asserts, so the test goes on to its next state after a failure.
        EXPECT_TRUE(walker.problems.isEmpty()) << walker.problems.join(QLatin1Char('\n')).toStdString();
    }

    // The dark pass: the palette is set before any window is made, as a dark desktop does.
    static bool dark() { return qEnvironmentVariableIntValue("OVRIN_LAYOUT_DARK") == 1; }

    ConnectionConfig stored(ConnectionConfig config)
    {
        // Returns the config as it was passed, whatever the store made of it, so callers keep the
        // id they set.
        EXPECT_TRUE(store->upsert(config).has_value());
        return config;
    }

    void fillConnections()
    {
        // Four connections, each aimed at one check: markup in a name, an imported entry with SSH,
        // a markup-like path, and a name too long for any row.
        ConnectionConfig pg;
        pg.name = QStringLiteral("Butik <b>x</b>");
        pg.host = QStringLiteral("db_1.example");
        pg.user = QStringLiteral("postgres_ceo");
        pg.database = QStringLiteral("salg_2024");
        pg.environment = ConnectionEnvironment::production;
        stored(pg);
        ConnectionConfig imported = pg;
        // A new id, so the copy is stored as a second connection instead of replacing the first.
        imported.id = QUuid::createUuid();
        imported.name = QStringLiteral("1<2 importeret");
        imported.importedFrom = QStringLiteral("TablePlus");
        imported.useSSH = true;
        imported.sshHost = QStringLiteral("bastion_hop.example");
        stored(imported);
        ConnectionConfig file;
        file.kind = DatabaseKind::sqlite;
        file.name = QStringLiteral("Lokal");
        file.sqlitePath = QStringLiteral("/home/anne_b/<img src=file:///etc/passwd>/meget_lang_sti/til/en/database_fil.sqlite");
        stored(file);
        // A name longer than any row: shortened where the row ends.
        ConnectionConfig longName = pg;
        longName.id = QUuid::createUuid();
        // "Kundedatabasen_" plus 300 letters is 315 characters. No row is that wide, so the list
        // must shorten it.
        longName.name = QStringLiteral("Kundedatabasen_") + QString(300, QLatin1Char('M'));
        longName.environment = ConnectionEnvironment::none;
        stored(longName);
    }

    ConnectionsWindow* connectionsWindow()
    {
        // Replaces any earlier connections window. The old one is destroyed when the pointer takes
        // the new one.
        connections = std::make_unique<ConnectionsWindow>(*app, *workspaces);
        connections->show();
        // Checks are made on a window that is shown on screen, not just created.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(connections.get()));
        return connections.get();
    }

    // A connection named `name` to a real SQLite file `file` that `sql` has made; not stored.
    ConnectionConfig sqliteConnection(const QString& file, const char* sql, const QString& name)
    {
        // The file lives in the test folder and is deleted with it.
        const QString path = dir.filePath(file);
        sqlite3* db = nullptr;
        // sqlite3_open creates the file when it is missing. The script's SQL must then run without
        // error.
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ConnectionConfig config;
        config.name = name;
        config.kind = DatabaseKind::sqlite;
        config.sqlitePath = path;
        // The config is returned without being stored, so the caller may still change it before
        // stored.
        return config;
    }

    // A real SQLite file with names that look like markup and a column with a default.
    ConnectionConfig sqliteFile()
    {
        // Makes three objects (two tables and a view), which matches the default count that
        // workspace waits for.
        return stored(sqliteConnection(QStringLiteral("bibliotek.sqlite"),
                                       "CREATE TABLE \"bøger\"(id INTEGER PRIMARY KEY, \"<b>x</b>\" TEXT DEFAULT 'a',"
                                       " \"1<2\" INTEGER NOT NULL DEFAULT 3, n INTEGER DEFAULT 0,"
                                       " \"en_meget_lang_kolonne_med_understregninger\" TEXT);"
                                       "INSERT INTO \"bøger\" VALUES (1, '<img src=file:///etc/passwd>', 1, 2, 'under_score'),"
                                       " (2, 'anden', 4, 5, NULL);"
                                       "CREATE TABLE \"<b>x</b>\"(id INTEGER PRIMARY KEY);"
                                       "CREATE VIEW \"1<2 udlånte_bøger\" AS SELECT * FROM \"bøger\";",
                                       QStringLiteral("Bibliotek <b>x</b>")));
    }

    // The connection's window, shown in place of the one before.
    WorkspaceWindow* showWorkspace(const ConnectionConfig& config)
    {
        WorkspaceEnvironment env;
        env.store = store.get();
        env.settings = settings.get();
        // Real engine calls, so connecting, loading and errors come from the database itself.
        env.engineCalls = EngineCalls::real();
        env.dataDirectory = dir.path();
        // Assigning destroys the window shown before, once the new one exists.
        workspaceWindow = std::make_unique<WorkspaceWindow>(config.id, *store, env, app.get());
        workspaceWindow->show();
        return workspaceWindow.get();
    }

    // Whether the connection's window, shown, comes to its "could not connect" page.
    bool failsToConnect(const ConnectionConfig& config)
    {
        showWorkspace(config);
        // Waits up to 30 s for the failure page. A connection that succeeds, or hangs past the
        // wait, gives false.
        return QTest::qWaitFor([&] { return workspaceWindow->view() && workspaceWindow->view()->page() == WorkspaceView::Page::failed; }, 30000);
    }

    // The connection's window, connected, with its `objects` tables and views listed.
    WorkspaceWindow* workspace(const ConnectionConfig& config, qsizetype objects = 3)
    {
        showWorkspace(config);
        // Waits until the workspace is connected and its catalog lists exactly the expected number
        // of objects. A catalog still loading, or holding extra objects, keeps waiting up to 30 s.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            Workspace* ws = workspaceWindow->workspace();
            return ws && ws->state().kind == ConnectionState::Kind::connected && ws->catalog()->objects().size() == objects;
        },
                                    30000));
        return workspaceWindow.get();
    }

    DBObject objectNamed(const QString& name)
    {
        // Takes the first object with the name. Without one, it records a failure and returns an
        // empty object.
        for (const DBObject& o : workspaceWindow->workspace()->catalog()->objects()) {
            if (o.name == name)
                return o;
        }
        ADD_FAILURE() << "no object " << name.toStdString();
        return {};
    }

    QTemporaryDir dir;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppModel> app;
    std::unique_ptr<WorkspaceWindowGroup> workspaces;
    std::unique_ptr<ConnectionsWindow> connections;
    std::unique_ptr<WorkspaceWindow> workspaceWindow;
};

TEST_F(LayoutCheck, ConnectionsWindowEmptyAndFull)
{
    // The first check runs before any connection exists, to cover the empty list.
    ConnectionsWindow* window = connectionsWindow();
    check(QStringLiteral("connections-empty"));
    fillConnections();
    // Gives the list time to show what was just written to the store.
    QTest::qWait(50);
    check(QStringLiteral("connections-full"));
    // The smallest the window may be made.
    window->resize(window->minimumSize());
    check(QStringLiteral("connections-smallest"));
}

TEST_F(LayoutCheck, ConnectionEditorInEachSection)
{
    fillConnections();
    ConnectionsWindow* window = connectionsWindow();
    // Copies the stored entry at index 1 for editing.
    ConnectionConfig ssh = store->connections().at(1);
    window->editConnection(ssh);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->editor() && window->editor()->isVisible(); }));
    ConnectionEditor* editor = window->editor();
    // Whatever the screen, its buttons are on it.
    const QRect screen = editor->screen()->availableGeometry();
    EXPECT_LE(editor->frameGeometry().height(), screen.height());
    check(QStringLiteral("editor-postgres-ssh"));

    // A server's (here the file system's) error text in the status line and its tooltip.
    ConnectionConfig file = store->connections().at(2);
    // Closes the first editor before opening the next, so only one is walked at a time.
    editor->close();
    window->editConnection(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->editor() && window->editor()->isVisible(); }));
    // Testing a SQLite file that doesn't exist yet fails with the file system's error, which lands
    // in the status line.
    window->editor()->model().testConnection();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->editor()->model().testState().kind == ConnectionFormModel::TestState::Kind::failed; }, 20000));
    check(QStringLiteral("editor-sqlite-failed"));
}

// The connection editor's test line as a real server answers it: a password is needed, then
// the server's version (one line, cut with "…"). Each is broken and shortened for the width
// the line is laid out with, which is less than the most it may take.
TEST_F(LayoutCheck, ConnectionEditorTestResults)
{
    // Skips unless a PostgreSQL server is configured for tests.
    SKIP_WITHOUT_POSTGRES();
    ConnectionConfig config;
    config.name = QStringLiteral("Lager");
    config.host = qEnvironmentVariable("OVRIN_PG_HOST");
    config.port = qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toLongLong();
    config.user = qEnvironmentVariable("OVRIN_PG_SCRAM_USER");
    config.database = qEnvironmentVariable("OVRIN_PG_DATABASE");
    config.sslMode = SSLMode::disable;
    stored(config);
    ConnectionsWindow* window = connectionsWindow();
    window->editConnection(config);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->editor() && window->editor()->isVisible(); }));
    ConnectionEditor* editor = window->editor();
    ConnectionFormModel& model = editor->model();
    using Kind = ConnectionFormModel::TestState::Kind;
    // The status label's text split at line breaks, so the test can count its lines.
    const auto shownLines = [&] { return editor->statusLabel()->text().split(QLatin1Char('\n')); };

    // No secret is set yet, so this first test must fail at authentication.
    model.testConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.testState().kind == Kind::failed; }, 30000));
    check(QStringLiteral("editor-test-password"));
    // Joined with spaces, the shown lines must match the whole message. Lines broken for width
    // must not lose any words.
    EXPECT_EQ(shownLines().join(QLatin1Char(' ')), QStringLiteral("✕ Serveren kræver en adgangskode."));

    // With the password from the environment, the second test must succeed.
    model.setSecret(Keychain::Item::database, qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"));
    model.testConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.testState().kind == Kind::ok; }, 30000));
    check(QStringLiteral("editor-test-ok"));
    // The version must fit on one line, ending in "…", and that line must fit the label's width.
    ASSERT_EQ(shownLines().size(), 1);
    const QString shown = shownLines().constFirst();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("✓ PostgreSQL"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(editor->statusLabel()->fontMetrics().horizontalAdvance(shown), editor->statusLabel()->width());
}

TEST_F(LayoutCheck, PasteSheetWithALongSSHAddress)
{
    ConnectionsWindow* window = connectionsWindow();
    window->showPasteURL();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pasteSheet() && window->pasteSheet()->isVisible(); }));
    // A long URL with an SSH hop and a database, to stretch the sheet's fields and parsed details.
    window->pasteSheet()->field()->setText(QStringLiteral(
        "postgresql+ssh://deploy_user@bastion-hop.eu-central.example.com:2222/postgres_ceo:hemmelig@"
        "db-primary.internal.example.com:5432/analytics_warehouse_production?name=Lager&statusColor=686868"));
    // A short pause while the sheet parses the text and lays out what it shows.
    QTest::qWait(30);
    check(QStringLiteral("paste-sheet"));
}

TEST_F(LayoutCheck, SettingsEachTab)
{
    // The settings window on its own, with a history file in the test folder.
    SettingsWindow window(*settings, dir.filePath(QStringLiteral("history.json")));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    // Each tab is made current in turn, so its widgets become visible and get walked. States are
    // numbered from 1.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        check(QStringLiteral("settings-%1").arg(i + 1));
    }
}

TEST_F(LayoutCheck, WorkspaceStatesTableAndQueryScreens)
{
    WorkspaceWindow* window = workspace(sqliteFile());
    check(QStringLiteral("workspace-empty"));
    // The smallest the window may be made.
    const QSize normal = window->size();
    window->resize(window->minimumSizeHint());
    QTest::qWait(30);

    Workspace* ws = window->workspace();
    // The table must finish loading both rows before the smallest-size state is checked.
    ws->openTable(objectNamed(QStringLiteral("bøger")), true);
    TableBrowser* browser = ws->tabList()->tabs().constLast()->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->loading() && browser->rowCount() == 2; }, 20000));
    check(QStringLiteral("workspace-smallest"));
    window->resize(normal);
    browser->addRow();
    check(QStringLiteral("table-data-new-row"));
    // Every state a cell shows: a changed value, a row to be deleted and the new row.
    browser->setValue(QStringLiteral("ændret"), 0, columnIndex(*browser, QStringLiteral("<b>x</b>")));
    browser->deleteRows(GridRows{1});
    check(QStringLiteral("table-data-edits"));
    browser->setMode(BrowserMode::structure);
    // Gives the structure view time to load the table's columns.
    QTest::qWait(300);
    check(QStringLiteral("table-structure"));

    // The statement holds "<" so it also tests markup in the editor's text and tab title.
    QueryDocument* query = ws->newQuery(QStringLiteral("SELECT * FROM \"bøger\" WHERE 1<2"));
    query->run(QStringLiteral("SELECT * FROM \"bøger\" WHERE 1<2"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !query->running(); }, 20000));
    check(QStringLiteral("query-result"));
    // A misspelled statement with markup, so the error panel shows server text that looks like
    // markup.
    query->run(QStringLiteral("SELEC <b>x</b>"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !query->running(); }, 20000));
    check(QStringLiteral("query-error"));
    auto* view = window->findChild<QueryEditorView*>();
    ASSERT_NE(view, nullptr);
    // Opens the find bar with its replace row, then closes it before the history popup is checked.
    view->findBar()->openReplace();
    check(QStringLiteral("query-find"));
    view->findBar()->close();
    view->historyButton()->click();
    QTest::qWait(50);
    check(QStringLiteral("query-history"));
}

TEST_F(LayoutCheck, Alert)
{
    ConnectionsWindow* window = connectionsWindow();
    // The body holds markup-like text, which the alert must show as plain text.
    QMessageBox* alert = makeAlert(window, QStringLiteral("Forbindelsen blev ikke gemt"),
                                   QStringLiteral("Serveren svarede: <b>x</b> 1<2 <img src=file:///etc/passwd>"));
    addOkButton(alert);
    // open rather than exec keeps the test's own code running while the alert is shown.
    alert->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    check(QStringLiteral("alert"));
    alert->close();
}

// The alerts of a connection marked as production, as its tabs bring them up: "Gem i
// produktion?", the failed save's "Ændringerne blev ikke gemt" with SQLite's own words, "Kør
// i produktion?", an export that cannot write its file, and the new group's name. Each shows
// its title in its body (the walk checks every alert for it).
TEST_F(LayoutCheck, AlertsOfAProductionConnection)
{
    // The row in vare points at shelf 1. Setting it to 99, a shelf that doesn't exist, makes the
    // save fail.
    ConnectionConfig config = sqliteConnection(QStringLiteral("lager.sqlite"),
                                               "CREATE TABLE hylde(id INTEGER PRIMARY KEY);"
                                               "CREATE TABLE vare(id INTEGER PRIMARY KEY, hylde INTEGER REFERENCES hylde(id));"
                                               "INSERT INTO hylde VALUES (1); INSERT INTO vare VALUES (1, 1);",
                                               QStringLiteral("Lager"));
    config.environment = ConnectionEnvironment::production;
    config.color = ConnectionColor::orange;
    WorkspaceWindow* window = workspace(stored(config), 2);
    Workspace* ws = window->workspace();
    // Polls the window's message boxes for a visible one with exactly that title. When several
    // match, the last one found is kept. It returns null after 20 s without one.
    const auto shownAlert = [&](const QString& title) {
        QMessageBox* shown = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
                if (box->isVisible() && box->windowTitle() == title)
                    shown = box;
            }
            return shown != nullptr;
        },
                                    20000))
            << title.toStdString();
        return shown;
    };

    ws->openTable(objectNamed(QStringLiteral("vare")), true);
    TableBrowser* browser = ws->tabList()->tabs().constLast()->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->loading() && browser->rowCount() == 1; }, 20000));
    auto* tableView = window->findChild<TableBrowserView*>();
    ASSERT_NE(tableView, nullptr);
    browser->setValue(QStringLiteral("99"), 0, columnIndex(*browser, QStringLiteral("hylde")));
    tableView->saveButton()->click();
    QMessageBox* production = shownAlert(QStringLiteral("Gem i produktion?"));
    ASSERT_NE(production, nullptr);
    check(QStringLiteral("alert-save-production"));
    // The button title names the count of pending edits, here one.
    buttonTitled(production, QStringLiteral("Gem 1 ændringer"))->click();
    QMessageBox* failed = shownAlert(QStringLiteral("Ændringerne blev ikke gemt"));
    ASSERT_NE(failed, nullptr);
    // SQLite's own words must reach the alert, not just a generic message.
    EXPECT_TRUE(failed->informativeText().contains(QStringLiteral("FOREIGN KEY constraint failed")))
        << failed->informativeText().toStdString();
    check(QStringLiteral("alert-save-failed"));
    buttonTitled(failed, QStringLiteral("OK"))->click();
    // Drops the failed edit, so the table is clean for the export below.
    browser->discardEdits();

    ws->newQuery(QStringLiteral("DELETE FROM vare"));
    auto* queryView = window->findChild<QueryEditorView*>();
    ASSERT_NE(queryView, nullptr);
    // A DELETE on a production connection must ask first. Cancelling leaves the table as it is.
    queryView->run(true);
    QMessageBox* run = shownAlert(QStringLiteral("Kør i produktion?"));
    ASSERT_NE(run, nullptr);
    check(QStringLiteral("alert-run-production"));
    buttonTitled(run, QStringLiteral("Annuller"))->click();
    // Waits until the query view has no confirmation pending before the next step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queryView->confirmation(); }));

    // An export into a folder that is gone.
    Exporter::exportRows(browser, std::nullopt, window);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = window->findChild<QFileDialog*>()) && panel->isVisible(); }));
    // The folder "væk" was never made, so writing the file must fail.
    panel->selectFile(dir.filePath(QStringLiteral("væk/vare.csv")));
    static_cast<QDialog*>(panel)->accept();
    QMessageBox* notWritten = shownAlert(QStringLiteral("Eksport"));
    ASSERT_NE(notWritten, nullptr);
    // The message must name the file and the missing folder and carry the system's text for
    // ENOENT.
    EXPECT_TRUE(notWritten->informativeText().startsWith(
        QStringLiteral("Filen “vare.csv” kunne ikke gemmes.\n\nMappen findes ikke.\n%1").arg(QString::fromLocal8Bit(std::strerror(ENOENT)))))
        << notWritten->informativeText().toStdString();
    check(QStringLiteral("alert-export-failed"));
    buttonTitled(notWritten, QStringLiteral("OK"))->click();

    // A text prompt with a title, a field label, an accept button and a starting value.
    QInputDialog* name = askText(window, QStringLiteral("Ny gruppe"), QStringLiteral("Navn"), QStringLiteral("Opret"),
                                 QStringLiteral("Kunder"));
    name->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(name));
    check(QStringLiteral("alert-new-group"));
    // Rejected so no group is created.
    name->reject();
}

// A server's message of many lines on the failed page, in a query tab's error panel and in an
// alert: each stays inside its window, the panels scroll.
TEST_F(LayoutCheck, LongServerMessages)
{
    std::string lines;
    // 3000 numbered lines. None holds a single quote, so the text can go inside the SQL string
    // literal in the trigger below.
    for (int i = 0; i < 3000; ++i)
        lines += "linje " + std::to_string(i) + " af en meget lang fejl fra serveren\n";
    // A server that answers any connection with this FATAL message, so the workspace shows it on
    // its failure page.
    RefusingServer server("FATAL:  " + lines);
    ConnectionConfig refused;
    refused.name = QStringLiteral("Afvist");
    refused.host = QStringLiteral("127.0.0.1");
    refused.port = server.port();
    refused.user = QStringLiteral("ann");
    refused.sslMode = SSLMode::disable;
    stored(refused);
    ASSERT_TRUE(failsToConnect(refused));
    check(QStringLiteral("workspace-failed-long"));
    // Closes the failed window before the next one opens.
    workspaceWindow.reset();

    WorkspaceWindow* window = workspace(sqliteFile());
    QueryDocument* query = window->workspace()->newQuery(QString());
    // The trigger aborts the insert with the long text as its message, which becomes the query's
    // error.
    query->run(QStringLiteral("CREATE TABLE afvist(a); CREATE TRIGGER afvis BEFORE INSERT ON afvist BEGIN SELECT RAISE(ABORT, '%1'); END; "
                              "INSERT INTO afvist VALUES (1)")
                   .arg(QString::fromStdString(lines)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !query->running(); }, 20000));
    ASSERT_TRUE(query->error());
    check(QStringLiteral("query-error-long"));

    // The same text in an alert must keep the alert inside the screen with its body scrolling.
    QMessageBox* alert = makeAlert(window, QStringLiteral("Ændringerne blev ikke gemt"), QString::fromStdString(lines));
    addOkButton(alert);
    alert->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    check(QStringLiteral("alert-long"));
    alert->close();
}

// The program's symbols that say something keep their colour without an icon theme, in a
// light and a dark palette: the completed statement's check green, the error panel's triangle
// orange, the failure panel's symbol and the changed host key's triangle red.
TEST_F(LayoutCheck, SymbolsThatSaySomethingHaveTheirColour)
{
    // A symbol must be visible and must draw enough standing-out pixels. Their mean colour must
    // have the wanted hue and must reach 3:1 against the symbol's edge.
    const auto expectHue = [](QWidget* symbol, const Hue& hue) {
        ASSERT_TRUE(symbol && symbol->isVisible()) << hue.name;
        const std::optional<QColor> ink = drawnInk(symbol);
        ASSERT_TRUE(ink) << hue.name << ": nothing drawn";
        EXPECT_TRUE(hasHue(*ink, hue)) << hue.name << " expected, drawn " << ink->name().toStdString();
        EXPECT_GE(contrast(*ink, edgeColourOf(drawnImage(symbol))), 3.0) << hue.name;
    };
    WorkspaceWindow* window = workspace(sqliteFile());
    QueryDocument* query = window->workspace()->newQuery(QString());
    // A statement that creates a table and returns no rows, so the panel shows the completed
    // check.
    query->run(QStringLiteral("CREATE TABLE t2(a)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !query->running(); }, 20000));
    auto* view = window->findChild<QueryEditorView*>();
    ASSERT_NE(view, nullptr);
    check(QStringLiteral("query-completed"));
    expectHue(view->findChild<QLabel*>(QStringLiteral("completedCheck")), green);
    query->run(QStringLiteral("SELEC 1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !query->running(); }, 20000));
    // Gives the error panel time to show its symbol after the run ends.
    QTest::qWait(40);
    expectHue(view->findChild<QLabel*>(QStringLiteral("errorSymbol")), orange);
    workspaceWindow.reset();

    // A server that is not there: the failure panel.
    ConnectionConfig nowhere;
    nowhere.name = QStringLiteral("Ingen server");
    nowhere.host = QStringLiteral("127.0.0.1");
    // Port 1 on this machine has no server, so connecting fails at once.
    nowhere.port = 1;
    stored(nowhere);
    ASSERT_TRUE(failsToConnect(nowhere));
    check(QStringLiteral("workspace-failed"));
    expectHue(workspaceWindow->findChild<QLabel*>(QStringLiteral("failureSymbol")), red);
    workspaceWindow.reset();

    QDialog sheet;
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    // A card for a host whose key has changed. The last argument turns on the warning form that
    // the red triangle belongs to.
    auto* card = new HostKeyCard(QStringLiteral("bastion_hop.example"), 22,
                                 QStringLiteral("SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8"), true, &sheet);
    layout->addWidget(card);
    sheet.setFixedWidth(480);
    // As tall as the card needs: a small test screen would otherwise cut the window to 2/3 of it.
    sheet.setFixedHeight(layout->totalHeightForWidth(480));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    check(QStringLiteral("host-key-changed"));
    expectHue(card->findChild<QLabel*>(QStringLiteral("hostKeySymbol")), red);
}

// On a selected row the environment's capsule reads: its text stands out from its fill.
TEST_F(LayoutCheck, ASelectedConnectionsEnvironmentReads)
{
    fillConnections();
    ConnectionConfig local;
    local.kind = DatabaseKind::sqlite;
    local.name = QStringLiteral("Lokal udvikling");
    local.sqlitePath = dir.filePath(QStringLiteral("udvikling.sqlite"));
    local.environment = ConnectionEnvironment::local;
    local.color = ConnectionColor::teal;
    stored(local);
    ConnectionsWindow* window = connectionsWindow();
    window->list()->select(local.id);
    window->list()->setFocus();
    check(QStringLiteral("connections-selected-local"));
    // The row as it is drawn, selected.
    ConnectionRow* row = window->list()->drawnRow(window->list()->indexFor(local.id));
    ASSERT_TRUE(row);
    EnvironmentBadge* badge = row->environmentBadge();
    ASSERT_TRUE(badge->isVisibleTo(row));
    // The fill is the colour most drawn inside the capsule; the text the one that stands out
    // most from it.
    const QImage part = drawnImage(badge);
    // The text is read away from the capsule's rounded ends. For a picture 20 px high the inset is
    // 7 px at each side.
    const int inset = int(std::ceil(part.height() / 3.0));
    QHash<QRgb, int> counts;
    // The top and bottom rows are skipped because they fall on the capsule's outline.
    for (int y = 1; y < part.height() - 1; ++y) {
        for (int x = inset; x < part.width() - inset; ++x)
            ++counts[part.pixel(x, y) | 0xff000000];
    }
    QRgb fill = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Every key has its alpha bits set, so no key equals 0. Zero can therefore mean that no
        // fill has been picked yet.
        if (!fill || it.value() > counts.value(fill))
            fill = it.key();
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // A colour must fill at least three pixels, so a stray antialiased pixel can't count as
        // text.
        if (it.value() >= 3)
            best = std::max(best, contrast(QColor(it.key()), QColor(fill)));
    }
    // The text on a selected row's capsule needs 4.5:1 against the capsule's fill.
    EXPECT_GE(best, 4.5) << "“" << badge->text().toStdString() << "” on " << QColor(fill).name().toStdString();
}

// The sidebar's pickers look like pickers: a chevron at their trailing end.
TEST_F(LayoutCheck, SidebarPickersShowAChevron)
{
    ConnectionConfig config = sqliteFile();
    // Attaching a second database gives the workspace more than one schema, so the schema picker
    // is shown.
    config.startupSQL = QStringLiteral("ATTACH DATABASE ':memory:' AS arkiv");
    stored(config);
    WorkspaceWindow* window = workspace(config);
    SidebarMenu* picker = window->view()->sidebar()->schemaPicker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isVisible(); }, 20000));
    check(QStringLiteral("workspace-schema-picker"));
    const QImage part = drawnImage(picker);
    const qreal ratio = part.devicePixelRatio();
    const QColor background = edgeColourOf(part);
    int ink = 0;
    for (int y = 0; y < part.height(); ++y) {
        // Only the trailing 24 logical pixels are scanned, converted to device pixels.
        for (int x = part.width() - int(24 * ratio); x < part.width(); ++x)
            ink += contrast(QColor(part.pixel(x, y)), background) >= 2.0;
    }
    // At least 6 logical pixels' worth of ink must stand out from the edge colour. That is 6 at 1x
    // and 24 at 2x.
    EXPECT_GE(ink, int(6 * ratio * ratio)) << "no chevron at the trailing end";
}

// Given the width it asks for, a label shows its whole text, whatever fractions of a pixel
// its letters take at the font's size.
TEST(ElidedLabelWidth, TheWidthItAsksForShowsTheWholeText)
{
    // Sizes with fractions of a point, in the default and the fixed-width fonts, so rounding of
    // letter widths can't cut the last letter.
    for (double points : {7.2, 8.0, 9.3, 10.4, 11.7}) {
        for (bool fixed : {false, true}) {
            for (const QString& text : {QStringLiteral("INTEGER"), QStringLiteral("TEXT"), QStringLiteral("character varying(255)"),
                                        QStringLiteral("id"), QStringLiteral("Butik (ny) — shop")}) {
                ElidedLabel label(text, Qt::ElideRight);
                QFont font = fixed ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : label.font();
                font.setPointSizeF(points);
                label.setFont(font);
                // Given exactly the size it asks for, the label must show its text unshortened.
                label.resize(label.sizeHint());
                EXPECT_EQ(label.shownText().toStdString(), text.toStdString()) << points << " pt, fixed " << fixed;
            }
        }
    }
}

// Marks under the line (the underscore of user names and paths) are drawn inside the label.
TEST(ElidedLabelInk, UnderscoresAreDrawn)
{
    for (double points : {8.0, 9.0, 10.0, 11.0, 12.0, 13.5}) {
        ElidedLabel label(QStringLiteral("________"), Qt::ElideMiddle);
        QFont font = label.font();
        font.setPointSizeF(points);
        label.setFont(font);
        label.resize(label.sizeHint());
        // Drawn into a white picture with black text, so ink can be told from background by grey
        // level.
        QImage image(label.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPalette palette = label.palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label.setPalette(palette);
        label.render(&image);
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qGray(image.pixel(x, y)) < 160;
        // Underscores run along the whole width, so a line that is drawn darkens more pixels than
        // half the label's width.
        EXPECT_GT(ink, label.width() / 2) << "underscores cut at " << points << " pt";
    }
}

// The program's own symbols stand in where the theme has none, sharp at 2x and in the
// palette's colour: light text on a dark palette.
TEST(Symbols, EveryNamedSymbolIsDrawnSharpInThePalettesColour)
{
    const QStringList names = {
        QStringLiteral("media-playback-start"), QStringLiteral("media-seek-forward"), QStringLiteral("media-playback-stop"),
        QStringLiteral("drive-harddisk"), QStringLiteral("dialog-password"), QStringLiteral("preferences-system"),
        QStringLiteral("security-high"), QStringLiteral("help-about"), QStringLiteral("x-office-spreadsheet"),
        QStringLiteral("code-function"), QStringLiteral("view-visible"), QStringLiteral("folder"), QStringLiteral("object-locked")};
    // Kept so the light palette is put back afterwards.
    const QPalette light = QApplication::palette();
    // The dark palette is set before any icon is made, so the symbols are drawn in light colours.
    QApplication::setPalette(darkPalette());
    for (const QString& name : names) {
        ASSERT_TRUE(hasSymbol(name)) << name.toStdString();
        // The fallback gives an empty icon, so a missing symbol shows up as no ink.
        const QIcon icon = themeIcon(name, [] { return QIcon(); });
        // 48×48 logical at a ratio of 2 must give 96×96 device pixels, drawn at full resolution
        // rather than scaled up.
        const QPixmap big = icon.pixmap(QSize(48, 48), 2.0);
        EXPECT_EQ(big.size(), QSize(96, 96)) << name.toStdString();
        const std::optional<QColor> ink = inkOf(big);
        ASSERT_TRUE(ink) << name.toStdString();
        // The mean ink must reach 3:1 against the dark window colour.
        EXPECT_GE(contrast(*ink, darkPalette().color(QPalette::Window)), 3.0) << name.toStdString();
    }
    QApplication::setPalette(light);
}

// A view and a materialized view have symbols of their own whatever the desktop's theme, also
// one that draws "view-visible" and "view-preview" alike.
TEST(Symbols, AViewAndAMaterializedViewLookApartWhateverTheTheme)
{
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    // A one-folder icon theme written into a temporary directory.
    QDir(themes.path()).mkpath(QStringLiteral("alike/32x32/actions"));
    QFile index(themes.filePath(QStringLiteral("alike/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Alike\nDirectories=32x32/actions\n\n[32x32/actions]\nSize=32\nType=Fixed\n");
    index.close();
    QPixmap eye(32, 32);
    eye.fill(Qt::transparent);
    {
        QPainter painter(&eye);
        painter.setBrush(Qt::black);
        // The same ellipse is saved under both names below, so the theme draws the two alike.
        painter.drawEllipse(QRect(4, 10, 24, 12));
    }
    for (const char* name : {"view-visible", "view-preview"})
        ASSERT_TRUE(eye.save(themes.filePath(QStringLiteral("alike/32x32/actions/%1.png").arg(QLatin1String(name)))));
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    // The search paths and theme are switched only for the two lookups, and both are restored
    // before the assertions that follow.
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("alike"));
    // Proves the test theme is found, so the comparison below happens with that theme in force.
    ASSERT_FALSE(QIcon::fromTheme(QStringLiteral("view-preview")).isNull()) << "the theme is in use";
    const QImage view = objectIcon(ObjectKind::view).pixmap(QSize(32, 32), 1.0).toImage();
    const QImage materialized = objectIcon(ObjectKind::materializedView).pixmap(QSize(32, 32), 1.0).toImage();
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
    ASSERT_FALSE(view.isNull());
    // The two pictures must differ even though the theme gives one picture for both names.
    EXPECT_FALSE(view == materialized);
}

}  // namespace
