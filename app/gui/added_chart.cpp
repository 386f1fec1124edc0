/*
 * Gives each series a band of its own and paints its daily counts as bars, with the name on the
 * left, the total on the right and one row of dates beneath. setChart stores the data and asks Qt
 * for a new layout and a repaint; paintEvent then works out every position again from chart_ and
 * the current font. The size hints and the painting share laneHeight, nameWidth and totalWidth, so
 * a change there moves both the requested space and the drawn columns. A series must hold a count
 * for each date, because the bars index both lists by the same day number.
 */
#include "app/gui/added_chart.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "app/gui/qt_text.h"

namespace vexor {
namespace {

// Series colours, told apart also by people with the common colour-vision deficiencies.
const QColor laneColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                              QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                              QColor(0x8c, 0x56, 0x4b), QColor(0x17, 0xbe, 0xcf)};

int totalOf(const AddedSeries& series) {
  return std::accumulate(series.added.begin(), series.added.end(), 0);
}

// "MM-DD" of a "YYYY-MM-DD" date.
QString shortDate(const std::string& date) {
  return QString::fromStdString(date.size() >= 10 ? date.substr(5, 5) : date);
}

}  // namespace

AddedChart::AddedChart(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AddedChart::setChart(AddedPerDay chart) {
  chart_ = std::move(chart);
  // The number of series sets the height and their names set the left column, so the layout has to
  // ask for the hints again; update alone would repaint at the old size.
  updateGeometry();
  update();
}

// Two and a half text lines. Multiplying first keeps the half: a font 17 pixels high gives 85 / 2
// = 42, not 34.
int AddedChart::laneHeight() const { return fontMetrics().height() * 5 / 2; }

int AddedChart::nameWidth() const {
  const QFontMetrics metrics = fontMetrics();
  int widest = metrics.horizontalAdvance(QStringLiteral("MMMMMM"));
  for (const AddedSeries& series : chart_.series)
    widest = std::max(widest, metrics.horizontalAdvance(toQString(series.name)));
  // The cap keeps one long name from taking the bars' room; paintEvent elides what does not fit.
  return std::min(widest, metrics.averageCharWidth() * 28);
}

int AddedChart::totalWidth() const {
  return fontMetrics().horizontalAdvance(QStringLiteral("共000000"));
}

QSize AddedChart::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  const int lanes = std::max<int>(1, int(chart_.series.size()));
  // The two extra text lines hold the half line above the plot and the dates below it.
  return {nameWidth() + totalWidth() + metrics.averageCharWidth() * 90,
          lanes * laneHeight() + metrics.height() * 2};
}

QSize AddedChart::minimumSizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  return {nameWidth() + totalWidth() + metrics.averageCharWidth() * 30, sizeHint().height()};
}

void AddedChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QFontMetrics metrics = fontMetrics();
  const int gap = metrics.averageCharWidth();
  const int lane = laneHeight();
  const int days = int(chart_.dates.size());
  // Four gaps come off the width: one on each side of the names and two before the totals. With
  // width 600, names 100, totals 60 and gap 7, the plot starts at 114 and is 412 wide.
  const QRect plot(nameWidth() + 2 * gap, metrics.height() / 2,
                   width() - nameWidth() - totalWidth() - 4 * gap,
                   int(chart_.series.size()) * lane);
  painter.setPen(palette().text().color());
  if (chart_.series.empty() || days == 0 || plot.width() <= 0) {
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("没有采集记录"));
    return;
  }
  // Kept fractional, as 400 pixels over 90 days cut to 4 each would leave 40 unused at the right.
  const double dayWidth = double(plot.width()) / days;

  for (int index = 0; index < int(chart_.series.size()); ++index) {
    const AddedSeries& series = chart_.series[std::size_t(index)];
    const QRect band(plot.left(), plot.top() + index * lane, plot.width(), lane);
    const QRect bars = band.adjusted(0, metrics.height() / 2, 0, -metrics.height() / 4);
    if (index % 2 == 1) painter.fillRect(band, palette().alternateBase());

    painter.setPen(palette().text().color());
    const QString name = metrics.elidedText(toQString(series.name), Qt::ElideMiddle, nameWidth());
    painter.drawText(QRect(gap, band.top(), nameWidth(), band.height()),
                     Qt::AlignRight | Qt::AlignVCenter, name);
    painter.drawText(QRect(plot.right() + 2 * gap, band.top(), totalWidth(), band.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("共%1").arg(totalOf(series)));

    // Each lane to its own top, so a small site is as readable as a big one;
    // the figure at its top left says what full height means.
    const int most = *std::max_element(series.added.begin(), series.added.end());
    painter.setPen(palette().mid().color());
    painter.drawLine(bars.bottomLeft(), bars.bottomRight());
    if (most > 0) {
      painter.setPen(palette().placeholderText().color());
      painter.drawText(QRect(band.left() + gap / 2, band.top(), band.width(), metrics.height()),
                       Qt::AlignLeft | Qt::AlignTop, QString::number(most));
    }
    const QColor colour = laneColours[std::size_t(index) % std::size(laneColours)];
    for (int day = 0; day < days; ++day) {
      const int added = series.added[std::size_t(day)];
      // A count that passes here makes most positive too, so the division below is never by zero.
      if (added <= 0) continue;
      // At least one pixel, so a small day still differs from an empty one: 2 videos against a top
      // of 500 in 30 pixels come to 0.12.
      const int height = std::max(1, int(double(bars.height()) * added / most));
      // Both edges come from one formula, so each day starts where the last ended: at 4.4 pixels a
      // day the edges are 0, 4, 8 and 13.
      const int left = plot.left() + int(day * dayWidth);
      const int right = plot.left() + int((day + 1) * dayWidth);
      // Wider bars give up a pixel on each side as a gap; at 3 pixels or less that would leave one
      // at most.
      const int inset = right - left > 3 ? 1 : 0;
      painter.fillRect(QRect(left + inset, bars.bottom() - height + 1, right - left - 2 * inset, height),
                       colour);
    }
  }

  // Dates under the lanes, as many as fit without touching.
  painter.setPen(palette().text().color());
  const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00-00")) + 2 * gap;
  // Rounded up so labels do not overlap: 50 pixels a label at 4.4 a day is 11.4, so every twelfth
  // day, counted back from the last, gets one.
  const int step = std::max(1, int(std::ceil(labelWidth / dayWidth)));
  for (int day = days - 1; day >= 0; day -= step) {
    const int centre = plot.left() + int((day + 0.5) * dayWidth);
    painter.drawText(QRect(centre - labelWidth / 2, plot.bottom() + 2, labelWidth, metrics.height()),
                     Qt::AlignCenter, shortDate(chart_.dates[std::size_t(day)]));
  }
}

}  // namespace vexor
