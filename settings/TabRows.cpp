/*
 * Draws a wrapping tab bar and the pages below it with the parts of the current Qt style. The bar
 * alone holds the current index and the keyboard focus; its child tabs ask it for both when they
 * paint or report their state. Clicks, keys and accessibility actions all end in
 * TabRows::setCurrentIndex, whose signal turns the page stack in TabbedPages. Arrange computes the
 * rows from the captions and a width without changing anything, and the size hints and Relayout
 * both rest on it, so measured and shown layouts agree.
 */
#include "TabRows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

#include <algorithm>
#include <numeric>

namespace {

// Shared by measuring and painting, so a tab is drawn with the same shape and caption it was sized
// for.
QStyleOptionTab TabOption(const QWidget* widget, const QString& caption) {
    QStyleOptionTab option;
    option.initFrom(widget);
    option.shape = QTabBar::RoundedNorth;
    option.text = caption;
    return option;
}

// The size the style gives a tab with this caption, measured as Qt's own tab bar measures it.
QSize TabSize(const QWidget* widget, const QString& caption) {
    const QStyleOptionTab option = TabOption(widget, caption);
    const QFontMetrics metrics = widget->fontMetrics();
    QStyle* style = widget->style();
    const QSize contents(metrics.size(Qt::TextShowMnemonic, caption).width() +
                             style->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, widget),
                         metrics.height() +
                             style->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, widget));
    return style->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, widget);
}

} // namespace

// One tab: a child widget of the bar, so that assistive technology finds it and a click lands
// on it. The bar holds the keyboard focus for all of them, as one tab control does.
class TabRowsTab : public QWidget {
    Q_OBJECT
public:
    // The index and caption stay fixed from here on; the index must equal the tab's position in
    // rows_->tabs_, since rowOf_ is read with it.
    TabRowsTab(TabRows* rows, int index, const QString& caption)
        : QWidget(rows), rows_(rows), index_(index), caption_(caption) {
        setAccessibleName(caption);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
    }

    const QString& Caption() const { return caption_; }
    bool IsCurrent() const { return rows_->currentIndex() == index_; }
    bool BarHasFocus() const { return rows_->hasFocus(); }
    void Choose() { rows_->setCurrentIndex(index_); }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QStylePainter painter(this);
        QStyleOptionTab option = TabOption(this, caption_);
        // The tab never takes the focus itself. The flag is set again below for the current tab
        // alone, when the bar has the focus.
        option.state &= ~QStyle::State_HasFocus;
        const int row = rows_->rowOf_[size_t(index_)];
        // A tab is first or last within its own row, not within the bar: with rows 0, 0, 0, 1, 1,
        // tab 2 is an End and tab 3 a Beginning.
        const bool first = index_ == 0 || rows_->rowOf_[size_t(index_) - 1] != row;
        const bool last = index_ + 1 == rows_->count() || rows_->rowOf_[size_t(index_) + 1] != row;
        option.position = first && last ? QStyleOptionTab::OnlyOneTab
                          : first       ? QStyleOptionTab::Beginning
                          : last        ? QStyleOptionTab::End
                                        : QStyleOptionTab::Middle;
        const int current = rows_->currentIndex();
        // A selected neighbour counts only in the same row. In the example above, tab 2 does not
        // draw itself as next to a selected tab 3.
        if (!last && current == index_ + 1) {
            option.selectedPosition = QStyleOptionTab::NextIsSelected;
        } else if (!first && current == index_ - 1) {
            option.selectedPosition = QStyleOptionTab::PreviousIsSelected;
        }
        if (IsCurrent()) {
            option.state |= QStyle::State_Selected;
            if (BarHasFocus()) {
                option.state |= QStyle::State_HasFocus;
            }
        }
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            Choose();
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    TabRows* rows_;
    int index_;
    QString caption_;
};

