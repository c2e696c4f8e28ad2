#include "Controls.h"

#include "AnsiText.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QGlyphRun>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

void drawBevel(QPainter &p, QRect r, const QColor &topLeft, const QColor &bottomRight)
{
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

QString firstLine(const QString &caption)
{
    qsizetype end = 0;
    while (end < caption.size() && caption[end] != QLatin1Char('\r')
           && caption[end] != QLatin1Char('\n'))
        ++end;
    return caption.left(end);
}

// A tab goes on to the next multiple of 8 columns, as on a terminal; QPainter's own tab
// stops come out as one blank in this single-line band.
QString expandTabs(const QString &line)
{
    if (!line.contains(QLatin1Char('\t')))
        return line;
    QString expanded;
    for (QChar c : line) {
        if (c == QLatin1Char('\t'))
            expanded += QString(8 - expanded.size() % 8, QLatin1Char(' '));
        else
            expanded += c;
    }
    return expanded;
}

// A radio item answers a click anywhere in its row, as the group's items always have.
class TGroupButton : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

} // namespace

TPanel::TPanel(const QString &caption, Edge edge, QWidget *parent)
    : QFrame(parent), m_caption(caption), m_edge(edge), m_line(firstLine(caption)),
      m_shown(expandTabs(m_line))
{
    setAccessibleName(caption);
    // The face covers the whole panel: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frame.setSingleShot(true);
    QObject::connect(&m_frame, &QTimer::timeout, this, [this] { paintSoon(); });
}

TPanel::~TPanel() = default;

void TPanel::SetCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    const QString line = firstLine(caption);
    if (line == m_line)
        return; // the band and the name stay as they are
    m_line = line;
    m_shown = expandTabs(line);
    m_text.reset();
    setAccessibleName(line);
    paintSoon();
}

void TPanel::paintSoon()
{
    if (!isVisible())
        return; // shown, it is painted anyway
    // Waiting for the window's next update would cost the reading up to a frame on its way
    // to the screen; painting it at once costs a paint per reading, so at most one a frame.
    constexpr qint64 FrameMs = 16;
    const qint64 since = m_painted.isValid() ? m_painted.elapsed() : FrameMs;
    if (since >= FrameMs) {
        m_frame.stop();
        // Only the glyphs that changed: a new reading is mostly its last digits, and the
        // whole face is several times the pixels the window then sends the display.
        const QRegion area = changedArea();
        if (area.isEmpty()) {
            m_onFace = m_text; // the same glyphs in the same places
            m_onFaceAt = place(*m_text);
            return;
        }
        m_repainting = true;
        repaint(area);
        m_repainting = false;
    } else if (!m_frame.isActive()) {
        m_frame.start(int(FrameMs - since));
    }
}

QRect TPanel::inside() const
{
    const int depth = m_edge == Edge::SunkenWithRaisedBevel ? 3 : 1;
    return rect().adjusted(depth, depth, -depth, -depth);
}

void TPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_text.reset();
    QFrame::changeEvent(event);
}

void TPanel::hideEvent(QHideEvent *event)
{
    m_onFace.reset(); // whatever is shown in its place overwrites the face
    QFrame::hideEvent(event);
}

const TPanel::Text &TPanel::text()
{
    if (!m_text)
        m_text = layOut();
    return *m_text;
}

TPanel::Placement TPanel::place(const Text &text) const
{
    // Only the first line falls into the band; a line too wide is cut off on both sides. As
    // drawText(band, AlignHCenter | AlignVCenter | TextSingleLine) draws it, but laid out once
    // per text and font: the same glyphs give the width and the picture.
    const QRect r = inside();
    QRect band(r.left(), r.top() + (r.height() - text.lineHeight) / 2, r.width(), text.lineHeight);
    if (text.width > band.width()) {
        band.setLeft(band.left() - (text.width - band.width()) / 2);
        band.setWidth(text.width);
    }
    const qreal top = band.top() + (band.height() - text.height) / 2;
    const QRectF bounds(band.left() + (band.width() - text.naturalWidth) / 2, top,
                        text.naturalWidth, text.height);
    Placement placement;
    placement.clip = QRectF(band).contains(bounds) ? r : r & band;
    placement.at = QPointF(band.left() + (band.width() - text.advance) / 2, top);
    return placement;
}

