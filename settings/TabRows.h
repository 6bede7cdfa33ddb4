#pragma once
// Page tabs that wrap: the tabs stand in their order on as many rows as their whole captions
// need, each row but a lone one stretched to the full width. Qt's own tab bar keeps one row and
// scrolls the rest behind arrows, cutting the captions at either end.
//
// TabRows is the bar; TabbedPages puts it above a framed stack of pages, one page per tab. Each
// tab is reported to assistive technology as a page tab within a page tab list. Keyboard: the
// arrow keys, Home and End on the focused bar choose a tab; Ctrl+Tab and Ctrl+Shift+Tab (and
// Ctrl+PageDown, Ctrl+PageUp) anywhere inside the pages turn to the next or previous one,
// round from the last to the first.

#include <QWidget>

#include <vector>

class QStackedWidget;

class TabRows : public QWidget {
    Q_OBJECT
public:
    explicit TabRows(QWidget* parent = nullptr);

    int addTab(const QString& caption);
    int count() const { return int(tabs_.size()); }
    QString tabText(int index) const;
    int currentIndex() const { return current_; }
    // An index outside the tabs is ignored.
    void setCurrentIndex(int index);
    // Where the tab stands in this widget, once laid out for the widget's width.
    QRect tabRect(int index) const;
    // How many rows the tabs take at this width.
    int rowCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TabRowsTab;
    struct Place {
        int row;
        QRect rect;
    };
    // Every tab's row and rectangle at this width.
    std::vector<Place> Arrange(int width) const;
    int TabHeight() const;
    void Relayout();
    void ChooseByKey(int index);

    std::vector<QWidget*> tabs_;
    std::vector<int> rowOf_;
    int current_ = -1;
};

class TabbedPages : public QWidget {
    Q_OBJECT
public:
    explicit TabbedPages(QWidget* parent = nullptr);

    // Takes the page; its tab shows the caption. Returns the page's index.
    int addTab(QWidget* page, const QString& caption);
    int count() const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    QWidget* widget(int index) const;
    QString tabText(int index) const;
    TabRows* tabRows() const { return rows_; }
    // Where the pages stand, in this widget's coordinates, at its present size.
    QRect pageRect() const;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The framed area below the rows.
    QRect PaneRect() const;
    void Relayout();

    TabRows* rows_;
    QStackedWidget* stack_;
};