namespace {

class TabAccessible : public QAccessibleWidget {
public:
    explicit TabAccessible(TabRowsTab* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* tab = static_cast<const TabRowsTab*>(widget());
        s.selectable = true;
        s.selected = tab->IsCurrent();
        // The widget refuses the focus, so the base class would not report it as focusable or
        // focused. Both are stated here on behalf of the bar.
        s.focusable = true;
        s.focused = tab->IsCurrent() && tab->BarHasFocus();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            static_cast<TabRowsTab*>(widget())->Choose();
        }
    }
    QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }
};

class TabRowsAccessible : public QAccessibleWidget {
public:
    explicit TabRowsAccessible(TabRows* rows) : QAccessibleWidget(rows, QAccessible::PageTabList) {}

    QAccessibleInterface* focusChild() const override {
        const auto* rows = static_cast<const TabRows*>(widget());
        // The focus is reported as lying on the current tab, but only while the bar really has it;
        // a bar without tabs gives null.
        if (!rows->hasFocus()) {
            return nullptr;
        }
        const QList<TabRowsTab*> tabs = rows->findChildren<TabRowsTab*>();
        for (TabRowsTab* tab : tabs) {
            if (tab->IsCurrent()) {
                return QAccessible::queryAccessibleInterface(tab);
            }
        }
        return nullptr;
    }
};

// Qt may ask this for objects of other classes too; null leaves those to its other factories.
QAccessibleInterface* MakeAccessible(const QString& /*className*/, QObject* object) {
    if (auto* tab = qobject_cast<TabRowsTab*>(object)) {
        return new TabAccessible(tab);
    }
    if (auto* rows = qobject_cast<TabRows*>(object)) {
        return new TabRowsAccessible(rows);
    }
    return nullptr;
}