QRegion TPanel::changedArea()
{
    const Text &now = text();
    const Placement nowAt = place(now);
    if (!m_onFace || m_onFaceAt.clip != nowAt.clip)
        return inside();
    const Text &before = *m_onFace;
    // A reading is a few dozen glyphs; a line that came without an end (thousands, most of
    // them cut off) is cheaper painted whole than compared.
    constexpr qsizetype MostGlyphs = 256;
    auto glyphs = [](const Text &text) {
        qsizetype n = 0;
        for (const QGlyphRun &run : text.runs)
            n += run.glyphIndexes().size();
        return n;
    };
    if (glyphs(before) > MostGlyphs || glyphs(now) > MostGlyphs)
        return inside();
    // A glyph's box, with room for antialiasing and a bold made from the regular face. The
    // run's lists are taken once: each call of its getters copies one.
    const int margin = 2 + now.lineHeight / 16;
    QRegion area;
    auto add = [&](const QRawFont &font, quint32 glyph, QPointF at) {
        area += font.boundingRect(glyph).translated(at).toAlignedRect().adjusted(-margin, -margin,
                                                                                 margin, margin);
    };
    auto addAll = [&](const Text &text, QPointF at) {
        for (const QGlyphRun &run : text.runs) {
            const QRawFont font = run.rawFont();
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype k = 0; k < indexes.size(); ++k)
                add(font, indexes[k], at + positions[k]);
        }
    };
    // Lines drawn along a run follow its length, not its glyphs.
    constexpr auto Lines = QGlyphRun::Overline | QGlyphRun::Underline | QGlyphRun::StrikeOut;
    bool alike = before.runs.size() == now.runs.size();
    for (qsizetype i = 0; alike && i < now.runs.size(); ++i) {
        const QGlyphRun &a = before.runs[i], &b = now.runs[i];
        alike = a.rawFont() == b.rawFont() && a.glyphIndexes().size() == b.glyphIndexes().size()
            && !(a.flags() & Lines) && !(b.flags() & Lines);
    }
    if (!alike) {
        addAll(before, m_onFaceAt.at);
        addAll(now, nowAt.at);
    } else {
        for (qsizetype i = 0; i < now.runs.size(); ++i) {
            const QRawFont font = now.runs[i].rawFont(); // the same in both, as compared above
            const QList<quint32> was = before.runs[i].glyphIndexes();
            const QList<quint32> is = now.runs[i].glyphIndexes();
            const QList<QPointF> wasAt = before.runs[i].positions();
            const QList<QPointF> isAt = now.runs[i].positions();
            for (qsizetype k = 0; k < is.size(); ++k) {
                const QPointF from = m_onFaceAt.at + wasAt[k], to = nowAt.at + isAt[k];
                if (was[k] == is[k] && from == to)
                    continue;
                add(font, was[k], from);
                add(font, is[k], to);
            }
        }
    }
    return area & nowAt.clip;
}

void TPanel::paintEvent(QPaintEvent *event)
{
    m_painted.start();
    QPainter p(this);
    const QPalette &pal = palette();
    p.fillRect(event->rect(), pal.color(QPalette::Window));

    // A new reading repaints the inside only; the edges are painted when they are exposed.
    const QRect r = inside();
    if (!r.contains(event->rect())) {
        const QColor light = pal.color(QPalette::Light);
        const QColor shadow = pal.color(QPalette::Mid);
        const QRect outer = rect();
        if (m_edge == Edge::SunkenWithRaisedBevel) {
            // Sunken edge two pixels deep, then a raised bevel one pixel wide.
            drawBevel(p, outer, shadow, light);
            drawBevel(p, outer.adjusted(1, 1, -1, -1), pal.color(QPalette::Dark).darker(150),
                      pal.color(QPalette::Midlight));
            drawBevel(p, outer.adjusted(2, 2, -2, -2), light, shadow);
        } else {
            drawBevel(p, outer, light, shadow);
        }
    }

    const Text &shown = text();
    const Placement at = place(shown);
    // Our own repaint covers every change: the face shows the current text after it. Any
    // other paint of the face while a change waits may be the window's (the face becomes a
    // mix of both texts) or a grab's (it stays as it was): either way, what it shows is
    // not known, and the next reading repaints all of it.
    if (m_repainting) {
        m_onFace = m_text;
        m_onFaceAt = at;
    } else if ((m_onFace != m_text || m_onFaceAt != at) && event->region().intersects(r)) {
        m_onFace.reset();
    }
    if (shown.runs.isEmpty())
        return;
    p.setClipRect(at.clip);
    p.setPen(pal.color(QPalette::WindowText));
    for (const QGlyphRun &run : shown.runs)
        p.drawGlyphRun(at.at, run);
}

