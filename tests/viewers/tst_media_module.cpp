// The program without a loadable media module: the video and PDF viewers, the scanner and
// QR codes are refused with a message that says why, and nothing else breaks. This test
// carries no media code of its own, so it looks for the module as the program does.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "gen_l10n/app_localizations.h"
#include "models/file_info.h"
#include "platform/qr_encoder.h"
#include "theme/app_theme.h"
#include "toolkit/navigator.h"
#include "viewers/file_viewer_factory.h"
#include "viewers/media_module.h"

class TestMediaModule : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void searchedBesideTheProgram();
  void withoutModule_data();
  void withoutModule();
};

void TestMediaModule::searchedBesideTheProgram() {
  const QStringList paths = MediaModules::searchPaths();
  QCOMPARE(paths.size(), 2);
  QCOMPARE(paths.last(), QCoreApplication::applicationDirPath() + QStringLiteral("/drovana_media_module.so"));
  QVERIFY(paths.first().endsWith(QStringLiteral("/drovana/modules/drovana_media_module.so")));
  QVERIFY(!paths.first().startsWith(QCoreApplication::applicationDirPath() + QLatin1Char('/')));
}

void TestMediaModule::withoutModule_data() {
  QTest::addColumn<QByteArray>("content");  // of the file where the module is looked for; null: none
  QTest::addColumn<QString>("reason");
  QTest::newRow("absent") << QByteArray() << QStringLiteral("not found");
  QTest::newRow("not a library") << QByteArray("not a shared library\n") << QStringLiteral("drovana_media_module.so");
}

void TestMediaModule::withoutModule() {
  QFETCH(QByteArray, content);
  QFETCH(QString, reason);
  const QString besideUs = MediaModules::searchPaths().last();
  QVERIFY(!QFile::exists(MediaModules::searchPaths().first()));
  QFile::remove(besideUs);
  auto cleanup = qScopeGuard([besideUs] { QFile::remove(besideUs); });
  if (!content.isNull()) {
    QFile f(besideUs);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  }

  QString why;
  QVERIFY(!MediaModules::get(&why));
  QVERIFY2(why.contains(reason), qPrintable(why));
  QVERIFY(QrEncoder::encode(QStringLiteral("https://example.org/")).isNull());

  // Opening a PDF or a video tells the person, in their language, and pushes no page.
  AppTheme::applyDark();
  QTemporaryDir dir;
  Navigator navigator(new QLabel(QStringLiteral("folder")));
  navigator.resize(800, 600);
  navigator.show();
  const QList<std::pair<QString, QString>> opened = {{QStringLiteral("en"), QStringLiteral("a.pdf")},
                                                      {QStringLiteral("en"), QStringLiteral("b.mp4")},
                                                      {QStringLiteral("zh"), QStringLiteral("c.pdf")}};
  for (const auto& [language, name] : opened) {
    AppLocalizations::install(AppLocalizationsDelegate::load(QLocale(language)));
    qDeleteAll(navigator.findChildren<QWidget*>(QStringLiteral("SnackBar")));  // the last message only
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QCoro::Task<> opening = FileViewerFactory::openFile(navigator.currentWidget(), FileInfo::fromFile(file.fileName()),
                                                        nullptr, {});
    QTRY_VERIFY(opening.isReady());
    QCOMPARE(navigator.depth(), 1);
    QLabel* message = nullptr;
    for (QLabel* l : navigator.findChildren<QLabel*>(QStringLiteral("SnackBarText"))) message = l;
    QVERIFY(message);
    QCOMPARE(message->text(), MediaModules::unavailableMessage(why));
    QVERIFY(message->text().startsWith(language == QLatin1String("zh")
                                           ? QStringLiteral("无法加载视频、PDF 与二维码组件：")
                                           : QStringLiteral("The video, PDF and QR code component cannot be loaded: ")));
    QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
    navigator.grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/media_module_missing_%1_%2.png")
                              .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                                   language));
  }
}

QTEST_MAIN(TestMediaModule)
#include "tst_media_module.moc"
