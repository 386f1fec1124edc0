#pragma once

class QApplication;

namespace vexor {

// The program's font: WenQuanYi Micro Hei where it is installed, since
// without a CJK font every Chinese caption is a row of boxes; else the
// system's own. The tests use it too, so they lay out what users see.
void useProgramFont(QApplication& app);

}  // namespace vexor
