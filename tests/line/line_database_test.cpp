// The line database against a real PostgreSQL server started for this binary.
#include "line/line_database.h"
#include "line/line_import.h"
#include "line/line_uri.h"

#include "identity/imei.h"
#include "records/imei_database.h"
#include "tests/line/line_test_support.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>

using kestrel::line::LineDatabase;
using kestrel::line::LineImportCounts;
using kestrel::line::LineImportPhone;
using kestrel::line::LineItems;
using kestrel::line::LineRangeKind;
using kestrel::line::LineResult;
using kestrel::line::LineStatus;
using kestrel::testing::LineServer;
using kestrel::testing::StationDir;

namespace {

class LineDatabaseTest : public kestrel::testing::LineDatabaseFixture {
 protected:
  void SetUp() override {
    LineDatabaseFixture::SetUp();
    if (Unready()) return;
    LineDatabase admin;
    admin.Configure(uri_, QString());
    const LineResult r = admin.Init();
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
  }

  std::unique_ptr<LineDatabase> Station(const QString& name) {
    auto db = std::make_unique<LineDatabase>();
    db->Configure(uri_, name);
    return db;
  }

};

QString Imei(std::uint64_t body) {
  return kestrel::identity::FullImei(body);
}

}  // namespace

TEST_F(LineDatabaseTest, SchemaIsVersionedAndInitIsIdempotent) {
  LineDatabase admin;
  admin.Configure(uri_, QString());
  int version = 0;
  ASSERT_TRUE(admin.Init(&version).ok());
  EXPECT_EQ(version, kestrel::line::LineSchemaVersion());
  EXPECT_EQ(Sql("SELECT count(*) FROM line_schema"), "1");
  EXPECT_EQ(Sql("SELECT version FROM line_schema"), QString::number(version));

  // A database never initialised is refused with the way out named.
  const QString bare = server_->NewDatabase();
  LineDatabase fresh;
  fresh.Configure(server_->Uri(bare), QString());
  const LineResult none = fresh.Connect();
  EXPECT_EQ(none.status, LineStatus::Unreachable);
  EXPECT_TRUE(none.message.contains("line init")) << none.message.toStdString();

  // A database of a newer build is never downgraded; it is used while it says it still
  // serves this build, and not once it does not.
  Sql("UPDATE line_schema SET version = 99");
  admin.Close();
  EXPECT_EQ(admin.Init().status, LineStatus::Refused);
  EXPECT_TRUE(admin.Connect().ok());
  admin.Close();
  Sql("CREATE OR REPLACE FUNCTION line_open_session(p_station text, p_given boolean, p_lock "
      "boolean, p_wait_ms integer, p_build integer) RETURNS TABLE (station text, version "
      "integer, admin boolean, serves boolean) LANGUAGE sql AS "
      "$$ SELECT NULL::text, 99, true, p_build >= 99 $$");
  const LineResult newer = admin.Connect();
  EXPECT_EQ(newer.status, LineStatus::Unreachable);
  EXPECT_TRUE(newer.message.contains("no longer serves")) << newer.message.toStdString();
  EXPECT_EQ(Sql("SELECT version FROM line_schema"), "99");
}

TEST_F(LineDatabaseTest, RangesOfOneKindNeverOverlap) {
  LineDatabase admin;
  admin.Configure(uri_, QString());
  ASSERT_TRUE(admin.AddRange(LineRangeKind::Imei, 1000, 1999).ok());
  ASSERT_TRUE(admin.AddRange(LineRangeKind::Bluetooth, 0x1000, 0x1fff).ok());
  struct Case {
    LineRangeKind kind;
    std::uint64_t first, last;
    LineStatus expected;
  } cases[] = {
      {LineRangeKind::Imei, 1999, 2005, LineStatus::Refused},           // shares its last body
      {LineRangeKind::Imei, 500, 1000, LineStatus::Refused},            // shares its first
      {LineRangeKind::Imei, 1200, 1300, LineStatus::Refused},           // inside
      {LineRangeKind::Imei, 2000, 2999, LineStatus::Done},              // right after
      {LineRangeKind::Wifi, 0x1000, 0x1fff, LineStatus::Done},          // other kind, same numbers
      {LineRangeKind::Bluetooth, 0x1800, 0x2800, LineStatus::Refused},  //
      {LineRangeKind::Imei, 99999999999990ULL, 100000000000000ULL, LineStatus::Refused},  // past
      {LineRangeKind::Wifi, 0xfffffffffff0ULL, 0x1000000000000ULL, LineStatus::Refused},  // bodies
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admin.AddRange(c.kind, c.first, c.last).status, c.expected) << c.first;
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM line_range"), "4");
}

