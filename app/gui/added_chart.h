// Videos added per day as one lane of bars per series (station or site), so
// a series that stopped growing shows as an empty tail in its own lane. Only
// paints what addedPerDay prepared; every measure comes from the font.
#pragma once

#include <QWidget>

#include "memory/collection_history.h"

namespace vexor {

class AddedChart : public QWidget {
  Q_OBJECT
 public:
  explicit AddedChart(QWidget* parent = nullptr);

  void setChart(AddedPerDay chart);
  const AddedPerDay& chart() const { return chart_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int laneHeight() const;
  int nameWidth() const;
  int totalWidth() const;

  AddedPerDay chart_;
};

}  // namespace vexor