// Names the tab as the focused object, because Qt's own focus handling knows only the bar.
void TellFocus(QWidget* tab) {
    QAccessibleEvent focus(tab, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

} // namespace

TabRows::TabRows(QWidget* parent) : QWidget(parent) {
    // A static local, so the factory is installed once however many bars are made.
    static const bool installed = [] {
        QAccessible::installFactory(MakeAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    // A click on a tab gives the bar the focus, as on the tab control the dialog was drawn for.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int TabRows::addTab(const QString& caption) {
    const int index = count();
    tabs_.push_back(new TabRowsTab(this, index, caption));
    // rowOf_ must grow with tabs_ before Relayout, which writes one entry for each tab.
    rowOf_.push_back(0);
    // The first tab becomes current without currentChanged. A QStackedWidget also makes its first
    // page current, so bar and pages agree.
    if (current_ < 0) {
        current_ = 0;
    }
    Relayout();
    updateGeometry();
    return index;
}

QString TabRows::tabText(int index) const {
    // The cast holds because addTab is the only place that fills tabs_, and it adds only
    // TabRowsTab objects.
    return index >= 0 && index < count() ? static_cast<TabRowsTab*>(tabs_[size_t(index)])->Caption()
                                         : QString();
}

void TabRows::setCurrentIndex(int index) {
    // Choosing the current tab again stops here, so currentChanged means a real change.
    if (index < 0 || index >= count() || index == current_) {
        return;
    }
    // Set before the repaints and events below, since the tabs read it back. All tabs are
    // repainted because the neighbours of the old and new tab change their look too.
    current_ = index;
    for (QWidget* tab : tabs_) {
        tab->update();
    }
    QAccessibleEvent selection(tabs_[size_t(index)], QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    if (hasFocus()) {
        TellFocus(tabs_[size_t(index)]);
    }
    // Sent last, so a receiver finds the bar already in its new state.
    Q_EMIT currentChanged(index);
}

QRect TabRows::tabRect(int index) const {
    return index >= 0 && index < count() ? tabs_[size_t(index)]->geometry() : QRect();
}

// The tallest caption sets one height for all rows; without tabs it is 0.
int TabRows::TabHeight() const {
    int height = 0;
    for (QWidget* tab : tabs_) {
        height = std::max(height, TabSize(this, static_cast<TabRowsTab*>(tab)->Caption()).height());
    }
    return height;
}

// Fills rows greedily in tab order. At width 100, three tabs of 40 give rows of two and one; the
// first row's spare 20 makes its tabs 50 each, and the lone tab grows to 100.
std::vector<TabRows::Place> TabRows::Arrange(int width) const {
    std::vector<Place> places;
    std::vector<std::vector<size_t>> rows(1);
    const int height = TabHeight();
    int x = 0;
    for (size_t i = 0; i < tabs_.size(); ++i) {
        const int w = TabSize(this, static_cast<TabRowsTab*>(tabs_[i])->Caption()).width();
        // x > 0 keeps a tab wider than the bar from leaving an empty row before it.
        if (x > 0 && x + w > width) {
            rows.emplace_back();
            x = 0;
        }
        const int row = int(rows.size()) - 1;
        // One entry for each tab in tab order, so the indices kept in rows also serve for places.
        places.push_back({row, QRect(x, row * height, w, height)});
        rows.back().push_back(i);
        x += w;
    }
    // Several rows are stretched to the full width, each tab taking an equal share of the room
    // left, so that the rows end flush as one block.
    if (rows.size() > 1) {
        for (const std::vector<size_t>& row : rows) {
            const int used = std::accumulate(row.begin(), row.end(), 0, [&](int sum, size_t i) {
                return sum + places[i].rect.width();
            });
            // A row can be too wide only when one oversized tab fills it; the 0 keeps that tab
            // from being shrunk.
            const int room = std::max(0, width - used);
            const int tabs = int(row.size());
            int left = 0;
            for (int k = 0; k < tabs; ++k) {
                QRect& r = places[row[size_t(k)]].rect;
                // The pixels left by the division go to the first tabs: a room of 5 for 3 tabs
                // adds 2, 2 and 1.
                const int w = r.width() + room / tabs + (k < room % tabs ? 1 : 0);
                r = QRect(left, r.top(), w, r.height());
                left += w;
            }
        }
    }
    return places;
}

int TabRows::rowCount(int width) const {
    const std::vector<Place> places = Arrange(width);
    // Row numbers never fall from tab to tab, so the last tab has the highest.
    return places.empty() ? 0 : places.back().row + 1;
}

int TabRows::heightForWidth(int width) const {
    return rowCount(width) * TabHeight();
}

// Asks for the width that puts all tabs on one row.
QSize TabRows::sizeHint() const {
    int width = 0;
    for (QWidget* tab : tabs_) {
        width += TabSize(this, static_cast<TabRowsTab*>(tab)->Caption()).width();
    }
    return {width, TabHeight()};
}

// As narrow as the widest caption: tabs of 40, 60 and 40 give width 60 and, with one tab to a row,
// three rows high.
QSize TabRows::minimumSizeHint() const {
    int width = 0;
    for (QWidget* tab : tabs_) {
        width = std::max(width, TabSize(this, static_cast<TabRowsTab*>(tab)->Caption()).width());
    }
    return {width, heightForWidth(width)};
}

void TabRows::Relayout() {
    const std::vector<Place> places = Arrange(width());
    for (size_t i = 0; i < tabs_.size(); ++i) {
        rowOf_[i] = places[i].row;
        tabs_[i]->setGeometry(places[i].rect);
        tabs_[i]->update();
    }
}

void TabRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

void TabRows::ChooseByKey(int index) {
    // Stops at either end instead of going round. There must be at least one tab, as std::clamp
    // needs 0 <= count() - 1; keyPressEvent leaves early on an empty bar.
    setCurrentIndex(std::clamp(index, 0, count() - 1));
}

void TabRows::keyPressEvent(QKeyEvent* event) {
    // Keys with Ctrl or Alt are passed on, so that Ctrl+PageDown on the focused bar reaches
    // TabbedPages.
    if (count() == 0 || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int back = isRightToLeft() ? +1 : -1;
    switch (event->key()) {
    case Qt::Key_Left:
        ChooseByKey(current_ + back);
        break;
    case Qt::Key_Right:
        ChooseByKey(current_ - back);
        break;
    // Up and Down step through the tab order like the keys above, not from row to row.
    case Qt::Key_Up:
        ChooseByKey(current_ - 1);
        break;
    case Qt::Key_Down:
        ChooseByKey(current_ + 1);
        break;
    case Qt::Key_Home:
        ChooseByKey(0);
        break;
    case Qt::Key_End:
        ChooseByKey(count() - 1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TabRows::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus mark is drawn by the current tab, so that tab must repaint when the bar gains or
    // loses the focus.
    if (current_ >= 0) {
        tabs_[size_t(current_)]->update();
        TellFocus(tabs_[size_t(current_)]);
    }
}

void TabRows::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (current_ >= 0) {
        tabs_[size_t(current_)]->update();
    }
}

void TabRows::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font and style both decide the size of a tab, so the rows may break elsewhere and the size
    // hints change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        Relayout();
        updateGeometry();
    }
}

TabbedPages::TabbedPages(QWidget* parent)
    : QWidget(parent), rows_(new TabRows(this)), stack_(new QStackedWidget(this)) {
    rows_->setObjectName(QStringLiteral("TabRows"));
    // The page turns before the signal is passed on, so a receiver already sees the new page.
    connect(rows_, &TabRows::currentChanged, this, [this](int index) {
        stack_->setCurrentIndex(index);
        Q_EMIT currentChanged(index);
    });
}

int TabbedPages::addTab(QWidget* page, const QString& caption) {
    // Pages and tabs are added only here, in pairs, which keeps their indices equal. The page goes
    // in first, so the tab has something to show.
    stack_->addWidget(page);
    const int index = rows_->addTab(caption);
    // A new tab may open another row and push the pages down.
    Relayout();
    return index;
}

int TabbedPages::count() const {
    return rows_->count();
}

int TabbedPages::currentIndex() const {
    return rows_->currentIndex();
}

void TabbedPages::setCurrentIndex(int index) {
    // Goes through the bar; the stack follows by its signal and is not set directly.
    rows_->setCurrentIndex(index);
}

QWidget* TabbedPages::widget(int index) const {
    return stack_->widget(index);
}

QString TabbedPages::tabText(int index) const {
    return rows_->tabText(index);
}

QRect TabbedPages::PaneRect() const {
    // The pane starts a little above the bottom of the rows, by the style's overlap: two rows of
    // 24 with an overlap of 2 give top 46.
    const int top = rows_->heightForWidth(width()) -
                    style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    return {0, top, width(), height() - top};
}

QRect TabbedPages::pageRect() const {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    return PaneRect().adjusted(frame, frame, -frame, -frame);
}

void TabbedPages::Relayout() {
    rows_->setGeometry(0, 0, width(), rows_->heightForWidth(width()));
    stack_->setGeometry(pageRect());
    update();
}

void TabbedPages::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

void TabbedPages::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.rect = PaneRect();
    option.shape = QTabBar::RoundedNorth;
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.tabBarSize = rows_->size();
    option.tabBarRect = rows_->geometry();
    // tabRect is in the bar's coordinates, which fit here only because Relayout puts the bar at 0,
    // 0.
    option.selectedTabRect = rows_->tabRect(rows_->currentIndex());
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

void TabbedPages::keyPressEvent(QKeyEvent* event) {
    const int n = count();
    if (n == 0 || !(event->modifiers() & Qt::ControlModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    int step = 0;
    // Shift+Tab commonly arrives as Key_Backtab; Key_Tab with Shift is taken the same way. This
    // test must come before the plain Key_Tab one.
    if (event->key() == Qt::Key_Backtab ||
        (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier)) ||
        event->key() == Qt::Key_PageUp) {
        step = -1;
    } else if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_PageDown) {
        step = +1;
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    // Adding n keeps the sum from going below 0: with 4 pages, back from 0 gives 3 % 4 = 3, and on
    // from 3 gives 8 % 4 = 0.
    setCurrentIndex((currentIndex() + step + n) % n);
    event->accept();
}

#include "TabRows.moc"