TEST_F(LineDatabaseTest, StationsPrepareFromBlocksOfTheirOwnAndConfirmUsesThemUp) {
  auto a = Station("A");
  auto b = Station("B");
  ASSERT_TRUE(a->AddRange(LineRangeKind::Imei, 35000000000000ULL, 35000000000049ULL).ok());
  std::uint64_t firstA = 0, againA = 0, firstB = 0;
  ASSERT_TRUE(a->NextRun(LineRangeKind::Imei, 2, 20, &firstA).ok());
  ASSERT_TRUE(a->NextRun(LineRangeKind::Imei, 2, 20, &againA).ok());
  ASSERT_TRUE(b->NextRun(LineRangeKind::Imei, 2, 20, &firstB).ok());
  EXPECT_EQ(firstA, 35000000000000ULL);
  EXPECT_EQ(againA, firstA) << "preparing alone uses nothing up";
  EXPECT_EQ(firstB, 35000000000020ULL) << "B has a block of its own";

  // A passed phone moves A's block past its bodies.
  const LineItems phone = {{"IMEI1", Imei(firstA)}, {"IMEI2", Imei(firstA + 1)}};
  ASSERT_TRUE(a->Reserve(phone).ok());
  ASSERT_TRUE(a->Confirm(phone, "stamp", "line").ok());
  ASSERT_TRUE(a->NextRun(LineRangeKind::Imei, 2, 20, &againA).ok());
  EXPECT_EQ(againA, firstA + 2);

  // A run that does not fit the rest of the block comes from a new block.
  std::uint64_t four = 0;
  ASSERT_TRUE(a->NextRun(LineRangeKind::Imei, 4, 20, &four).ok());
  EXPECT_EQ(four, firstA + 2);
  std::vector<std::uint64_t> taken;
  ASSERT_TRUE(a->Allocate(LineRangeKind::Imei, 16, 20, &taken).ok());
  EXPECT_EQ(taken.front(), firstA + 2);
  EXPECT_EQ(taken.back(), firstA + 17);
  ASSERT_TRUE(a->NextRun(LineRangeKind::Imei, 4, 20, &four).ok());
  EXPECT_EQ(four, 35000000000040ULL) << "two bodies left in A's block, a new block of 10";

  // The range holds no further block: refused, not wrapped.
  ASSERT_TRUE(b->Allocate(LineRangeKind::Imei, 20, 20, &taken).ok());
  EXPECT_EQ(b->NextRun(LineRangeKind::Imei, 1, 20, &four).status, LineStatus::Refused);
  EXPECT_EQ(Sql("SELECT count(*) FROM line_block b1 JOIN line_block b2 ON b1.id < b2.id AND "
                "b1.span && b2.span"),
            "0");
}

TEST_F(LineDatabaseTest, AReservationIsRefusedWhenAnotherStationHoldsOrPassedAValue) {
  auto a = Station("A");
  auto b = Station("B");
  const QString i1 = Imei(35000000000001ULL), i2 = Imei(35000000000002ULL);
  ASSERT_TRUE(a->Reserve({{"IMEI1", i1}, {"BT", "0A0B0C0D0E0F"}, {"SN1", "SN-0001"}}).ok());
  ASSERT_TRUE(b->Reserve({{"IMEI1", i2}}).ok());
  ASSERT_TRUE(b->Confirm({{"IMEI1", i2}}, "s", "l").ok());

  struct Case {
    const char* what;
    LineItems items;
    LineStatus status;
    const char* holder;
    const char* state;
  } cases[] = {
      {"A's IMEI as IMEI3", {{"IMEI3", i1}}, LineStatus::Refused, "A", "reserved"},
      {"B's passed IMEI", {{"IMEI1", i2}}, LineStatus::Refused, "B", "passed"},
      {"A's address in upper case", {{"BT", "0a0b0c0d0e0f"}}, LineStatus::Refused, "A", "reserved"},
      {"A's serial number as SN2", {{"SN2", "SN-0001"}}, LineStatus::Refused, "A", "reserved"},
      {"the same digits as a Wi-Fi address", {{"WIFI", "0a0b0c0d0e0f"}}, LineStatus::Done, "", ""},
      {"a serial number differing in case", {{"SN1", "sn-0001"}}, LineStatus::Done, "", ""},
  };
  for (const Case& c : cases) {
    auto other = Station("C");
    const LineResult r = other->Reserve(c.items);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.holder, QString::fromLatin1(c.holder)) << c.what;
    EXPECT_EQ(r.state, QString::fromLatin1(c.state)) << c.what;
    if (!r.ok()) {
      EXPECT_EQ(r.value, kestrel::line::LineValueOf(c.items.front().slot, c.items.front().value))
          << c.what;
    }
  }
  // A refused reservation leaves nothing behind, not even its free values.
  const QString free = Imei(35000000000009ULL);
  auto c = Station("C");
  EXPECT_EQ(c->Reserve({{"IMEI1", free}, {"IMEI2", i1}}).status, LineStatus::Refused);
  EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM line_identity WHERE value = '%1'").arg(free)),
            "0");
  // A passed value is refused to the station that passed it too.
  EXPECT_EQ(b->Reserve({{"IMEI1", i2}}).status, LineStatus::Refused);
}

