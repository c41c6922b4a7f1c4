// kestrel-cli settings, run as engineers run it.
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using kestrel::testing::BinPath;
using kestrel::testing::StationDir;

namespace {

struct Output {
  int code = -1;
  QStringList out;
  QStringList err;
};

Output RunCli(const QStringList& args) {
  const kestrel::testing::ChildRun run =
      kestrel::testing::RunChild(BinPath("kestrel-cli"), QStringList{QStringLiteral("settings")} + args,
                                 {{QStringLiteral("KESTREL_STATION_DIR"), QString()}});
  Output o;
  if (!run.finished) return o;
  o.code = run.exitCode;
  o.out = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
  o.err = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
  return o;
}

QString ValueOf(const QStringList& lines, const QString& field) {
  for (const QString& l : lines) {
    if (l.startsWith(field + '=')) return l.mid(field.size() + 1);
  }
  return QStringLiteral("<absent>");
}

}  // namespace

TEST(SettingsCli, FieldsInKeyTableOrderThenTheDerivedOnes) {
  StationDir dir;
  dir.Write("Kestrel.ini",
            "[General]\nPort=-1\nInitialAddrForBT=0a0b0c0d0e0f\nAutoGenerateBTAddrType=1\n"
            "EndAddrForBT=0a0b0c0d0eff\n[AMPVANE]\nVoltage=4.50\n[Control]\nWATCmd=AT+A||AT+B|\n");
  const Output o = RunCli({QStringLiteral("--station-dir"), dir.path()});
  ASSERT_EQ(o.code, 0);
  QStringList names;
  for (const QString& l : o.out) names << l.section('=', 0, 0);
  const QStringList expected = {"OperationMode",
                                "DisableAutoUSB",
                                "Port",
                                "PreReadImeiCount",
                                "IMEI1Enabled",
                                "IMEI2Enabled",
                                "IMEI3Enabled",
                                "IMEI4Enabled",
                                "IMEI1GenMode",
                                "IMEI2GenMode",
                                "IMEI3GenMode",
                                "IMEI4GenMode",
                                "AutoCreateIMEI",
                                "UseSameIMEI",
                                "Stagemark",
                                "BT_ADDR",
                                "AutoGenerateBT_ADDR",
                                "WIFI_ADDR",
                                "AutoWIFI_ADDR",
                                "EntrerModeWait",
                                "Timeout",
                                "WriteTime",
                                "WriteTimeCheck",
                                "PhaseIndex",
                                "UserPrivilege",
                                "TESTMODE",
                                "CheckValid",
                                "SaveIMEI",
                                "SaveToTxt",
                                "CheckRepeat",
                                "TavixNew",
                                "UseAMV",
                                "TestCounts",
                                "Voltage",
                                "CurrentStationName",
                                "CheckStationName",
                                "CheckVer",
                                "VerLengthLowerLimit",
                                "Version",
                                "DefaultIMEI",
                                "ForeWIFI",
                                "AutoGenerateBTAddrType",
                                "InitialAddrForBT",
                                "AutoGenerateWifiMacType",
                                "InitialAddrForWIFI",
                                "EndAddrForBT",
                                "EndAddrForWIFI",
                                "WriteSN",
                                "SN1Enabled",
                                "SN2Enabled",
                                "AutoCreateSN1",
                                "AutoCreateSN2",
                                "SNLength",
                                "DisplayLabFontSize1",
                                "DisplayLabFontSize2",
                                "CheckIMEIAfterRead",
                                "CheckBTValid",
                                "BTAddrFormat",
                                "CheckWIFIValid",
                                "WIFIAddrFormat",
                                "ManualAssignBTAddr",
                                "BTAddrFilePath",
                                "ManualAssignWIFIAddr",
                                "WIFIAddrFilePath",
                                "CheckAPVersion",
                                "APVersion",
                                "RebootDUT",
                                "DUTPort",
                                "OperateCURef",
                                "WATCmd",
                                "SendATCmd",
                                "WaitForAPTime",
                                "SecureBoot",
                                "EnableSecure",
                                "Quarl",
                                "PowerOff",
                                "APMode",
                                "ReadBack",
                                "LineDatabase",
                                "LineStation",
                                "LineImeiBlock",
                                "LineAddressBlock",
                                "LineOfflinePhones",
                                "Sound",
                                "SoundVolume",
                                "LabelPrint",
                                "LabelPrinter",
                                "LabelTemplate",
                                "LabelCopies",
                                "QuarlVariant",
                                "WriteKey",
                                "ReadKey",
                                "LastComPort",
                                "AutoPort",
                                "InitialBTValue",
                                "EndBTValue",
                                "InitialWIFIValue",
                                "EndWIFIValue",
                                "WATCmdList[0]",
                                "WATCmdList[1]",
                                "WATCmdList[2]"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ValueOf(o.out, "Voltage"), "4.5");
  EXPECT_EQ(ValueOf(o.out, "Port"), "-1");
  EXPECT_EQ(ValueOf(o.out, "AutoPort"), "1");
  EXPECT_EQ(ValueOf(o.out, "InitialBTValue"), "0A0B0C0D0E0F");
  EXPECT_EQ(ValueOf(o.out, "EndBTValue"), "0A0B0C0D0EFF");
  EXPECT_EQ(ValueOf(o.out, "InitialWIFIValue"), "00037F000000");
  EXPECT_EQ(ValueOf(o.out, "WATCmdList[1]"), "");
  EXPECT_EQ(ValueOf(o.out, "CurrentStationName"), "IMEI");
  EXPECT_TRUE(o.err.isEmpty()) << o.err.join('\n').toStdString();
}