std::shared_ptr<const TPanel::Text> TPanel::layOut() const
{
    QTextLayout layout(m_shown, font(), const_cast<TPanel *>(this));
    QTextOption option;
    option.setAlignment(Qt::AlignLeft);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    auto text = std::make_shared<Text>();
    text->runs = layout.glyphRuns();
    text->advance = line.horizontalAdvance();
    text->width = qRound(text->advance);
    text->naturalWidth = line.naturalTextWidth();
    text->height = line.ascent() + line.descent();
    text->lineHeight = fontMetrics().height();
    return text;
}

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent)
    : QGroupBox(caption, parent)
{
    setAccessibleName(caption);
    m_group.setExclusive(true);
    int id = 0;
    for (const QString &item : items) {
        auto *button = new TGroupButton(item, this);
        button->setAccessibleName(item);
        m_group.addButton(button, id++);
    }
    // Mouse clicks and keyboard choices both arrive as clicks; the program's own changes
    // go through SetItemIndex and never reach here.
    connect(&m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (id == m_lastIndex)
            return;
        m_lastIndex = id;
        if (OnClick)
            OnClick(id);
    });
    placeItems();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < 0) {
        if (QAbstractButton *checked = m_group.checkedButton()) {
            m_group.setExclusive(false);
            checked->setChecked(false);
            m_group.setExclusive(true);
        }
    } else if (QAbstractButton *button = m_group.button(index)) {
        button->setChecked(true);
    }
    m_lastIndex = m_group.checkedId();
}

QList<QRadioButton *> TRadioGroup::buttons() const
{
    QList<QRadioButton *> buttons;
    for (QAbstractButton *b : m_group.buttons())
        buttons << static_cast<QRadioButton *>(b);
    return buttons;
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    placeItems();
}

void TRadioGroup::placeItems()
{
    // One column, the items spread evenly over the space below the caption.
    const auto buttons = m_group.buttons();
    if (buttons.isEmpty())
        return;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect area
        = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const int step = qMax(1, area.height() / int(buttons.size()));
    int height = 0;
    for (QAbstractButton *b : buttons)
        height = qMax(height, b->sizeHint().height());
    // Each item is exactly one row high, even where its own height is more, so that rows
    // never overlap and a click chooses the item whose row it falls in. The row is centred
    // where the item at its own height would be centred, so the items draw where they did.
    const int offset = (2 * ((step - height) / 2) + height - step + 1) / 2;
    int y = area.top();
    for (QAbstractButton *b : buttons) {
        b->setGeometry(area.left() + 6, y + offset, area.width() - 10, step);
        y += step;
    }
}

namespace {

// How a line of the log ended, kept with its block so the text can be given back exactly.
// Blocks the operator makes carry no state: their end is the memo's own CR LF.
enum LineEnd { EndCrLf = 1, EndCr = 2, EndLf = 3 };

QLatin1String endText(int state)
{
    switch (state) {
    case EndCr:
        return QLatin1String("\r");
    case EndLf:
        return QLatin1String("\n");
    default:
        return QLatin1String("\r\n");
    }
}

} // namespace

TMemo::TMemo(const QString &text, QWidget *parent) : QPlainTextEdit(parent)
{
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(false);
    // At most one display update a frame; a fast line would otherwise spend its time laying
    // out and painting text nobody can read that quickly.
    m_frame.setSingleShot(true);
    QObject::connect(&m_frame, &QTimer::timeout, this, [this] { flush(); });
    SetText(text);
    flush();
}

bool TMemo::inSync() const
{
    return document()->revision() == m_syncedRevision;
}

QString TMemo::documentText() const
{
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        text += block.text();
        if (block.next().isValid())
            text += endText(block.userState());
    }
    // A line break the operator typed inside a line (Shift+Enter).
    text.replace(QChar(QChar::LineSeparator), QLatin1String("\r\n"));
    return text;
}

void TMemo::reconcile() const
{
    // While flush() fills the document, the focused memo is asked about the input method
    // after every step; the half-filled document is no edit of the operator's.
    if (m_updating || inSync())
        return;
    // The operator changed the document (typing, paste, cut, a screen reader) since it last
    // showed our text; what arrived and is not shown yet follows the edited text.
    const QString shown = documentText();
    if (!m_pending)
        m_text = shown;
    else if (QStringView(m_text).startsWith(m_shown))
        m_text = shown + m_text.mid(m_shown.size());
    // Otherwise the program has replaced the whole text since; that replacement stands.
    m_shown = shown;
    m_syncedRevision = document()->revision();
}

QString TMemo::Text() const
{
    reconcile();
    return m_text;
}

void TMemo::SetText(const QString &text)
{
    reconcile();
    m_text = text;
    changed();
}