TEST_F(LineDatabaseTest, AStationKeepsItsReservationForItsNextPhoneAndDropsTheRest) {
  auto a = Station("A");
  const QString i1 = Imei(35000000000011ULL), i2 = Imei(35000000000012ULL);
  // The same IMEI in every slot (UseSameIMEI) is one identity.
  ASSERT_TRUE(a->Reserve({{"IMEI1", i1}, {"IMEI2", i1}, {"SN1", "X1"}}).ok());
  // The failed phone's identities again, and a newly scanned serial number.
  ASSERT_TRUE(a->Reserve({{"IMEI1", i1}, {"IMEI2", i1}, {"SN1", "X2"}}).ok());
  LineItems held;
  ASSERT_TRUE(a->Reservations(&held).ok());
  ASSERT_EQ(held.size(), 2U);
  EXPECT_EQ(held[0].value, i1);
  EXPECT_EQ(held[1].value, "X2");
  // Confirming passes the reserved values, and one more that was free.
  ASSERT_TRUE(a->Confirm({{"IMEI1", i1}, {"IMEI2", i1}, {"SN1", "X2"}, {"SN2", "Y2"}},
                         "2026-12-09-01-02-03", "2026-12-09-01-02-03, IMEI:x")
                  .ok());
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity WHERE state = 'passed' AND station = 'A'"),
            "3");
  EXPECT_EQ(Sql("SELECT count(*) FROM line_phone"), "1");
  std::vector<kestrel::line::LineFound> found;
  ASSERT_TRUE(a->Find("Y2", &found).ok());
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].record, "2026-12-09-01-02-03, IMEI:x");
  EXPECT_EQ(found[0].state, "passed");
  // ... and the next confirm of any of them is refused, recording nothing.
  EXPECT_EQ(a->Confirm({{"SN1", "Z"}, {"IMEI1", i1}}, "s", "l").status, LineStatus::Refused);
  EXPECT_EQ(Sql("SELECT count(*) FROM line_phone"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity WHERE value = 'Z'"), "0");
}

TEST_F(LineDatabaseTest, ValuesAreBoundNeverRunAsSql) {
  const QString evil[] = {
      "x'); DROP TABLE line_identity; --",
      "'||(SELECT version())||'",
      "a\\'b\"c;",
      "$1$$; DELETE FROM line_phone; $$",
  };
  for (const QString& text : evil) {
    auto s = Station(text);  // through the station name
    ASSERT_TRUE(s->Reserve({{"SN1", QString(text).remove(' ')}}).ok()) << text.toStdString();
    ASSERT_TRUE(s->Confirm({{"SN1", QString(text).remove(' ')}}, text, text).ok());
    std::vector<kestrel::line::LineFound> found;
    ASSERT_TRUE(s->Find(QString(text).remove(' '), &found).ok());
    ASSERT_EQ(found.size(), 1U) << text.toStdString();
    EXPECT_EQ(found[0].station, text);
    EXPECT_EQ(found[0].record, text);
    std::vector<kestrel::line::LineFound> none;
    ASSERT_TRUE(s->Find(text + "' OR '1'='1", &none).ok());
    EXPECT_TRUE(none.empty());
  }
  // Through the connection's parts: refused as a wrong login or database, never run.
  for (const QString& uri :
       {server_->Uri(name_ + "' OR '1'='1"),
        QStringLiteral("postgresql://kestrel' dbname='postgres@127.0.0.1:%1/%2")
            .arg(server_->port())
            .arg(name_),
        uri_ + "?application_name=x%27%3Bdrop"}) {
    LineDatabase db;
    db.Configure(uri, "S");
    EXPECT_EQ(db.Connect().status, LineStatus::Unreachable) << uri.toStdString();
  }
  // Values of the wrong form do not reach the database at all.
  auto s = Station("S");
  EXPECT_EQ(s->Reserve({{"IMEI1", "35000000000001' OR 1=1"}}).status, LineStatus::Refused);
  EXPECT_EQ(s->Reserve({{"BT", "0a0b0c0d0e0g"}}).status, LineStatus::Refused);
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity"), "4");
  EXPECT_EQ(Sql("SELECT count(*) FROM line_phone"), "4");
}

TEST_F(LineDatabaseTest, AServerStoppedMidRunRefusesThenTheStationReconnects) {
  auto a = Station("A");
  ASSERT_TRUE(a->Reserve({{"IMEI1", Imei(1)}}).ok());
  ASSERT_TRUE(server_->Stop());
  const LineResult during = a->Reserve({{"IMEI1", Imei(2)}});
  EXPECT_EQ(during.status, LineStatus::Unreachable);
  EXPECT_FALSE(during.message.isEmpty());
  EXPECT_EQ(a->Confirm({{"IMEI1", Imei(2)}}, "s", "l").status, LineStatus::Unreachable);
  ASSERT_TRUE(server_->Resume());
  ASSERT_TRUE(a->Reserve({{"IMEI1", Imei(2)}}).ok());
  ASSERT_TRUE(a->Confirm({{"IMEI1", Imei(2)}}, "s", "l").ok());
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity"), "1") << "the older reservation is dropped";
}

TEST_F(LineDatabaseTest, OneLiveConnectionPerStationName) {
  auto first = Station("L1-S01");
  auto second = Station("L1-S01");
  ASSERT_TRUE(first->Connect().ok());
  const LineResult r = second->Connect();
  EXPECT_EQ(r.status, LineStatus::Unreachable);
  EXPECT_TRUE(r.message.contains("in use")) << r.message.toStdString();
  first->Close();
  EXPECT_TRUE(second->Connect().ok());
}

TEST_F(LineDatabaseTest, ACrashedStationsReservationStaysWithItUntilItComesBackOrIsReleased) {
  auto a = Station("A");
  const QString imei = Imei(77);
  ASSERT_TRUE(a->Reserve({{"IMEI1", imei}}).ok());
  // The station dies: its connection goes without a word.
  Sql(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                     "datname = '%1' AND pid <> pg_backend_pid()")
          .arg(name_));
  auto b = Station("B");
  const LineResult refused = b->Reserve({{"IMEI1", imei}});
  EXPECT_EQ(refused.status, LineStatus::Refused);
  EXPECT_EQ(refused.holder, "A");
  // The station starts again under its name: it finds its reservation and may use it.
  auto restarted = Station("A");
  LineItems held;
  ASSERT_TRUE(restarted->Reservations(&held).ok());
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(held[0].value, imei);
  ASSERT_TRUE(restarted->Reserve({{"IMEI1", imei}}).ok());
  // A station that does not come back is released by hand.
  int count = 0;
  ASSERT_TRUE(restarted->Release(&count).ok());
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(b->Reserve({{"IMEI1", imei}}).ok());
}

