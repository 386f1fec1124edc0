// The desktop program's heartbeat: one ping when a round of timer runs ends,
// with the round's failures, also when 同时运行 makes the sites run one by
// one (each run's end hands its slot on before the round is judged over).
#include <QLineEdit>
#include <fstream>

#include "fake_cms.h"
#include "gui_test_support.h"
#include "tests/notice_receiver.h"

namespace vexor::testing {
namespace {

using DesktopHeartbeatTest = GuiTest;

TEST_F(DesktopHeartbeatTest, ARoundOfRunsPingsOnceWithItsFailures) {
  for (const char* runSlots : {"", "1"}) {
    SCOPED_TRACE(std::string("同时运行 ") + runSlots);
    fake::FakeCms cms;
    SiteTable table;
    for (const char* password : {"right", "wrong-password", "right"}) {
      SiteRecord record = site(QStringLiteral("站%1").arg(int(table.size()) + 1), cms.adminUrl(), 0, 10, "0#0");
      record.account = cms.account();
      record.password = std::string(password) == "right" ? cms.password() : password;
      table.push_back(record);
    }
    writeSites(table);
    PingReceiver receiver;
    std::ofstream(directory() + "/notify.ini") << "heartbeat = " << receiver.base() << "/api/push/Tk9x?status=up\n";
    auto window = openWindow();
    ASSERT_TRUE(window);
    auto* limit = child<QLineEdit>(*window, "同时运行");
    limit->setText(QString::fromLatin1(runSlots));
    emit limit->editingFinished();
    for (int row = 0; row < siteList(*window).topLevelItemCount(); ++row)
      siteList(*window).topLevelItem(row)->setCheckState(0, Qt::Checked);
    mainButton(*window).click();
    ASSERT_TRUE(waitFor([&] { return !receiver.pings().empty(); }, 60000)) << logText(*window).toStdString();
    ASSERT_TRUE(waitFor([&] { return window->runControl().changeRunningCount(0) == 0; }));
    closeWhenRunsEnd(window);

    const auto pings = receiver.pings();
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].target, "/api/push/Tk9x?status=up&fails=1");
  }
}

}  // namespace
}  // namespace vexor::testing
