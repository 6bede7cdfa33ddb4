/*
 * Works out the order in which Tab should visit a page's controls from where they stand.
 * TabStopsAsShown gathers the controls and their rectangles, and ReadingOrder sorts the rectangles
 * into rows. It reads present positions, so the page must be laid out first.
 */
#include "TabOrder.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QWidget>

#include <algorithm>
#include <numeric>

namespace {

bool SameRow(const QRect& a, const QRect& b) {
    // Tops 0 and 1 with heights 24 and 22 both have middle 12 and share a row; a label at top 24
    // under the first does not.
    const int middleA = a.top() + a.height() / 2;
    const int middleB = b.top() + b.height() / 2;
    return middleA >= b.top() && middleA <= b.bottom() && middleB >= a.top() &&
           middleB <= a.bottom();
}

// Inside a control that keeps its own parts (a list's view, a scroll area's bars).
bool PartOfAControl(const QWidget* w, const QWidget* page) {
    // Starts at the parent, so a combo box itself still counts as a stop.
    for (const QWidget* p = w->parentWidget(); p != nullptr && p != page; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox*>(p) != nullptr ||
            qobject_cast<const QAbstractScrollArea*>(p) != nullptr) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<int> ReadingOrder(const std::vector<QRect>& places) {
    std::vector<int> order(places.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&places](int a, int b) {
        return places[a].top() < places[b].top() ||
               (places[a].top() == places[b].top() && places[a].left() < places[b].left());
    });
    // Rows from the top: each takes every later rectangle in one row with its first.
    std::vector<int> result;
    std::vector<bool> placed(places.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (placed[order[i]]) {
            continue;
        }
        // Rows are compared with their first rectangle only, since SameRow does not chain: of tops
        // 0, 8 and 16, all 20 high, the third matches the second but not the first.
        const QRect first = places[order[i]];
        std::vector<int> row;
        for (std::size_t j = i; j < order.size(); ++j) {
            const QRect& r = places[order[j]];
            // j == i keeps a rectangle of height 0, which fails SameRow even against itself.
            if (!placed[order[j]] && (j == i || SameRow(first, r))) {
                row.push_back(order[j]);
                placed[order[j]] = true;
            }
        }
        std::stable_sort(row.begin(), row.end(),
                         [&places](int a, int b) { return places[a].left() < places[b].left(); });
        result.insert(result.end(), row.begin(), row.end());
    }
    return result;
}

std::vector<QWidget*> TabStopsAsShown(QWidget* page) {
    std::vector<QWidget*> stops;
    std::vector<QRect> places;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) == 0 || w->isWindow() ||
            w->window() != page->window() || PartOfAControl(w, page)) {
            continue;
        }
        // stops and places grow together, so an index from ReadingOrder fits both.
        stops.push_back(w);
        places.push_back(QRect(w->mapTo(page, QPoint(0, 0)), w->size()));
    }
    std::vector<QWidget*> ordered;
    for (const int i : ReadingOrder(places)) {
        ordered.push_back(stops[std::size_t(i)]);
    }
    return ordered;
}
