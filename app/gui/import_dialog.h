// The import preview: every line of the file with its verdict, and the
// operator's choice for lines whose address is already in the list. Shows;
// writes nothing: the main window applies the preview once it is confirmed.
#pragma once

#include <QDialog>

#include "sites/presets.h"
#include "sites/site_import.h"

class QComboBox;
class QTreeWidget;

namespace vexor {

class ImportDialog : public QDialog {
  Q_OBJECT
 public:
  ImportDialog(const ImportPreview& preview, const QString& fileName, const Presets& presets,
               QWidget* parent = nullptr);

  DuplicateChoice duplicateChoice() const;

 private:
  QTreeWidget* lines_;
  QComboBox* duplicates_;
};

}  // namespace vexor
