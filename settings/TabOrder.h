#pragma once
// The order of Tab on a form's page as the eye reads it: the rows from top to bottom, each row
// from left to right. Qt's own order is the order the controls were made in, which follows the
// settings keys rather than where the controls stand.

#include <QRect>

#include <vector>

class QWidget;

// The indices of the rectangles in reading order. Two rectangles stand in one row when each
// reaches the other's middle height: a list and the key beside it one pixel higher do, a label's
// line under an edit does not. A rectangle inside another (a colour area within an area) comes
// after it.
std::vector<int> ReadingOrder(const std::vector<QRect>& places);

// The controls of `page` that Tab stops at, in reading order of where they stand on it: those
// that take the focus by Tab, not the parts of a list or a scroll area.
std::vector<QWidget*> TabStopsAsShown(QWidget* page);