qsizetype TMemo::textLength() const
{
    reconcile();
    return m_text.size();
}

void TMemo::appendText(QStringView part)
{
    reconcile();
    m_text += part;
    changed();
}

void TMemo::changed()
{
    m_pending = true;
    if (m_frame.isActive())
        return;
    if (!isVisible()) {
        m_frame.start(HiddenMs);
        return;
    }
    // As the readout: at once (once the running handling is over, so that its chunks make one
    // update) when the last update is a frame old, else when that frame is over.
    const qint64 since = m_flushed.isValid() ? m_flushed.elapsed() : FrameMs;
    m_frame.start(since >= FrameMs ? 0 : int(FrameMs - since));
}

void TMemo::flush()
{
    reconcile();
    if (!m_pending || m_updating)
        return;
    m_pending = false;
    m_frame.stop();
    const bool seen = isVisible();
    if (seen)
        m_flushed.start();
    // The usual change is an append to what is shown; add just the tail then.
    const bool append = !m_shown.isEmpty() && QStringView(m_text).startsWith(m_shown);
    // The log has no scroll bars, so the view follows the newest line, unless the operator
    // has put the caret or the view elsewhere. A new text from the start keeps no place.
    // Unseen, the view is where it was when the memo was hidden; finding out would mean
    // laying out the text.
    const bool follow = !append || (seen ? showsEnd() : m_endWhenHidden);
    m_updating = true;
    const QString text = m_text; // what is shown stays alive, whatever runs meanwhile
    const int firstChanged = document()->blockCount() - 1; // an append goes on the last block
    const int lastRight = append && seen ? textRight(document()->lastBlock()) : 0;
    if (append && !seen) {
        appendDisplayed(QStringView(text).mid(m_shown.size()), m_shown.endsWith(QLatin1Char('\r')));
    } else if (append) {
        // Qt's plain-text layout repaints the whole view for a change that ends a line; an
        // append changes its last lines alone, which are repainted below.
        QAbstractTextDocumentLayout *layout = document()->documentLayout();
        {
            const QSignalBlocker quiet(layout);
            appendDisplayed(QStringView(text).mid(m_shown.size()),
                            m_shown.endsWith(QLatin1Char('\r')));
        }
        emit layout->documentSizeChanged(layout->documentSize()); // the view's range
    } else {
        document()->clear();
        appendDisplayed(text, false);
    }
    m_updating = false;
    m_shown = text;
    m_syncedRevision = document()->revision();
    if (follow)
        followEnd();
    if (append && seen)
        updateFrom(firstChanged, lastRight);
}

void TMemo::showIfDue()
{
    // Due at once is a zero frame timer (see changed()); one a frame later stays.
    if (!m_pending || !m_frame.isActive() || m_frame.interval() != 0 || !isVisible())
        return;
    m_paintNow = true;
    flush();
    m_paintNow = false;
}

void TMemo::updateFrom(int blockNumber, int lastRight)
{
    // Where the block is now, after the view has followed the end: a scroll moved what was
    // above it already. Only as wide as the text: the lines are mostly short, and the whole
    // width is twice the pixels the window then sends the display.
    const QTextBlock block = document()->findBlockByNumber(blockNumber);
    if (!block.isValid()) {
        viewport()->update();
        return;
    }
    // The view's geometry of a block walks the blocks from the top of the view; the
    // layout's own rectangles give the rest.
    const qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    qreal bottom = top;
    int right = lastRight;
    for (QTextBlock b = block; b.isValid(); b = b.next()) {
        bottom += layout->blockBoundingRect(b).height();
        right = std::max(right, textRight(b));
    }
    // Accents on capitals reach above their line into the one before.
    const int areaTop = int(std::floor(top)) - inkAbove();
    const QRect changed(0, areaTop, right, int(std::ceil(bottom)) - areaTop + 1);
    const QRect area = changed.intersected(viewport()->rect());
    // Painting syncs the whole window: what the scroll exposed goes with it.
    if (m_paintNow)
        viewport()->repaint(area);
    else
        viewport()->update(area);
}

int TMemo::textRight(const QTextBlock &block) const
{
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0 || block.textDirection() != Qt::LeftToRight)
        return viewport()->width();
    qreal right = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        right = std::max(right, line.x() + line.naturalTextWidth());
    }
    // Blocks begin at the left of the document; the lines carry its margin.
    return int(std::ceil(contentOffset().x() + right)) + 2 * fontMetrics().averageCharWidth()
        + cursorWidth() + 2;
}