TEST(LineImportParse, ResultLines) {
  struct Case {
    const char* line;
    bool ok;
    int items;
    const char* lastSlot;
  } cases[] = {
      {"2026-12-07-09-05-03, IMEI:356789012345672", true, 1, "IMEI1"},
      {"2026-12-07-09-05-03, IMEI:356789012345672, IMEI2:356789012345680, WIFI:00037f000001, "
       "BT:0a0b0c0d0e0f, SN1:ABCDEFGH, SN2:12345678",
       true, 6, "SN2"},
      {"2026-12-07-09-05-03", false, 0, ""},
      {"2026-12-07-09-05-03, IMEI2:356789012345680", false, 0, ""},
      {"2026-12-07-09-05-03, IMEI:1, NAME:x", false, 0, ""},
      {"garbage", false, 0, ""},
  };
  for (const Case& c : cases) {
    LineImportPhone phone;
    EXPECT_EQ(kestrel::line::ParseResultLine(c.line, &phone), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(static_cast<int>(phone.items.size()), c.items) << c.line;
    EXPECT_EQ(phone.items.back().slot, QString::fromLatin1(c.lastSlot));
    EXPECT_EQ(phone.stamp, "2026-12-07-09-05-03");
    EXPECT_EQ(phone.record, QString::fromLatin1(c.line));
  }
}

TEST_F(LineDatabaseTest, ImportsARealSizedResultFileOnceAndSkipsWhatTheLineKnows) {
  StationDir dir;
  constexpr int kPhones = 100000;
  QByteArray text;
  text.reserve(kPhones * 80);
  for (int i = 0; i < kPhones; ++i) {
    text += "2026-12-07-09-05-03, IMEI:" + Imei(35000000000000ULL + 2 * i).toLatin1() +
            ", IMEI2:" + Imei(35000000000001ULL + 2 * i).toLatin1() +
            ", BT:" + QByteArray::number(0xa00000000000LL + i, 16) + "\r\n";
  }
  text += "2026-12-07-09-05-04, IMEI:" + Imei(35000000000000ULL).toLatin1() + "\r\n";  // again
  text += "not a line\r\n\r\n";
  const QString path = dir.Write("IMEI.txt", text);
  // A value a station holds already keeps its phone out.
  auto s = Station("S");
  ASSERT_TRUE(s->Reserve({{"IMEI1", Imei(35000000000003ULL)}}).ok());

  LineDatabase importer;
  importer.Configure(uri_, "import");
  LineImportCounts counts;
  LineResult r = kestrel::line::ImportResultFile(importer, path, &counts);
  ASSERT_TRUE(r.ok()) << r.message.toStdString();
  EXPECT_EQ(counts.imported, kPhones - 1);
  EXPECT_EQ(counts.skipped, 3);
  EXPECT_EQ(Sql("SELECT count(*) FROM line_identity WHERE state = 'passed'"),
            QString::number(3 * (kPhones - 1)));
  r = kestrel::line::ImportResultFile(importer, path, &counts);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(counts.imported, 0);
  EXPECT_EQ(counts.skipped, kPhones + 2);

  // IMEI.mdb the same way.
  const QString mdb = dir.File("IMEI.mdb");
  ASSERT_TRUE(kestrel::records::CreateImeiDatabase(mdb));
  {
    kestrel::records::ImeiDatabase table;
    ASSERT_TRUE(table.Open(mdb));
    ASSERT_TRUE(table.Insert({{"IMEI", Imei(1)}, {"SN1", "Q1"}, {"Time", "t1"}}));
    ASSERT_TRUE(table.Insert({{"IMEI", Imei(35000000000000ULL)}, {"Time", "t2"}}));
  }
  ASSERT_TRUE(kestrel::line::ImportResultFile(importer, mdb, &counts).ok());
  EXPECT_EQ(counts.imported, 1);
  EXPECT_EQ(counts.skipped, 1);
  std::vector<kestrel::line::LineFound> found;
  ASSERT_TRUE(importer.Find("Q1", &found).ok());
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].record, "t1, IMEI:" + Imei(1) + ", SN1:Q1");
}