TEST(SettingsCli, MessagesGoToStandardErrorAndSaveWritesTheFileBack) {
  StationDir dir;
  const QString path = dir.Write(
      "Kestrel.ini",
      "; operator notes\n[General]\nIMEI1=0\nUseSameIMEI=1\nDefaultIMEI=35123456000001xyz\n"
      "[PHONE]\nCheckVer=1\nVersion=1.0\nVer Length LowerLimit=3\n"
      "[AMPVANE]\nUseAMV=1\n");
  Output o = RunCli({QStringLiteral("--station-dir"), dir.path()});
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.err, (QStringList{QStringLiteral("message: The length of version must be > 3 !"),
                                QStringLiteral("message: 找不到电源，关闭电源控制!")}));
  EXPECT_EQ(ValueOf(o.out, "CheckVer"), "0");
  EXPECT_EQ(ValueOf(o.out, "UseAMV"), "0");
  const QByteArray untouched = dir.Read("Kestrel.ini");

  o = RunCli({QStringLiteral("--save"), QStringLiteral("--station-dir=") + dir.path()});
  ASSERT_EQ(o.code, 0);
  const QString saved = QString::fromUtf8(dir.Read("Kestrel.ini"));
  EXPECT_NE(dir.Read("Kestrel.ini"), untouched);
  EXPECT_TRUE(saved.startsWith("; operator notes\n[General]\nIMEI1=0\nUseSameIMEI=0\n"))
      << saved.toStdString();
  EXPECT_TRUE(saved.contains("\nDefaultIMEI=35123456000001\n"));
  EXPECT_TRUE(saved.contains("\nCheckVer=0\n"));
  EXPECT_TRUE(saved.contains("[AMPVANE]\nUseAMV=1\n"));  // not a key the save writes
}

TEST(SettingsCli, ShowsTheLineSectionWithoutItsPassword) {
  StationDir dir;
  dir.Write("Kestrel.ini",
            "[LINE]\nDatabase=postgresql://line:s3cret@db.line:5433/kestrel\nStation=L1-S07\n"
            "ImeiBlock=50\n");
  const Output o = RunCli({QStringLiteral("--station-dir"), dir.path()});
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(ValueOf(o.out, "LineDatabase"), "postgresql://line:***@db.line:5433/kestrel");
  EXPECT_EQ(ValueOf(o.out, "LineStation"), "L1-S07");
  EXPECT_EQ(ValueOf(o.out, "LineImeiBlock"), "50");
  EXPECT_FALSE(o.out.join('\n').contains("s3cret"));
}

TEST(SettingsCli, RefusesUnknownArguments) {
  EXPECT_EQ(RunCli({QStringLiteral("--bogus")}).code, 2);
  EXPECT_EQ(RunCli({QStringLiteral("--station-dir")}).code, 2);
}

TEST(SettingsCli, RunsTheAddressFileCheckOfTheStation) {
  StationDir dir;
  const QString btFile = dir.Write("bt.ini",
                                   "[BT Address]\nStart Address=000000000010\n"
                                   "Current Address=000000000001\nEnd Address=000000000020\n");
  dir.Write("Kestrel.ini",
            "[General]\nBT_ADDR=1\n[CUSTOMIZATION]\nManual Assign BT Addr=1\n"
            "BT Addr File Path=" +
                btFile.toUtf8() + "\n");
  const Output o = RunCli({QStringLiteral("--station-dir"), dir.path()});
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.err, QStringList{QStringLiteral(
                       "message: 当前蓝牙地址配置不正确，请重新选择正确的蓝牙地址文件!")});
}

// A hand-edited file: a bare "Port" line before "Port=5", a header cut short before the keys
// meant for PHONE. Loaded, saved and loaded again, it reads the same.
TEST(SettingsCli, HandEditedFileWithABareKeyAndATruncatedHeader) {
  StationDir dir;
  dir.Write("Kestrel.ini",
            "[General]\nPort\nPort=5\nIMEI1=1\n[PHONE\nVersion=2.0\nTimeout=7\n"
            "[Control]\nUser Privilege=1\n");
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "after --save" : "as edited");
    if (save) {
      ASSERT_EQ(RunCli({QStringLiteral("--save"), QStringLiteral("--station-dir"), dir.path()}).code,
                0);
    }
    const Output o = RunCli({QStringLiteral("--station-dir"), dir.path()});
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(ValueOf(o.out, "Port"), "1");
    EXPECT_EQ(ValueOf(o.out, "LastComPort"), "1");
    EXPECT_EQ(ValueOf(o.out, "IMEI1Enabled"), "1");
    EXPECT_EQ(ValueOf(o.out, "Version"), "1.0");    // no PHONE section
    EXPECT_EQ(ValueOf(o.out, "Timeout"), "7");      // still in General
    EXPECT_EQ(ValueOf(o.out, "UserPrivilege"), "1");  // the next full header is one
  }
  const QString saved = QString::fromUtf8(dir.Read("Kestrel.ini"));
  // The save gives the bare line its value and adds the PHONE section it did not find.
  EXPECT_TRUE(saved.contains("\nPort=1\nPort=5\n")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("\n[PHONE\nVersion=2.0\n")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("\n[PHONE]\n")) << saved.toStdString();
}
