#pragma once

// The window's own kinds of control where Qt's differ from what the window needs: a panel
// with bevels and a one-line caption band, a radio group that reports only the operator's
// choice of a new item, a data log that keeps the exact text the program gave it, and a
// combo box that a screen reader knows by its label.

#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGlyphRun>
#include <QGroupBox>
#include <QList>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>

#include <functional>
#include <memory>

class TPanel : public QFrame
{
public:
    enum class Edge { Raised, SunkenWithRaisedBevel };

    TPanel(const QString &caption, Edge edge, QWidget *parent);
    ~TPanel() override;

    QString Caption() const { return m_caption; }
    // A caption whose band looks different is painted at once, unless the last paint is less
    // than a frame old: then once that frame is over.
    void SetCaption(const QString &caption);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The band's text, laid out.
    struct Text
    {
        QList<QGlyphRun> runs;
        qreal advance = 0; // with the blanks at its end
        int width = 0; // as QFontMetrics::horizontalAdvance() gives it
        qreal naturalWidth = 0; // without them
        qreal height = 0; // ascent and descent
        int lineHeight = 0; // the band's height, QFontMetrics::height()
    };
    // Where a text is drawn in this panel's present size.
    struct Placement
    {
        QPointF at;
        QRect clip;
        bool operator==(const Placement &) const = default;
    };
    std::shared_ptr<const Text> layOut() const;
    const Text &text(); // m_shown laid out
    Placement place(const Text &text) const;
    // The face's pixels that differ between what it shows and the current text: the glyphs
    // that changed or moved, or the whole inside when what it shows is not known.
    QRegion changedArea();

    void paintSoon();
    QRect inside() const; // within the edges

    QString m_caption;
    Edge m_edge;
    QString m_line; // the caption's first line, the screen reader's name
    QString m_shown; // that line as the band draws it
    std::shared_ptr<const Text> m_text; // m_shown laid out, when first needed
    // The text the face shows in the window's backing store, and where; none when unknown
    // (never painted, hidden since, or painted in part over an older text).
    std::shared_ptr<const Text> m_onFace;
    Placement m_onFaceAt;
    bool m_repainting = false; // paintSoon() repaints what changed
    QElapsedTimer m_painted;
    QTimer m_frame;
};

class TRadioGroup : public QGroupBox
{
public:
    TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent);

    int ItemIndex() const { return m_group.checkedId(); }
    // The program's own change of the selection; raises nothing.
    void SetItemIndex(int index);
    QList<QRadioButton *> buttons() const;

    // Raised with the item's number when the operator chooses an item that was not selected.
    std::function<void(int)> OnClick;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeItems();

    QButtonGroup m_group;
    int m_lastIndex = -1;
};

class TMemo : public QPlainTextEdit
{
public:
    TMemo(const QString &text, QWidget *parent);

    // The whole text; line ends as received (CR LF for a line the operator typed).
    QString Text() const;
    // Takes effect at once for Text(); the display follows as soon as the running handling
    // is over, or at the end of the frame when it was updated less than a frame ago, and
    // always before the memo handles its next event (key, mouse): a burst of changes costs
    // one update a frame.
    // A memo that cannot be seen (its tab hidden) keeps its document's text current but lays
    // it out, moving the view to the newest line, only when it is shown.
    void SetText(const QString &text);
    // As SetText(Text() + part), without copying the text.
    void appendText(QStringView part);
    // Text().size(), without copying the text.
    qsizetype textLength() const;
    // Brings the display up to date now, seen or not.
    void flush();
    // Brings the display up to date and paints it now, if the memo is seen and its update
    // was due at once: what the end of the running handling would otherwise bring.
    void showIfDue();

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    bool inSync() const;
    QString documentText() const;
    // Takes the operator's edits of the document into the text.
    void reconcile() const;
    void changed();
    void followEnd();
    void appendDisplayed(QStringView tail, bool afterCr);
    // Repaints the view from that block down, as far right as its text reaches now or, for
    // the block that was last, reached before (`lastRight`).
    void updateFrom(int blockNumber, int lastRight);
    // How far right in the view the block's text reaches, with room for a caret and the
    // mark of a selected line end; the view's width when not known.
    int textRight(const QTextBlock &block) const;
    // The caret is at the end, nothing selected, and the end is in view.
    bool showsEnd() const;
    // How many rows above its line a glyph of the font may reach (accents on capitals).
    int inkAbove();

    mutable QString m_text; // the whole text
    mutable QString m_shown; // the part of it the document shows
    mutable int m_syncedRevision = -1;
    bool m_pending = false;
    // flush() is changing the document: what the document says meanwhile is not an edit.
    bool m_updating = false;
    bool m_endWhenHidden = true; // the end was in view when the memo was hidden
    bool m_followWhenShown = false;
    bool m_paintNow = false; // showIfDue() paints the update at once
    int m_inkAbove = -1; // not known for the font yet
    QTimer m_frame; // the display update of a burst of changes
    QElapsedTimer m_flushed; // since the last update of the display, while seen
    static constexpr int FrameMs = 16;
    // Unseen, the document still follows the text for whoever reads it, but seldom: a change
    // within a line lays that line out, which nobody needs sixty times a second.
    static constexpr int HiddenMs = 1000;
};

// To a screen reader the box's name is its accessible name (its label) and its text the
// value; Qt's own interface on Linux gives the text as the name too, so the label is lost
// as soon as a command is in the box.
class TComboBox : public QComboBox
{
public:
    explicit TComboBox(QWidget *parent);
};