TEST(LineUri, PartsOptionsAndTheShownForm) {
  struct Case {
    const char* uri;
    bool ok;
    const char* host;
    int port;
    const char* database;
    const char* user;
    const char* password;
    const char* options;
    const char* shown;
  } cases[] = {
      {"postgresql://line:s3cret@db.line:5433/kestrel", true, "db.line", 5433, "kestrel", "line",
       "s3cret", "", "postgresql://line:***@db.line:5433/kestrel"},
      {"postgres://u:p%40ss@h/d?connect_timeout=3&sslmode=require", true, "h", -1, "d", "u", "p@ss",
       "connect_timeout=3;sslmode=require",
       "postgres://u:***@h/d?connect_timeout=3&sslmode=require"},
      {"postgresql://u:a@b@h/d", true, "h", -1, "d", "u", "a@b", "", "postgresql://u:***@h/d"},
      {"postgresql:///d?host=%2Frun%2Fpg&password=x&port=6000", true, "/run/pg", 6000, "d", "", "x",
       "", "postgresql:///d?host=%2Frun%2Fpg&password=***&port=6000"},
      {"postgresql://[::1]:5432/d", true, "::1", 5432, "d", "", "", "",
       "postgresql://[::1]:5432/d"},
      {"postgresql://h/d?options=-c%20x%3Dy", false, "", -1, "", "", "", "", ""},
      {"postgresql://h/d?connect_timeout=5%0Ahost%3Devil", false, "", -1, "", "", "", "", ""},
      {"postgresql://h:99999/d", false, "", -1, "", "", "", "", ""},
      {"mysql://h/d", false, "", -1, "", "", "", "", ""},
      // libpq's keyword form: a service, with TLS beside it; a password in it is masked.
      {"service=line1", true, "", -1, "", "", "", "service=line1", "service=line1"},
      {"service=L1-S07@pc sslmode=verify-full sslrootcert=/etc/k/ca.crt", true, "", -1, "", "", "",
       "service=L1-S07@pc;sslmode=verify-full;sslrootcert=/etc/k/ca.crt",
       "service=L1-S07@pc sslmode=verify-full sslrootcert=/etc/k/ca.crt"},
      {"host=h port=5433 dbname=d user=u password=s3cret", true, "h", 5433, "d", "u", "s3cret", "",
       "host=h port=5433 dbname=d user=u password=***"},
      {"service=a;host=evil", false, "", -1, "", "", "", "", ""},
      {"service=line1 options=-cx=y", false, "", -1, "", "", "", "", ""},
      {"service", false, "", -1, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    kestrel::line::LineConnection parts;
    EXPECT_EQ(kestrel::line::ParseLineUri(c.uri, &parts), c.ok) << c.uri;
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, QString::fromLatin1(c.host)) << c.uri;
    EXPECT_EQ(parts.port, c.port) << c.uri;
    EXPECT_EQ(parts.database, QString::fromLatin1(c.database)) << c.uri;
    EXPECT_EQ(parts.user, QString::fromLatin1(c.user)) << c.uri;
    EXPECT_EQ(parts.password, QString::fromLatin1(c.password)) << c.uri;
    EXPECT_EQ(parts.options, QString::fromLatin1(c.options)) << c.uri;
    EXPECT_EQ(kestrel::line::LineUriForDisplay(c.uri), QString::fromLatin1(c.shown)) << c.uri;
  }
}