int TMemo::inkAbove()
{
    if (m_inkAbove >= 0)
        return m_inkAbove;
    // What a line can hold: the characters of the program's code page.
    QByteArray codePage;
    for (int c = 0x21; c <= 0xff; ++c)
        codePage += char(c);
    const QFontMetrics metrics(font());
    const int above = -metrics.tightBoundingRect(ansiToString(codePage)).top();
    // A row more for the edge of an antialiased glyph.
    m_inkAbove = std::max(0, above - metrics.ascent()) + 1;
    return m_inkAbove;
}

void TMemo::followEnd()
{
    // Moving the caret and the view lays the text out: an unseen memo does it when shown.
    if (!isVisible()) {
        m_followWhenShown = true;
        m_endWhenHidden = true;
        return;
    }
    m_followWhenShown = false;
    // A caret at the end moves along with an append; moving it again costs a walk of the
    // view's blocks to make sure it can be seen, which the scroll below makes sure of.
    const QTextCursor caret = textCursor();
    if (!caret.atEnd() || caret.hasSelection())
        moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool TMemo::showsEnd() const
{
    const QTextCursor caret = textCursor();
    if (caret.hasSelection() || !caret.atEnd())
        return false;
    // Scrolled to the foot, the last line is in view; finding the caret's place would lay
    // out the lines down to it.
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() == bar->maximum() || viewport()->rect().contains(cursorRect(caret));
}

bool TMemo::event(QEvent *event)
{
    // Before anything of the operator's, the display shows the text.
    if (event->type() == QEvent::Hide)
        m_endWhenHidden = showsEnd();
    if (event->type() == QEvent::FontChange)
        m_inkAbove = -1;
    flush();
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Show && m_followWhenShown)
        followEnd();
    return handled;
}

bool TMemo::viewportEvent(QEvent *event)
{
    flush();
    return QPlainTextEdit::viewportEvent(event);
}

void TMemo::appendDisplayed(QStringView tail, bool afterCr)
{
    // CR, LF and CR LF each show as one line break; the block remembers which it was. One
    // edit block: the document is laid out once, not once a line.
    QTextCursor cursor(document());
    cursor.beginEditBlock(); // first: moving a cursor outside one lays its block out
    cursor.movePosition(QTextCursor::End);
    const int firstChanged = cursor.position();
    qsizetype i = 0;
    if (afterCr && !tail.isEmpty() && tail[0] == QLatin1Char('\n')) {
        document()->lastBlock().previous().setUserState(EndCrLf); // the LF of a split CR LF
        i = 1;
    }
    qsizetype runStart = i;
    auto endLine = [&](qsizetype runEnd, LineEnd end) {
        cursor.insertText(tail.mid(runStart, runEnd - runStart).toString());
        cursor.block().setUserState(end);
        cursor.insertBlock();
    };
    for (; i < tail.size(); ++i) {
        const QChar c = tail[i];
        if (c == QLatin1Char('\r')) {
            const bool lf = i + 1 < tail.size() && tail[i + 1] == QLatin1Char('\n');
            endLine(i, lf ? EndCrLf : EndCr);
            i += lf ? 1 : 0;
            runStart = i + 1;
        } else if (c == QLatin1Char('\n')) {
            endLine(i, EndLf);
            runStart = i + 1;
        }
    }
    if (runStart < tail.size())
        cursor.insertText(tail.mid(runStart).toString());
    cursor.endEditBlock();
    // A line laid out keeps its glyphs: otherwise every paint of it shapes its text again.
    // What arrives is emptied past 950 characters, so the memory stays small.
    for (QTextBlock block = document()->findBlock(firstChanged); block.isValid();
         block = block.next())
        block.layout()->setCacheEnabled(true);
}

namespace {

// As Qt's interface for a combo box (the list, then the edit field; opening the list),
// with the label as the name.
class ComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit ComboBoxAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        QLineEdit *edit = box()->lineEdit();
        if (edit && edit->rect().contains(edit->mapFromGlobal(QPoint(x, y))))
            return child(1);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
    }

    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction())
            QAccessibleWidget::doAction(action);
        else if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *comboBoxAccessible(const QString &className, QObject *object)
{
    // TComboBox has no meta-object of its own: Qt asks for it as a QComboBox.
    if (className == QLatin1String("QComboBox"))
        if (auto *box = dynamic_cast<TComboBox *>(object))
            return new ComboBoxAccessible(box);
    return nullptr;
}

} // namespace

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    // Factories installed later are asked first, so this one comes before Qt's own.
    static const bool installed = (QAccessible::installFactory(comboBoxAccessible), true);
    Q_UNUSED(installed);
}
