// Two station windows on one PC, each with its own station folder and simulated phone, writing
// phones against one line database on a throwaway server: no identity goes into two phones.
#include "config/ini_file.h"
#include "identity/imei.h"
#include "identity/number_text.h"
#include "line/line_database.h"
#include "resources/string_table.h"
#include "station/control_ids.h"
#include "tests/line/line_test_support.h"
#include "tests/station/line_stations.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace kestrel::station::testing {
namespace {


using Station = LineStation;

class LineJobTest : public kestrel::testing::LineDatabaseFixture {
 protected:
  void SetUp() override {
    qputenv("KESTREL_SYSTEM_PORTS", "0");
    qputenv("KESTREL_OXBIND_REPLY_TIMEOUT_MS",
            QByteArray::number(kestrel::testing::ReplyTimeoutMs(250)));
    qputenv("KESTREL_OXBIND_ATTEMPTS", "2");
    LineDatabaseFixture::SetUp();
    if (Unready()) return;
    line::LineDatabase admin;
    admin.Configure(uri_, QString());
    ASSERT_TRUE(admin.Init().ok());
    ASSERT_TRUE(admin.AddRange(line::LineRangeKind::Imei, 35000000000000ULL,
                               35000000000099ULL).ok());
  }
  void TearDown() override { stations_.Clear(); }

  Station& Open(const QString& name, int com, const QByteArray& general = {},
                const QString& database = {}, const QByteArray& line = {}) {
    return stations_.Open(name, com, database.isEmpty() ? uri_ : database, general,
                          line);
  }
  void Write(const std::vector<Station*>& which) { stations_.Write(which); }

  LineStations stations_;
};

TEST_F(LineJobTest, TwoWindowsOnOnePcWritePhonesWithNoIdentityTwice) {
  Station& a = Open("PC1-A", 3);
  Station& b = Open("PC1-B", 4);
  EXPECT_TRUE(a.messages.isEmpty()) << a.messages.join('\n').toStdString();
  constexpr int kRounds = 4;
  std::set<QString> written;
  for (int round = 0; round < kRounds; ++round) {
    Write({&a, &b});
    for (Station* s : {&a, &b}) {
      EXPECT_EQ(s->Message(), resources::LoadString(105)) << s->window->ResultText().toStdString();
      const QString imei1 = s->sim->State().value("imei1").toString();
      const QString imei2 = s->sim->State().value("imei2").toString();
      EXPECT_TRUE(written.insert(imei1).second) << "written twice: " << imei1.toStdString();
      EXPECT_TRUE(written.insert(imei2).second) << "written twice: " << imei2.toStdString();
      EXPECT_EQ(imei2, identity::FullImei(identity::ReadDecimal(imei1) / 10 + 1))
          << "IMEI2 is IMEI1's body plus one";
    }
  }
  EXPECT_EQ(a.window->PassCount(), static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(b.window->PassCount(), static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(a.ResultLines().size(), kRounds);
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity WHERE state = 'passed'"),
            QString::number(4 * kRounds));
  EXPECT_EQ(Sql("SELECT count(*) FROM line_phone"), QString::number(2 * kRounds));
  // Every written IMEI is passed in the line by the station whose phone holds it, with the
  // station's IMEI.txt line.
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity i JOIN line_phone p ON p.id = i.phone_id "
                "WHERE i.station = p.station AND position(i.value in p.record) > 0"),
            QString::number(4 * kRounds));
  // DefaultIMEI mirrors the body after the last phone of the station's block.
  const QString next = config::IniFile(a.dir.File("Kestrel.ini"))
                           .ReadString("General", "DefaultIMEI", QString());
  EXPECT_TRUE(next.startsWith("350000000000")) << next.toStdString();
}

TEST_F(LineJobTest, AScannedImeiPassedElsewhereIsRefusedBeforeThePhoneIsTouched) {
  Station& a = Open("PC1-A", 3);
  Write({&a});
  ASSERT_EQ(a.Message(), resources::LoadString(105));
  const QString used = a.sim->State().value("imei1").toString();

  Station& b = Open("PC1-B", 4, "IMEI1GenMode=0\nAutoCreateIMEI=0\nIMEI2=0\n");
  // Typed into the first field, as the scanner does.
  auto* field = qobject_cast<QLineEdit*>(b.window->Control(ids::kImei1));
  ASSERT_NE(field, nullptr);
  field->setText(used);
  QApplication::processEvents();
  const QStringList before = b.sim->LoggedCalls();
  Write({&b});
  EXPECT_EQ(b.Message(), resources::LoadString(164));
  EXPECT_TRUE(b.window->ResultText().contains("IMEI1 " + used + " passed at PC1-A"))
      << b.window->ResultText().toStdString();
  EXPECT_EQ(b.sim->LoggedCalls(), before) << "the phone was not touched";
  EXPECT_EQ(b.window->FailCount(), 1U);
  EXPECT_TRUE(b.ResultLines().isEmpty());
}

TEST_F(LineJobTest, AnUnreachableLineRefusesJobsUntilItIsBackWithoutOfflineWork) {
  Station& a = Open("PC1-A", 3, {}, {}, "OfflinePhones=0\n");
  ASSERT_TRUE(server_->Stop());
  const QStringList before = a.sim->LoggedCalls();
  Write({&a});
  EXPECT_TRUE(a.window->ResultText().startsWith("Line database unreachable"))
      << a.window->ResultText().toStdString();
  EXPECT_EQ(a.sim->LoggedCalls(), before) << "the phone was not touched";
  EXPECT_TRUE(a.ResultLines().isEmpty());
  ASSERT_TRUE(server_->Resume());
  Write({&a});
  EXPECT_EQ(a.Message(), resources::LoadString(105)) << a.window->ResultText().toStdString();
  EXPECT_EQ(a.ResultLines().size(), 1);

  // Start-up with the line away tells the operator.
  ASSERT_TRUE(server_->Stop());
  Station& b = Open("PC1-B", 4, {}, {}, "OfflinePhones=0\n");
  ASSERT_FALSE(b.messages.isEmpty());
  EXPECT_TRUE(b.messages.join('\n').contains("Line database unreachable"));
  ASSERT_TRUE(server_->Resume());
}

TEST_F(LineJobTest, APasswordInKestrelIniWorksAndTheStatusLineSaysWhereItShouldGo) {
  const QString uri = QStringLiteral("postgresql://kestrel:Pa55word@127.0.0.1:%1/%2")
                          .arg(server_->port())
                          .arg(name_);
  Station& a = Open("PC1-A", 3, {}, uri);
  const auto* status = qobject_cast<QLabel*>(a.window->Control(ids::kStatusLine));
  ASSERT_NE(status, nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(status->text().contains("move it to the password file")) << status->text().toStdString();
  EXPECT_FALSE(status->text().contains("Pa55word"));
  Write({&a});
  EXPECT_EQ(a.Message(), resources::LoadString(105)) << a.window->ResultText().toStdString();
}

}  // namespace
}  // namespace kestrel::station::testing