TEST(LineUri, HostListsOfAPrimaryAndItsStandbys) {
  struct Case {
    const char* uri;
    bool ok;
    const char* host;
    int port;
    const char* ports;
    const char* options;
  } cases[] = {
      {"postgresql://u@db1:5432,db2:5433/line?target_session_attrs=read-write", true, "db1,db2", -1,
       "5432,5433", "target_session_attrs=read-write"},
      {"postgresql://db1,db2/line", true, "db1,db2", -1, "", ""},
      {"postgresql://db1:5432,db2/line", true, "db1,db2", -1, "5432,", ""},
      {"postgresql://[::1]:5432,[::1]:5433/d", true, "::1,::1", -1, "5432,5433", ""},
      {"postgresql://db1:5432/line", true, "db1", 5432, "", ""},
      {"host=db1,db2 port=5432,5433 dbname=line target_session_attrs=read-write", true, "db1,db2",
       -1, "5432,5433", "target_session_attrs=read-write"},
      {"host=db1,db2 port=5433 dbname=line", true, "db1,db2", 5433, "", ""},
      {"host=db1,db2 port=5432,5433,5434", false, "", -1, "", ""},
      {"host=db1 port=5432,x", false, "", -1, "", ""},
      {"postgresql://db1:x,db2/line", false, "", -1, "", ""},
      {"postgresql://db1%2Cevil/line", false, "", -1, "", ""},
      {"postgresql://h/d?target_session_attrs=read%20write", false, "", -1, "", ""},
  };
  for (const Case& c : cases) {
    kestrel::line::LineConnection parts;
    EXPECT_EQ(kestrel::line::ParseLineUri(c.uri, &parts), c.ok) << c.uri;
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, QString::fromLatin1(c.host)) << c.uri;
    EXPECT_EQ(parts.port, c.port) << c.uri;
    EXPECT_EQ(parts.ports, QString::fromLatin1(c.ports)) << c.uri;
    EXPECT_EQ(parts.options, QString::fromLatin1(c.options)) << c.uri;
  }
}
